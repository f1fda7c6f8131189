// The per-user folder that holds every named kernel object, and how names become file names.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/win32.h"

namespace velto_kernel {

// Where named objects live: $VELTO_OBJECTS_DIR, else $XDG_RUNTIME_DIR/velto, else
// /dev/shm/velto-<uid>. Read on every call, so a change of the environment takes effect at once.
std::string NamespaceFolderPath();

// The namespace folder as this process holds it open: the directory and its ".lock" file, kept
// open for as long as the path leads to the same directory, so that an object's create, open or
// close costs no folder lookup. Objects keep the folder they were made in.
struct NamespaceFolder {
    NamespaceFolder(int folderFd, int lockFd, ino_t lockInode, const struct stat& info);
    ~NamespaceFolder();
    NamespaceFolder(const NamespaceFolder&) = delete;
    NamespaceFolder& operator=(const NamespaceFolder&) = delete;

    // Whether this create should first sweep the folder's stale files: the first create of the
    // process in the folder, then every 32nd, so that crashed processes' objects go without every
    // create paying a walk over the whole folder; and no process swept in the last second.
    // Called under the namespace lock.
    bool SweepDue();
    bool SweptRecently();

    int fd = -1;
    int lockFd = -1;  // the ".lock" file; replaced if someone replaces the file
    ino_t lockInode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    uid_t ownerUid = 0;  // the user the folder was accepted for, which its ".lock" must belong to too
    pid_t ownerPid = 0;  // a forked child must not share the parent's lock description
    std::string key;     // tells objects of one folder from another's: "<device>:<inode>/"
    unsigned createsUntilSweep = 0;
};

// The folder that NamespaceFolderPath() names now (creating it 0700 when missing), checked to be
// a real directory of this user that nobody else may enter. Null with *error set otherwise:
// ERROR_ACCESS_DENIED for a foreign, shared or linked folder, ERROR_PATH_NOT_FOUND when its
// parent is missing; a refused folder is also named once on standard error, with the reason.
std::shared_ptr<NamespaceFolder> OpenNamespaceFolder(DWORD* error);

// Why the folder that NamespaceFolderPath() names cannot hold objects now (the line a refusal
// prints on standard error), or "" when it can. For programs that tell their user the reason.
std::string NamespaceFolderRefusal();

// Whether the folder is the one OpenNamespaceFolder would give now; makes no allocation.
bool IsCurrentFolder(const NamespaceFolder& folder);

// Removes what was planted under a file name of the folder and is no object of ours (a symbolic
// link, a FIFO, a socket, a directory with all it holds), never following a link. False when it
// could not be removed.
bool RemoveForeignEntry(int folderFd, const char* fileName);

// Names are at most this many bytes; longer ones fail with ERROR_FILENAME_EXCED_RANGE.
const size_t kMaxObjectNameLength = MAX_PATH - 1;

// The file name of a named object of one kind: "<kind>." followed by the name with every byte
// outside [A-Za-z0-9._-] percent-encoded, so no name can leave the folder; names whose encoding
// would not fit a file name use "<kind>.~" and a 128-bit digest of the name instead.
std::string ObjectFileName(const char* kindPrefix, const std::string& name);

// Serialises create, open and close of named objects across processes: an exclusive flock on
// the folder's ".lock" file, held for the lifetime of this object. Callers hold the process's own
// object mutex too, so the process's one lock description is never taken by two threads at once.
class NamespaceLock {
public:
    explicit NamespaceLock(NamespaceFolder& folder);
    ~NamespaceLock();
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace velto_kernel

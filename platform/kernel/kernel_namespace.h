// The per-user folder that holds every named kernel object, and how names become file names.
#pragma once

#include <string>

#include "platform/win32.h"

namespace velto_kernel {

// Where named objects live: $VELTO_OBJECTS_DIR, else $XDG_RUNTIME_DIR/velto, else
// /dev/shm/velto-<uid>. Read on every call, so a change of the environment takes effect at once.
std::string NamespaceFolderPath();

// Opens the namespace folder (creating it 0700 when missing) and checks that it is a real
// directory of this user that nobody else may enter. Returns the directory descriptor, or -1 with
// *error set: ERROR_ACCESS_DENIED for a foreign, shared or linked folder, ERROR_PATH_NOT_FOUND
// when its parent is missing.
int OpenNamespaceFolder(DWORD* error);

// Names are at most this many bytes; longer ones fail with ERROR_FILENAME_EXCED_RANGE.
const size_t kMaxObjectNameLength = MAX_PATH - 1;

// The file name of a named object of one kind: "<kind>." followed by the name with every byte
// outside [A-Za-z0-9._-] percent-encoded, so no name can leave the folder; names whose encoding
// would not fit a file name use "<kind>.~" and a 128-bit digest of the name instead.
std::string ObjectFileName(const char* kindPrefix, const std::string& name);

// Serialises create, open and close of named objects across processes: an exclusive flock on
// the folder's ".lock" file, held for the lifetime of this object.
class NamespaceLock {
public:
    explicit NamespaceLock(int folderFd);
    ~NamespaceLock();
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace velto_kernel

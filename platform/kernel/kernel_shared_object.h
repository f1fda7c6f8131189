// The memory behind one kernel object, shared by every process that holds it: a file in the
// namespace folder for named objects, an anonymous memory file for unnamed ones. Its first page is
// the header below; a mapping's bytes follow from the second page on.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel_namespace.h"
#include "platform/win32.h"

namespace velto_kernel {

// Each kind has its own file-name prefix. Mappings and mutexes share one namespace, as on
// Windows; the stand-in's shared textures are sections of a namespace of their own, which no
// CreateFileMappingA or CreateMutexA name reaches (on Windows a shared texture is no named
// section either).
enum class ObjectKind : uint32_t { kMapping = 1, kMutex = 2, kSharedTexture = 3, kEvent = 4 };

struct ObjectHeader {
    uint32_t magic;
    uint32_t kind;
    uint64_t dataOffset;  // where a mapping's bytes start in the file (one page)
    uint64_t dataSize;    // a mapping's size, fixed by its creator
    uint32_t protect;     // a mapping's page protection
    uint32_t nameLength;
    char name[kMaxObjectNameLength + 1];  // the full name, compared on open
    pthread_mutex_t mutex;                // a mutex's state (robust, recursive, process-shared)
    uint32_t eventSignaled;               // an event's state: 1 signaled (a futex word)
    uint32_t eventManualReset;            // 1: stays signaled until reset; 0: one waiter takes it
};

// One per object per process: every handle and view of the object holds it, and the last one
// to let go releases it. Named objects are kept alive across processes by a shared flock on the
// file; when the last holder anywhere lets go (or dies), the file is removed.
class SharedObject {
public:
    ~SharedObject();
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    ObjectKind kind() const { return static_cast<ObjectKind>(header_->kind); }
    ObjectHeader& header() const { return *header_; }
    int fd() const { return fd_; }
    uint64_t dataOffset() const { return header_->dataOffset; }
    uint64_t dataSize() const { return header_->dataSize; }
    const std::string& fileName() const { return fileName_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    // A small named mapping: its pages stay mapped for the next open of its file when let go.
    bool KeepsPagesWhenReleased() const;
    const std::string& key() const { return key_; }
    bool IsSetAside() const { return setAside_; }

    // Gives up this process's hold on a small mapping it merely opened, when `self` is its last
    // reference, while the object stays mapped here for the next open of the name (see
    // kernel_kept_mappings.h): the file lock goes, so the object lives on only through other
    // processes. False (nothing changed) for any other object.
    bool SetAside(const std::shared_ptr<SharedObject>& self);
    // Holds a set-aside object again, if its name still leads to its file and a live process
    // holds it. False otherwise: the caller lets it go (outside every object lock), and a stale
    // file goes with it.
    bool Resume();

private:
    friend struct SharedObjectFactory;
    SharedObject() = default;
    // Under both object locks: the file still has the name and a live holder, and is locked again.
    bool HoldAgain();

    int fd_ = -1;
    std::shared_ptr<NamespaceFolder> folder_;  // null for unnamed objects
    std::string fileName_;
    std::string key_;
    ObjectHeader* header_ = nullptr;
    size_t headerLength_ = 0;
    pid_t holderPid_ = 0;
    dev_t device_ = 0;  // the named object's file
    ino_t inode_ = 0;
    bool keepable_ = false;  // merely opened by this process: may be set aside when closed
    bool setAside_ = false;  // held by this process no more (under the process's object mutex)
};

struct ObjectRequest {
    ObjectKind kind = ObjectKind::kMapping;
    const char* name = nullptr;  // null or empty: an unnamed object
    uint64_t dataSize = 0;       // bytes of a mapping; 0 for other kinds
    DWORD protect = 0;
    bool mayCreate = true;  // false: open an existing object only
    // Sets up a fresh object's kind-specific state; returns 0 or an error code.
    std::function<DWORD(ObjectHeader&)> initialize;
};

struct ObjectResult {
    std::shared_ptr<SharedObject> object;  // null on failure
    DWORD error = ERROR_SUCCESS;           // why it failed
    bool existed = false;                  // opened an existing object rather than created one
};

// Creates or opens the object the request names, with the errors of the Win32 calls:
// ERROR_FILENAME_EXCED_RANGE, ERROR_ACCESS_DENIED (folder), ERROR_INVALID_HANDLE (the name
// belongs to another kind), ERROR_FILE_NOT_FOUND (open of a missing name),
// ERROR_NOT_ENOUGH_MEMORY (no room for the object).
ObjectResult AcquireObject(const ObjectRequest& request);

// What every Open* call does: opens the existing object of that name and kind, setting the
// last error when there is none (a null or empty name: ERROR_INVALID_PARAMETER).
ObjectResult OpenExistingObject(ObjectKind kind, const char* name);

// The file-name prefix of a kind ("mapping", "mutex", "texture").
const char* KindPrefix(ObjectKind kind);

// Whether a name taken by one kind is taken for the other too.
bool ShareNamespace(ObjectKind first, ObjectKind second);

// Sets the last error the way every create call does: ERROR_ALREADY_EXISTS when an existing
// object was opened, 0 for a new one, the failure's code otherwise. Returns the handle.
HANDLE FinishCreate(HANDLE handle, const ObjectResult& result);

size_t SystemPageSize();

// The bytes a mapping of dataSize bytes holds and its views cover: whole pages, as on Windows.
uint64_t MappedDataLength(uint64_t dataSize);

// The named objects of the current folder that a live process holds (for tests).
struct LiveObject {
    ObjectKind kind;
    std::string name;
    uint64_t dataSize;
};
std::vector<LiveObject> ListLiveObjects();

// Removes every object file of the current folder that no live process holds, as a create does
// now and then (for tests).
void SweepStaleObjects();

// How many views of mappings this process has mapped (for tests).
size_t CountViews();

// Frees the entries of unmapped views kept for the next views (for tests).
void DropSpareViewEntries();

}  // namespace velto_kernel

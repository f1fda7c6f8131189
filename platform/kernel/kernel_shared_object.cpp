// Creating, opening and releasing the shared memory of kernel objects, with the Windows
// lifetime: an object lives while a live process holds it, and a file that no live process
// locks is stale, whatever crash left it behind.
#include "kernel/kernel_shared_object.h"

#include "kernel/kernel_file_faults.h"
#include "kernel/kernel_handles.h"
#include "kernel/kernel_page_cache.h"
#include "kernel/kernel_kept_mappings.h"
#include "kernel/kernel_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace velto_kernel {
namespace {

const uint32_t kHeaderMagic = 0x564b4f31;  // "VKO1"
const ObjectKind kAllKinds[] = {ObjectKind::kMapping, ObjectKind::kMutex, ObjectKind::kSharedTexture,
                                ObjectKind::kEvent};

// This process's holders of named objects, so that every handle of one process shares one file
// lock and one header mapping (a robust mutex must sit at one address per process).
struct LocalObjects {
    std::mutex mutex;
    struct Entry {
        std::weak_ptr<SharedObject> object;
        const SharedObject* held;  // read only while `object` has not expired, under the mutex
        dev_t device;              // the file it holds: a record whose file has gone (a removed
        ino_t inode;               // folder, whose inode a new folder may reuse) stands for nothing
    };
    std::unordered_map<std::string, Entry> byKey;
};

LocalObjects& Locals() {
    static LocalObjects* locals = new LocalObjects;  // never destroyed: handles outlive statics
    return *locals;
}

// This process's live record of the file, if the folder still holds that very file.
const LocalObjects::Entry* LocalEntry(int folderFd, const std::string& key, const std::string& fileName) {
    auto found = Locals().byKey.find(key);
    // An object set aside is this process's no more (see SharedObject::SetAside).
    if (found == Locals().byKey.end() || found->second.object.expired() || found->second.held->IsSetAside())
        return nullptr;
    struct stat current;
    if (fstatat(folderFd, fileName.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    if (current.st_dev != found->second.device || current.st_ino != found->second.inode) return nullptr;
    return &found->second;
}

std::shared_ptr<SharedObject> LiveLocal(int folderFd, const std::string& key, const std::string& fileName) {
    const LocalObjects::Entry* entry = LocalEntry(folderFd, key, fileName);
    return entry == nullptr ? nullptr : entry->object.lock();
}

void CloseQuietly(int fd) {
    if (fd >= 0) close(fd);
}

int OpenObjectFile(int folderFd, const std::string& fileName, int* code) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        *code = InjectedFileFault(FileCall::kOpen);
        if (*code != 0) return -1;
        int fd = openat(folderFd, fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
        *code = errno;
        if (*code != EINTR) return -1;
    }
    return -1;
}

// Whether what the name leads to is certainly no object file (a link, a FIFO, a socket, a
// directory): only then may it be removed as planted. A failed look is no such proof.
bool IsPlantedEntry(int folderFd, const std::string& fileName, int* code) {
    struct stat entry;
    *code = InjectedFileFault(FileCall::kStat);
    if (*code == 0 && fstatat(folderFd, fileName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) *code = errno;
    return *code == 0 && !S_ISREG(entry.st_mode);
}

int FailLook(const char* what, const std::string& fileName, int code, int fd, DWORD* error) {
    CloseQuietly(fd);
    ReportFailedLook(what, fileName.c_str(), code);
    *error = ErrorFromLookErrno(code);
    return -1;
}

// Opens an object file and takes a shared lock on it if a live holder has it locked. Only proof
// that no live process holds it removes anything: a file that no holder locks, or something
// planted under the name that is no file (a link, a FIFO, a directory), which would block the
// name for good. A look that fails (no descriptors left, no memory, an interrupted call) removes
// nothing and sets *error. Returns the locked descriptor, or -1 with *error 0 when there is no
// live object of that file name.
int OpenLiveFile(int folderFd, const std::string& fileName, DWORD* error, struct stat* opened = nullptr) {
    *error = ERROR_SUCCESS;
    int code = 0;
    int fd = OpenObjectFile(folderFd, fileName, &code);
    if (fd < 0 && code == ENOENT) return -1;
    if (fd < 0) {
        int statCode = 0;
        if (!IsPlantedEntry(folderFd, fileName, &statCode))
            return statCode == ENOENT ? -1 : FailLook("open", fileName, statCode != 0 ? statCode : code, -1, error);
        if (!RemoveForeignEntry(folderFd, fileName.c_str())) *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    struct stat own;
    struct stat& info = opened != nullptr ? *opened : own;
    code = InjectedFileFault(FileCall::kStat);
    if (code == 0 && fstat(fd, &info) != 0) code = errno;
    if (code != 0) return FailLook("examine", fileName, code, fd, error);
    if (!S_ISREG(info.st_mode)) {
        CloseQuietly(fd);
        if (!RemoveForeignEntry(folderFd, fileName.c_str())) *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    code = InjectedFileFault(FileCall::kLock);
    if (code != 0) return FailLook("lock", fileName, code, fd, error);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        unlinkat(folderFd, fileName.c_str(), 0);
        close(fd);
        return -1;
    }
    // Anything but "another holder has it" leaves the holders unknown.
    if (errno != EWOULDBLOCK) return FailLook("lock", fileName, errno, fd, error);
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) return FailLook("lock", fileName, errno, fd, error);
    return fd;
}

// Whether this process holds the object. Never takes a reference: a temporary one could turn
// out to be the last, and release the object under the locks its release needs.
bool HeldHere(int folderFd, const std::string& key, const std::string& fileName) {
    return LocalEntry(folderFd, key, fileName) != nullptr;
}

bool IsLiveElsewhereOrHere(int folderFd, const std::string& folderKey, const std::string& fileName, DWORD* error) {
    if (HeldHere(folderFd, folderKey + fileName, fileName)) return true;
    int fd = OpenLiveFile(folderFd, fileName, error);
    CloseQuietly(fd);
    return fd >= 0;
}

ObjectHeader* MapHeader(int fd) {
    void* address = mmap(nullptr, SystemPageSize(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<ObjectHeader*>(address);
}

// A file of another length (one that a foreign process truncated, say) would fault a later access.
bool FileLengthMatches(const ObjectHeader& header, off_t fileSize) {
    return static_cast<uint64_t>(fileSize) >= header.dataOffset &&
           static_cast<uint64_t>(fileSize) - header.dataOffset == MappedDataLength(header.dataSize);
}

bool HeaderMatches(const ObjectHeader& header, ObjectKind kind, const std::string& name, off_t fileSize) {
    if (header.magic != kHeaderMagic || header.kind != static_cast<uint32_t>(kind)) return false;
    if (header.nameLength != name.size() || memcmp(header.name, name.data(), name.size()) != 0) return false;
    if (header.dataOffset != SystemPageSize()) return false;
    return FileLengthMatches(header, fileSize);
}

// Gives the file its full length with real backing where the file system allows it, so that a
// full memory file system fails here rather than with SIGBUS on a later write.
DWORD ReserveFile(int fd, uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX)) return ERROR_NOT_ENOUGH_MEMORY;
    if (fallocate(fd, 0, 0, static_cast<off_t>(length)) == 0) return ERROR_SUCCESS;
    if (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS) return ERROR_NOT_ENOUGH_MEMORY;
    return ftruncate(fd, static_cast<off_t>(length)) == 0 ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

// glibc keeps the owner's thread id in the mutex; a header page whose mutex a live thread of
// this process owns must stay mapped, because that thread's robust-mutex list runs through it.
bool OwnedByLiveThreadHere(const pthread_mutex_t& mutex) {
    int owner = mutex.__data.__owner;
    if (owner <= 0) return false;
    return syscall(SYS_tgkill, getpid(), owner, 0) == 0;
}

}  // namespace

struct SharedObjectFactory {
    static std::shared_ptr<SharedObject> Make(int fd, ObjectHeader* header) {
        std::shared_ptr<SharedObject> object(new SharedObject);
        object->fd_ = fd;
        object->header_ = header;
        object->headerLength_ = SystemPageSize();
        object->holderPid_ = ThisProcessId();
        return object;
    }

    // A holder record made from the folder's file: it keeps the folder, so that its release finds
    // the file again, and becomes this process's holder of that name.
    static bool AttachToFolder(SharedObject& object, const std::shared_ptr<NamespaceFolder>& folder,
                               const std::string& key, const std::string& fileName, const struct stat& file) {
        if (!object.key_.empty()) return false;
        object.folder_ = folder;
        object.fileName_ = fileName;
        object.key_ = key;
        object.device_ = file.st_dev;
        object.inode_ = file.st_ino;
        return true;
    }

    static void MarkKeepable(SharedObject& object) { object.keepable_ = object.KeepsPagesWhenReleased(); }
};

namespace {

// Lays out a new object's file: its length, the header, and the kind's own state.
DWORD InitializeNewFile(int fd, const ObjectRequest& request, const std::string& name, ObjectHeader** mapped) {
    uint64_t page = SystemPageSize();
    if (request.dataSize > UINT64_MAX - 2 * page) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD error = ReserveFile(fd, page + MappedDataLength(request.dataSize));
    if (error != ERROR_SUCCESS) return error;
    ObjectHeader* header = MapHeader(fd);
    if (header == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    header->kind = static_cast<uint32_t>(request.kind);
    header->dataOffset = page;
    header->dataSize = request.dataSize;
    header->protect = request.protect;
    header->nameLength = static_cast<uint32_t>(name.size());
    memcpy(header->name, name.data(), name.size());
    error = request.initialize ? request.initialize(*header) : ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) {
        munmap(header, page);
        return error;
    }
    header->magic = kHeaderMagic;
    *mapped = header;
    return ERROR_SUCCESS;
}

ObjectResult AcquireUnnamed(const ObjectRequest& request) {
    ObjectResult result;
    int fd = memfd_create("velto-object", MFD_CLOEXEC);
    if (fd < 0) {
        result.error = ERROR_NOT_ENOUGH_MEMORY;
        return result;
    }
    ObjectHeader* header = nullptr;
    result.error = InitializeNewFile(fd, request, std::string(), &header);
    if (result.error != ERROR_SUCCESS) {
        close(fd);
        return result;
    }
    result.object = SharedObjectFactory::Make(fd, header);
    return result;
}

bool HasKindPrefix(const std::string& fileName, ObjectKind* kind) {
    for (ObjectKind candidate : kAllKinds) {
        std::string prefix = std::string(KindPrefix(candidate)) + ".";
        if (fileName.compare(0, prefix.size(), prefix) == 0) {
            *kind = candidate;
            return true;
        }
    }
    return false;
}

// Calls visit(fileName, kind) for every object file of the folder, live or stale.
template <class Visit>
void ForEachObjectFile(int folderFd, Visit visit) {
    // A description of its own: the folder's descriptor is shared, and so would be its offset.
    if (InjectedFileFault(FileCall::kList) != 0) return;
    int listFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* folder = fdopendir(listFd);
    if (folder == nullptr) {
        close(listFd);
        return;
    }
    while (dirent* entry = readdir(folder)) {
        std::string fileName = entry->d_name;
        ObjectKind kind;
        if (HasKindPrefix(fileName, &kind)) visit(fileName, kind);
    }
    closedir(folder);
}

// Removes every stale object file of the folder, so that objects of crashed processes do not
// hold memory until their name happens to be used again. Runs under the namespace lock.
void SweepStaleFiles(int folderFd, const std::string& folderKey) {
    ForEachObjectFile(folderFd, [&](const std::string& fileName, ObjectKind) {
        DWORD ignored;
        IsLiveElsewhereOrHere(folderFd, folderKey, fileName, &ignored);
    });
}

// Maps the header of a live object file that OpenLiveFile found (`info` is its fstat) and checks
// that it is an object of the kind and name asked for, whole: a file of another length (one that
// a foreign process truncated, say) is refused here rather than faulting in a later access.
ObjectResult OpenExisting(int fd, const struct stat& info, const ObjectRequest& request, const std::string& name) {
    ObjectResult result;
    ObjectHeader* header = nullptr;
    if (static_cast<uint64_t>(info.st_size) >= SystemPageSize())
        header = static_cast<ObjectHeader*>(
            TakeParkedPages(info.st_dev, info.st_ino, 0, SystemPageSize(), PROT_READ | PROT_WRITE));
    if (static_cast<uint64_t>(info.st_size) < SystemPageSize() ||
        (header == nullptr && (header = MapHeader(fd)) == nullptr)) {
        result.error = ERROR_INVALID_HANDLE;
        return result;
    }
    if (!HeaderMatches(*header, request.kind, name, info.st_size)) {
        munmap(header, SystemPageSize());
        result.error = ERROR_INVALID_HANDLE;
        return result;
    }
    result.existed = true;
    result.object = SharedObjectFactory::Make(fd, header);
    return result;
}

// Whether a live object of another kind that shares the kind's namespace has the name: then
// *error is ERROR_INVALID_HANDLE (or why the other kind's file could not be looked at).
bool NameTakenByAnotherKind(NamespaceFolder& folder, ObjectKind kind, const std::string& name, DWORD* error) {
    for (ObjectKind other : kAllKinds) {
        if (other == kind || !ShareNamespace(other, kind)) continue;
        if (IsLiveElsewhereOrHere(folder.fd, folder.key, ObjectFileName(KindPrefix(other), name), error)) {
            *error = ERROR_INVALID_HANDLE;
            return true;
        }
        if (*error != ERROR_SUCCESS) return true;
    }
    return false;
}

// The part of AcquireObject that runs under both locks. On success the object still lacks its
// folder descriptor and key, which the caller fills in.
// `file` is filled for an object whose file was opened or made by this call.
ObjectResult AcquireLocked(NamespaceFolder& folder, const ObjectRequest& request, const std::string& name,
                           const std::string& fileName, const std::string& key, struct stat& file,
                           std::shared_ptr<KernelObject>& setAside) {
    const int folderFd = folder.fd;
    const std::string& folderKey = folder.key;
    ObjectResult result;
    if (std::shared_ptr<SharedObject> local = LiveLocal(folderFd, key, fileName)) {
        result.object = local;
        result.existed = true;
        return result;
    }
    // A mapping of this name that this process keeps set aside goes (see kernel_kept_mappings.h), so
    // that the process holds one object per file; the caller lets go of it outside the locks.
    if (!setAside) setAside = TakeKeptMappingOf(key);
    int fd = OpenLiveFile(folderFd, fileName, &result.error, &file);
    if (fd >= 0) {
        result = OpenExisting(fd, file, request, name);
        if (!result.object) close(fd);
        return result;
    }
    if (result.error != ERROR_SUCCESS) return result;
    // Only now can the name belong to another kind: creates keep one live kind per name.
    if (NameTakenByAnotherKind(folder, request.kind, name, &result.error)) return result;
    if (!request.mayCreate) {
        result.error = ERROR_FILE_NOT_FOUND;
        return result;
    }
    if (folder.SweepDue()) SweepStaleFiles(folderFd, folderKey);
    fd = openat(folderFd, fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_SH | LOCK_NB) != 0) {
        // Out of descriptors or memory is said as such, not as a refused folder.
        result.error = ErrorFromLookErrno(errno);
        if (fd >= 0) unlinkat(folderFd, fileName.c_str(), 0);  // made by this call, held by nobody
        CloseQuietly(fd);
        return result;
    }
    ObjectHeader* header = nullptr;
    result.error = InitializeNewFile(fd, request, name, &header);
    if (result.error == ERROR_SUCCESS && fstat(fd, &file) != 0) {
        munmap(header, SystemPageSize());
        result.error = ERROR_ACCESS_DENIED;
    }
    if (result.error != ERROR_SUCCESS) {
        unlinkat(folderFd, fileName.c_str(), 0);
        close(fd);
        return result;
    }
    result.object = SharedObjectFactory::Make(fd, header);
    return result;
}

}  // namespace

ObjectResult AcquireObject(const ObjectRequest& request) {
    if (request.name == nullptr || request.name[0] == '\0') {
        if (request.mayCreate) return AcquireUnnamed(request);
        ObjectResult result;
        result.error = ERROR_INVALID_PARAMETER;
        return result;
    }
    std::string name = request.name;
    ObjectResult result;
    if (name.size() > kMaxObjectNameLength) {
        result.error = ERROR_FILENAME_EXCED_RANGE;
        return result;
    }
    std::shared_ptr<NamespaceFolder> folder = OpenNamespaceFolder(&result.error);
    if (!folder) return result;
    std::string fileName = ObjectFileName(KindPrefix(request.kind), name);
    std::shared_ptr<KernelObject> setAside;  // let go of after the locks below
    std::lock_guard<std::mutex> local(Locals().mutex);
    NamespaceLock shared(*folder);
    if (!shared.held()) {
        result.error = ERROR_ACCESS_DENIED;
        return result;
    }
    std::string key = folder->key + fileName;
    struct stat file;
    result = AcquireLocked(*folder, request, name, fileName, key, file, setAside);
    if (result.object && SharedObjectFactory::AttachToFolder(*result.object, folder, key, fileName, file)) {
        Locals().byKey[key] = LocalObjects::Entry{result.object, result.object.get(), file.st_dev, file.st_ino};
        // Only what this process merely opened: its creator's release must still find out whether
        // it was the last holder, and remove the file then.
        if (!request.mayCreate) SharedObjectFactory::MarkKeepable(*result.object);
    }
    return result;
}

std::vector<LiveObject> ListLiveObjects() {
    std::vector<LiveObject> objects;
    DWORD error;
    std::shared_ptr<NamespaceFolder> folder = OpenNamespaceFolder(&error);
    if (!folder) return objects;
    const int folderFd = folder->fd;
    std::lock_guard<std::mutex> local(Locals().mutex);
    NamespaceLock shared(*folder);
    ForEachObjectFile(folderFd, [&](const std::string& fileName, ObjectKind kind) {
        if (!IsLiveElsewhereOrHere(folderFd, folder->key, fileName, &error)) return;
        int fd = openat(folderFd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ObjectHeader header;
        if (fd >= 0 && pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
            header.nameLength <= kMaxObjectNameLength) {
            objects.push_back({kind, std::string(header.name, header.nameLength), header.dataSize});
        }
        CloseQuietly(fd);
    });
    return objects;
}

void SweepStaleObjects() {
    DWORD error;
    std::shared_ptr<NamespaceFolder> folder = OpenNamespaceFolder(&error);
    if (!folder) return;
    std::lock_guard<std::mutex> local(Locals().mutex);
    NamespaceLock shared(*folder);
    if (shared.held()) SweepStaleFiles(folder->fd, folder->key);
}

ObjectResult OpenExistingObject(ObjectKind kind, const char* name) {
    ObjectRequest request;
    request.kind = kind;
    request.name = name;
    request.mayCreate = false;
    ObjectResult result = AcquireObject(request);
    if (!result.object) SetThreadError(result.error);
    return result;
}

const char* KindPrefix(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::kMutex:
        return "mutex";
    case ObjectKind::kEvent:
        return "event";
    case ObjectKind::kSharedTexture:
        return "texture";
    default:
        return "mapping";
    }
}

bool ShareNamespace(ObjectKind first, ObjectKind second) {
    return (first == ObjectKind::kSharedTexture) == (second == ObjectKind::kSharedTexture);
}

size_t SystemPageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

uint64_t MappedDataLength(uint64_t dataSize) {
    const uint64_t page = SystemPageSize();
    if (dataSize > UINT64_MAX - (page - 1)) return UINT64_MAX;  // never a short length by wrapping
    return (dataSize + page - 1) / page * page;
}

HANDLE FinishCreate(HANDLE handle, const ObjectResult& result) {
    if (handle == nullptr) {
        SetThreadError(result.error == ERROR_SUCCESS ? ERROR_NOT_ENOUGH_MEMORY : result.error);
        return nullptr;
    }
    SetThreadError(result.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

bool SharedObject::KeepsPagesWhenReleased() const {
    return folder_ && inode_ != 0 && kind() == ObjectKind::kMapping && dataSize() <= kMaxParkedDataBytes;
}

bool SharedObject::SetAside(const std::shared_ptr<SharedObject>& self) {
    if (!keepable_ || !folder_ || holderPid_ != ThisProcessId()) return false;
    // Under the process's object mutex, where an open of the name would take a new reference.
    std::lock_guard<std::mutex> local(Locals().mutex);
    if (self.use_count() != 1 || setAside_) return false;
    // Which holder lets go last is not judged here (that needs the namespace lock): if it was this
    // process, the file is left stale, and the next open of the name or the next sweep removes it.
    flock(fd_, LOCK_UN);
    setAside_ = true;
    return true;
}

bool SharedObject::HoldAgain() {
    struct stat named;
    if (fstatat(folder_->fd, fileName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_dev != device_ || named.st_ino != inode_ || !FileLengthMatches(*header_, named.st_size))
        return false;
    // No live holder: stale, and removed when this object is let go.
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        flock(fd_, LOCK_UN);
        return false;
    }
    return flock(fd_, LOCK_SH | LOCK_NB) == 0;
}

bool SharedObject::Resume() {
    if (!folder_ || holderPid_ != ThisProcessId() || !IsCurrentFolder(*folder_)) return false;
    std::lock_guard<std::mutex> local(Locals().mutex);
    // Still this process's record of the name: an open that ran meanwhile may have made another.
    auto found = Locals().byKey.find(key_);
    if (!setAside_ || found == Locals().byKey.end() || found->second.held != this) return false;
    NamespaceLock shared(*folder_);
    if (!shared.held() || !HoldAgain()) return false;
    setAside_ = false;
    return true;
}

SharedObject::~SharedObject() {
    bool removed = false;
    // A forked child shares the parent's file lock; only the holder that took it may judge
    // whether it was the last.
    if (folder_ && holderPid_ == ThisProcessId()) {
        const int folderFd = folder_->fd;
        std::lock_guard<std::mutex> local(Locals().mutex);
        NamespaceLock shared(*folder_);
        struct stat mine, current;
        // The last holder anywhere gets the exclusive lock and removes the file, if the name
        // still leads to this very file.
        if (shared.held() && flock(fd_, LOCK_EX | LOCK_NB) == 0 && fstat(fd_, &mine) == 0 &&
            fstatat(folderFd, fileName_.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_ino == current.st_ino &&
            mine.st_dev == current.st_dev) {
            removed = unlinkat(folderFd, fileName_.c_str(), 0) == 0;
        }
        auto found = Locals().byKey.find(key_);
        if (found != Locals().byKey.end() && found->second.object.expired()) Locals().byKey.erase(found);
    }
    // Pages of a removed file serve no later open.
    if (removed) DropParkedPages(device_, inode_);
    bool keepMapped = kind() == ObjectKind::kMutex && OwnedByLiveThreadHere(header_->mutex);
    if (!removed && KeepsPagesWhenReleased())
        ParkPages(device_, inode_, 0, headerLength_, PROT_READ | PROT_WRITE, header_);
    else if (!keepMapped)
        munmap(header_, headerLength_);
    close(fd_);
}

}  // namespace velto_kernel

// The namespace folder: where it is, the checks that keep other users out, name encoding, and
// the cross-process lock that makes create/open/close atomic.
#include "kernel/kernel_namespace.h"

#include "kernel/kernel_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace velto_kernel {
namespace {

const unsigned kSweepInterval = 32;
const int64_t kSweepSpacingMs = 1000;

const size_t kMaxFileNameLength = 255;

std::string EnvironmentValue(const char* variable) {
    const char* value = getenv(variable);
    return value == nullptr ? std::string() : std::string(value);
}

DWORD FolderErrorFromErrno(int code) {
    return (code == ENOENT || code == ENOTDIR) ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
}

bool IsPlainNameByte(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte == '-' || byte == '.';
}

std::string PercentEncode(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(name.size() * 3);
    for (unsigned char byte : name) {
        if (IsPlainNameByte(byte)) {
            encoded.push_back(static_cast<char>(byte));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0xF]);
        }
    }
    return encoded;
}

// Two independent 64-bit FNV-1a passes. Not a security measure (the folder is private to the
// user); the full name is also kept inside the object and compared on open.
std::string NameDigest(const std::string& name) {
    uint64_t first = 0xcbf29ce484222325ull;
    uint64_t second = 0x84222325cbf29ce4ull;
    for (unsigned char byte : name) {
        first = (first ^ byte) * 0x100000001b3ull;
        second = (second ^ static_cast<unsigned char>(byte + 0x5b)) * 0x100000001b3ull;
        second ^= second >> 29;
    }
    char text[33];
    snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(first),
             static_cast<unsigned long long>(second));
    return text;
}

const int kLockFileAttempts = 8;
const char kLockFileName[] = ".lock";

// The folder this process works in, opened once and reused while its path leads to it.
struct FolderCache {
    std::mutex mutex;
    std::string path;
    std::shared_ptr<NamespaceFolder> folder;
};

FolderCache& Cache() {
    static FolderCache* cache = new FolderCache;  // never destroyed: objects release at exit
    return *cache;
}

// Why a directory may not hold this user's objects, or null when it may.
// `user` is the effective user, or for a folder already in use the one it was accepted for.
const char* FolderRefusal(const struct stat& info, uid_t user) {
    if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(info.st_mode)) return "it is not a directory";
    if (info.st_uid != user) return "it belongs to another user";
    if ((info.st_mode & 077) != 0) return "other users may enter it";
    return nullptr;
}

// Every caller of a refused folder would fail without a word: say once per folder and reason
// which folder it is, why, and how to choose another.
std::mutex refusalMutex;
std::string lastRefusal;  // of the folder refused last, for NamespaceFolderRefusal

void ReportRefusedFolder(const std::string& path, const char* reason) {
    static auto* reported = new std::set<std::string>;
    std::lock_guard<std::mutex> guard(refusalMutex);
    lastRefusal = "objects folder " + path + " refused: " + reason;
    if (!reported->insert(path + "\n" + reason).second) return;
    std::fprintf(stderr,
                 "velto: objects folder %s refused: %s; set VELTO_OBJECTS_DIR to a folder of your own "
                 "with mode 0700\n",
                 path.c_str(), reason);
    std::fflush(stderr);
}

bool IsLockFile(const struct stat& info, uid_t user) { return S_ISREG(info.st_mode) && info.st_uid == user; }

// Opens (creating) the folder's lock file; anything else planted under its name is removed first.
int OpenLockFile(int folderFd, ino_t* inode) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = openat(folderFd, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat info;
        if (fd >= 0 && fstat(fd, &info) == 0 && IsLockFile(info, geteuid())) {
            *inode = info.st_ino;
            return fd;
        }
        if (fd >= 0) close(fd);
        // Only what is certainly planted goes: a failed open (no descriptors left) says nothing.
        struct stat entry;
        if (fd < 0 && (fstatat(folderFd, kLockFileName, &entry, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(entry.st_mode)))
            return -1;
        if (!RemoveForeignEntry(folderFd, kLockFileName)) return -1;
    }
    return -1;
}

// Whether the cached folder is still the one the path names, a directory of ours, not removed.
bool StillLeadsTo(const std::string& path, const NamespaceFolder& folder) {
    if (folder.ownerPid != ThisProcessId()) return false;
    struct stat named, held;
    if (lstat(path.c_str(), &named) != 0 || FolderRefusal(named, folder.ownerUid) != nullptr) return false;
    if (named.st_dev != folder.device || named.st_ino != folder.inode) return false;
    return fstat(folder.fd, &held) == 0 && held.st_nlink > 0;
}

std::shared_ptr<NamespaceFolder> OpenFolderAt(const std::string& path, DWORD* error) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = FolderErrorFromErrno(errno);
        ReportRefusedFolder(path, errno == ENOENT ? "its parent folder is missing" : "it cannot be created");
        return nullptr;
    }
    // O_NOFOLLOW refuses a symbolic link in place of the folder; fstat then checks the very
    // directory that later calls use, so nothing can be swapped in between.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // The path exists by now: anything but a real directory in its place is refused.
        *error = (errno == ENOENT) ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
        ReportRefusedFolder(path, errno == ELOOP     ? "it is a symbolic link"
                                  : errno == ENOTDIR ? "it is not a directory"
                                                     : "it cannot be opened");
        return nullptr;
    }
    struct stat info;
    const char* refusal = fstat(fd, &info) != 0 ? "it cannot be examined" : FolderRefusal(info, geteuid());
    ino_t lockInode = 0;
    int lockFd = refusal ? -1 : OpenLockFile(fd, &lockInode);
    if (refusal == nullptr && lockFd < 0) refusal = "its .lock file cannot be opened";
    if (refusal != nullptr) {
        close(fd);
        *error = ERROR_ACCESS_DENIED;
        ReportRefusedFolder(path, refusal);
        return nullptr;
    }
    return std::make_shared<NamespaceFolder>(fd, lockFd, lockInode, info);
}

}  // namespace

std::string NamespaceFolderRefusal() {
    DWORD error = 0;
    if (OpenNamespaceFolder(&error) != nullptr) return {};
    std::lock_guard<std::mutex> guard(refusalMutex);
    return lastRefusal + "; set VELTO_OBJECTS_DIR to a folder of your own with mode 0700";
}

std::string NamespaceFolderPath() {
    std::string explicitFolder = EnvironmentValue("VELTO_OBJECTS_DIR");
    if (!explicitFolder.empty()) return explicitFolder;
    std::string runtimeFolder = EnvironmentValue("XDG_RUNTIME_DIR");
    if (!runtimeFolder.empty()) return runtimeFolder + "/velto";
    return "/dev/shm/velto-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

NamespaceFolder::NamespaceFolder(int folderFd, int lockFd, ino_t lockInode, const struct stat& info)
    : fd(folderFd),
      lockFd(lockFd),
      lockInode(lockInode),
      device(info.st_dev),
      inode(info.st_ino),
      ownerUid(info.st_uid),
      ownerPid(ThisProcessId()) {
    key = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
          std::to_string(static_cast<unsigned long long>(info.st_ino)) + "/";
}

NamespaceFolder::~NamespaceFolder() {
    if (lockFd >= 0) close(lockFd);
    if (fd >= 0) close(fd);
}

bool NamespaceFolder::SweepDue() {
    if (createsUntilSweep != 0) {
        --createsUntilSweep;
        return false;
    }
    createsUntilSweep = kSweepInterval;
    return !SweptRecently();
}

// Many processes starting at once would each walk the whole folder at their first create, one
// after the other under the namespace lock, and hold up every create on the machine. The ".lock"
// file's modification time says when any process last swept: at most one sweep per interval.
bool NamespaceFolder::SweptRecently() {
    struct stat lockInfo;
    struct timespec now;
    if (lockFd < 0 || fstat(lockFd, &lockInfo) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const int64_t sinceMs = (static_cast<int64_t>(now.tv_sec) - lockInfo.st_mtim.tv_sec) * 1000 +
                            (now.tv_nsec - lockInfo.st_mtim.tv_nsec) / 1000000;
    if (sinceMs >= 0 && sinceMs < kSweepSpacingMs) return true;
    futimens(lockFd, nullptr);  // this create sweeps
    return false;
}

namespace {

// Whether NamespaceFolderPath() is `path`, without building it.
bool NamesFolderPath(const std::string& path) {
    const char* explicitFolder = getenv("VELTO_OBJECTS_DIR");
    if (explicitFolder != nullptr && explicitFolder[0] != '\0') return path == explicitFolder;
    const char* runtimeFolder = getenv("XDG_RUNTIME_DIR");
    if (runtimeFolder != nullptr && runtimeFolder[0] != '\0') {
        const size_t length = strlen(runtimeFolder);
        return path.size() == length + 6 && path.compare(0, length, runtimeFolder) == 0 &&
               path.compare(length, 6, "/velto") == 0;
    }
    char fallback[48];
    snprintf(fallback, sizeof fallback, "/dev/shm/velto-%lu", static_cast<unsigned long>(geteuid()));
    return path == fallback;
}

}  // namespace

bool IsCurrentFolder(const NamespaceFolder& folder) {
    FolderCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    return cache.folder.get() == &folder && NamesFolderPath(cache.path) && StillLeadsTo(cache.path, folder);
}

std::shared_ptr<NamespaceFolder> OpenNamespaceFolder(DWORD* error) {
    std::string path = NamespaceFolderPath();
    FolderCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    if (cache.folder && cache.path == path && StillLeadsTo(path, *cache.folder)) return cache.folder;
    cache.folder.reset();  // objects made in it keep it
    std::shared_ptr<NamespaceFolder> folder = OpenFolderAt(path, error);
    if (folder) {
        cache.path = path;
        cache.folder = folder;
    }
    return folder;
}

namespace {

const int kMaxPlantedDepth = 8;

bool IsDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

bool RemoveTree(int parentFd, const char* name, int depth) {
    struct stat info;
    if (fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
    if (depth >= kMaxPlantedDepth) return false;
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* folder = fd < 0 ? nullptr : fdopendir(fd);
    if (folder == nullptr) {
        if (fd >= 0) close(fd);
        return false;
    }
    std::vector<std::string> entries;
    while (dirent* entry = readdir(folder))
        if (!IsDotEntry(entry->d_name)) entries.push_back(entry->d_name);
    bool emptied = true;
    for (const std::string& entry : entries) emptied = RemoveTree(dirfd(folder), entry.c_str(), depth + 1) && emptied;
    closedir(folder);
    return emptied && (unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

bool RemoveForeignEntry(int folderFd, const char* fileName) { return RemoveTree(folderFd, fileName, 0); }

std::string ObjectFileName(const char* kindPrefix, const std::string& name) {
    std::string prefix = std::string(kindPrefix) + ".";
    std::string encoded = PercentEncode(name);
    if (prefix.size() + encoded.size() <= kMaxFileNameLength) return prefix + encoded;
    // '~' is always percent-encoded above, so a digest name never equals a plain one.
    return prefix + "~" + NameDigest(name);
}

NamespaceLock::NamespaceLock(NamespaceFolder& folder) {
    // A lock file removed or replaced by hand would be a lock that nobody else takes: the lock
    // counts only while the folder's ".lock" is still the file this process holds open.
    for (int attempt = 0; attempt < kLockFileAttempts && folder.lockFd >= 0;) {
        if (flock(folder.lockFd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            return;
        }
        struct stat named;
        if (fstatat(folder.fd, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && IsLockFile(named, folder.ownerUid) &&
            named.st_ino == folder.lockInode && named.st_dev == folder.device) {
            fd_ = folder.lockFd;
            return;
        }
        close(folder.lockFd);  // releases the lock on the file that is no longer the folder's
        folder.lockFd = OpenLockFile(folder.fd, &folder.lockInode);
        ++attempt;
    }
}

NamespaceLock::~NamespaceLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
}

}  // namespace velto_kernel

// The namespace folder: where it is, the checks that keep other users out, name encoding, and
// the cross-process lock that makes create/open/close atomic.
#include "kernel/kernel_namespace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace velto_kernel {
namespace {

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

}  // namespace

std::string NamespaceFolderPath() {
    std::string explicitFolder = EnvironmentValue("VELTO_OBJECTS_DIR");
    if (!explicitFolder.empty()) return explicitFolder;
    std::string runtimeFolder = EnvironmentValue("XDG_RUNTIME_DIR");
    if (!runtimeFolder.empty()) return runtimeFolder + "/velto";
    return "/dev/shm/velto-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

int OpenNamespaceFolder(DWORD* error) {
    std::string path = NamespaceFolderPath();
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = FolderErrorFromErrno(errno);
        return -1;
    }
    // O_NOFOLLOW refuses a symbolic link in place of the folder; fstat then checks the very
    // directory that later calls use, so nothing can be swapped in between.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // The path exists by now: anything but a real directory in its place is refused.
        *error = (errno == ENOENT) ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        close(fd);
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    return fd;
}

std::string ObjectFileName(const char* kindPrefix, const std::string& name) {
    std::string prefix = std::string(kindPrefix) + ".";
    std::string encoded = PercentEncode(name);
    if (prefix.size() + encoded.size() <= kMaxFileNameLength) return prefix + encoded;
    // '~' is always percent-encoded above, so a digest name never equals a plain one.
    return prefix + "~" + NameDigest(name);
}

NamespaceLock::NamespaceLock(int folderFd) {
    fd_ = openat(folderFd, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd_);
            fd_ = -1;
            return;
        }
    }
}

NamespaceLock::~NamespaceLock() {
    if (fd_ >= 0) close(fd_);  // closing the descriptor releases the lock
}

}  // namespace velto_kernel

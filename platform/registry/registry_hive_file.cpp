#include "registry/registry_hive_file.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace velto_registry {

namespace {

// A hive is a few kilobytes; this only stops a runaway file from exhausting memory.
const off_t kMaxHiveBytes = 64 * 1024 * 1024;
// Writers hold the lock for one rewrite; a holder that keeps it this long is stuck.
const long kLockWaitMs = 5000;
// A writer that finds the file replaced under its lock tries the new one; each retry means
// another writer made progress, so this bound is never reached in practice.
const int kMaxReplacedRetries = 1000;

// The last hive parsed, so repeated reads neither re-parse nor repeat their diagnostics.
// Keyed by the text itself: timestamps are too coarse to tell two quick edits apart.
struct ParsedHiveCache {
    std::mutex mutex;
    std::string path;
    std::string text;
    std::shared_ptr<const RegistryDocument> document;
};

ParsedHiveCache& Cache() {
    static ParsedHiveCache cache;
    return cache;
}

std::shared_ptr<const RegistryDocument> CachedDocument(const std::string& path, const std::string& text) {
    ParsedHiveCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.document && cache.path == path && cache.text == text) return cache.document;
    return nullptr;
}

void RememberDocument(const std::string& path, std::string text, std::shared_ptr<const RegistryDocument> document) {
    ParsedHiveCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.path = path;
    cache.text = std::move(text);
    cache.document = std::move(document);
}

std::string NonEmptyEnvironment(const char* name) {
    const char* value = getenv(name);
    return (value != nullptr && value[0] != '\0') ? std::string(value) : std::string();
}

std::string HomeFolder() {
    std::string home = NonEmptyEnvironment("HOME");
    if (!home.empty()) return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A hive that the user keeps elsewhere through a symbolic link is rewritten where it lies.
std::string FileToReplace(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char* target = realpath(path.c_str(), nullptr);
    if (target == nullptr) return path;
    std::string resolved = target;
    free(target);
    return resolved;
}

void CreateFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        std::string prefix = folder.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

LSTATUS StatusOfOpenFailure(int error) {
    return (error == ENOENT || error == ENOTDIR) ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
}

void SleepMilliseconds(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

long MonotonicMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

bool LockExclusive(int fd) {
    const long deadline = MonotonicMilliseconds() + kLockWaitMs;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (MonotonicMilliseconds() >= deadline) return false;
        SleepMilliseconds(1);
    }
    return true;
}

// A hive that is no regular file (a FIFO, a device, a directory) is never read: every value then
// has its default. Said once per path, as the parse's own diagnostics are.
void ReportUnreadableHive(const std::string& path) {
    static std::mutex mutex;
    static std::string reported;
    std::lock_guard<std::mutex> lock(mutex);
    if (reported == path) return;
    reported = path;
    fprintf(stderr, "velto registry: %s: not a regular file, not read; every setting keeps its default\n",
            path.c_str());
    fflush(stderr);
}

// Reads the whole file behind fd into a parsed document, reusing the cached parse.
LSTATUS ParseOpenFile(int fd, const std::string& path, std::shared_ptr<const RegistryDocument>& document) {
    struct stat info;
    if (fstat(fd, &info) != 0) return ERROR_ACCESS_DENIED;
    if (!S_ISREG(info.st_mode)) {
        ReportUnreadableHive(path);
        return ERROR_ACCESS_DENIED;
    }
    std::string text;
    char chunk[65536];
    for (off_t offset = 0;;) {
        ssize_t got = pread(fd, chunk, sizeof(chunk), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ERROR_ACCESS_DENIED;
        if (got == 0) break;
        offset += got;
        if (offset > kMaxHiveBytes) {
            fprintf(stderr, "velto registry: %s: larger than %lld bytes, not read\n", path.c_str(),
                    static_cast<long long>(kMaxHiveBytes));
            fflush(stderr);
            return ERROR_INVALID_DATA;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
    document = CachedDocument(path, text);
    if (document) return ERROR_SUCCESS;
    auto parsed = std::make_shared<const RegistryDocument>(RegistryDocument::Parse(text, path));
    RememberDocument(path, std::move(text), parsed);
    document = parsed;
    return ERROR_SUCCESS;
}

bool WriteAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t done = write(fd, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        written += static_cast<size_t>(done);
    }
    return true;
}

// Write beside, make it durable, then swap it in: a reader sees the old file or the new one.
LSTATUS ReplaceFile(const std::string& path, const std::string& text) {
    const size_t slash = path.rfind('/');
    const std::string folder = FolderOf(path);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "/." + base + ".XXXXXX";
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    written = (close(fd) == 0) && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

// One attempt with the hive locked. Sets replaced when another writer swapped the file in
// between our open and our lock: the caller then retries on the new file.
LSTATUS EditLockedHive(const std::string& path, const HiveEdit& edit, bool& replaced) {
    replaced = false;
    bool created = false;
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            replaced = true;  // another writer created it first
            return ERROR_SUCCESS;
        }
    }
    if (fd < 0) return StatusOfOpenFailure(errno);
    LSTATUS status = ERROR_SUCCESS;
    struct stat locked;
    struct stat current;
    if (!LockExclusive(fd)) {
        status = ERROR_LOCK_FAILED;
    } else if (fstat(fd, &locked) != 0 || stat(path.c_str(), &current) != 0 || locked.st_ino != current.st_ino ||
               locked.st_dev != current.st_dev) {
        replaced = true;
    } else {
        std::shared_ptr<const RegistryDocument> document;
        status = ParseOpenFile(fd, path, document);
        if (status == ERROR_SUCCESS) {
            RegistryDocument edited = *document;
            bool changed = false;
            status = edit(edited, changed);
            if (status == ERROR_SUCCESS && changed) {
                const std::string text = edited.Serialize();
                status = static_cast<off_t>(text.size()) > kMaxHiveBytes ? ERROR_OUTOFMEMORY : ReplaceFile(path, text);
                if (status == ERROR_SUCCESS)
                    RememberDocument(path, text, std::make_shared<const RegistryDocument>(std::move(edited)));
            } else if (created) {
                // Nothing to store: leave no empty hive behind. A writer waiting on this
                // file finds it gone and starts again.
                unlink(path.c_str());
            }
        }
    }
    close(fd);  // releases the lock, after the new file is in place
    return status;
}

}  // namespace

std::string ResolveHivePath() {
    std::string explicitPath = NonEmptyEnvironment("VELTO_REGISTRY");
    if (!explicitPath.empty()) return explicitPath;
    std::string config = NonEmptyEnvironment("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {
        std::string home = HomeFolder();
        if (home.empty()) return std::string();
        config = home + "/.config";
    }
    return config + "/velto/user.reg";
}

LSTATUS ReadHive(const std::string& path, std::shared_ptr<const RegistryDocument>& document) {
    static const std::shared_ptr<const RegistryDocument> kEmpty = std::make_shared<const RegistryDocument>();
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    const std::string target = FileToReplace(path);
    // Without blocking: a FIFO in the hive's place must not hang the caller until a writer comes.
    int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return StatusOfOpenFailure(errno);
        document = kEmpty;
        return ERROR_SUCCESS;
    }
    LSTATUS status = ParseOpenFile(fd, target, document);
    close(fd);
    return status;
}

LSTATUS EditHive(const std::string& path, const HiveEdit& edit) {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    const std::string target = FileToReplace(path);
    CreateFolders(FolderOf(target));
    for (int attempt = 0; attempt < kMaxReplacedRetries; ++attempt) {
        bool replaced = false;
        LSTATUS status = EditLockedHive(target, edit, replaced);
        if (!replaced) return status;
    }
    return ERROR_LOCK_FAILED;
}

LSTATUS FlushHive(const std::string& path) {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    int folder = open(FolderOf(FileToReplace(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno == ENOENT ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    fsync(folder);
    close(folder);
    return ERROR_SUCCESS;
}

}  // namespace velto_registry

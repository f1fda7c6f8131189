// ShellExecuteExA starts the program itself, never through a shell, with its parameters split
// by the Windows rules; a process handle waits for it and gives its exit code. Every child is
// reaped: when it has ended and its handle closes, or, if it still runs then, by a thread that
// waits for it alone.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_handles.h"
#include "platform/win32.h"
#include "user/user_command_line.h"

extern char** environ;

namespace {

// What hInstApp reports, as the shell does: above 32 on success, else the reason.
const uintptr_t kLaunched = 42;
const uintptr_t kFileNotFound = 2;
const uintptr_t kAccessDenied = 5;

long MonotonicMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

int OpenProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    return -1;
#endif
}

class ChildProcess : public velto_kernel::KernelObject {
public:
    ChildProcess(pid_t pid, int descriptor) : pid_(pid), descriptor_(descriptor) {}

    ~ChildProcess() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (TryReap()) {
            CloseDescriptor();
            return;
        }
        // Still running: a thread of its own waits for it, so it leaves no zombie.
        const pid_t pid = pid_;
        const int descriptor = descriptor_;
        descriptor_ = -1;
        try {
            std::thread([pid, descriptor] {
                int status = 0;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                if (descriptor >= 0) close(descriptor);
            }).detach();
        } catch (...) {
            if (descriptor >= 0) close(descriptor);
        }
    }

    DWORD Wait(DWORD milliseconds) override {
        const long deadline = MonotonicMilliseconds() + static_cast<long>(milliseconds);
        while (true) {
            if (HasEnded()) return WAIT_OBJECT_0;
            const long left = milliseconds == INFINITE ? INT_MAX : deadline - MonotonicMilliseconds();
            if (left <= 0) return WAIT_TIMEOUT;
            const int slice = static_cast<int>(left > INT_MAX ? INT_MAX : left);
            if (descriptor_ >= 0) {
                struct pollfd ended = {descriptor_, POLLIN, 0};
                poll(&ended, 1, slice);
            } else {
                // Kernels without process descriptors: look again every few milliseconds.
                struct timespec pause = {0, 2 * 1000000L};
                nanosleep(&pause, nullptr);
            }
        }
    }

    DWORD ExitCode() {
        std::lock_guard<std::mutex> lock(mutex_);
        return TryReap() ? exitCode_ : STILL_ACTIVE;
    }

private:
    bool HasEnded() {
        std::lock_guard<std::mutex> lock(mutex_);
        return TryReap();
    }

    // Called with mutex_ held.
    bool TryReap() {
        if (reaped_) return true;
        int status = 0;
        pid_t done = 0;
        do {
            done = waitpid(pid_, &status, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done == 0) return false;
        reaped_ = true;
        if (done < 0) {
            exitCode_ = 1;  // someone else reaped it; its code is lost, so it did not succeed
        } else if (WIFEXITED(status)) {
            exitCode_ = static_cast<DWORD>(WEXITSTATUS(status));
        } else {
            exitCode_ = 128 + static_cast<DWORD>(WTERMSIG(status));  // as shells report a signal
        }
        return true;
    }

    void CloseDescriptor() {
        if (descriptor_ >= 0) close(descriptor_);
        descriptor_ = -1;
    }

    std::mutex mutex_;
    const pid_t pid_;
    int descriptor_;
    bool reaped_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
};

bool IsOpenVerb(LPCSTR verb) { return verb == nullptr || verb[0] == '\0' || strcasecmp(verb, "open") == 0; }

DWORD ErrorOfFile(int error) {
    return (error == ENOENT || error == ENOTDIR) ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
}

// The program to execute: a path as given (relative to our working directory), or a bare
// name looked up in PATH. Sets error when there is no such executable file.
std::string ResolveProgram(const std::string& file, DWORD& error) {
    std::vector<std::string> candidates;
    if (file.find('/') != std::string::npos) {
        candidates.push_back(file);
    } else {
        const char* path = getenv("PATH");
        std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
        for (size_t begin = 0; begin <= folders.size();) {
            size_t end = folders.find(':', begin);
            if (end == std::string::npos) end = folders.size();
            const std::string folder = folders.substr(begin, end - begin);
            if (!folder.empty()) candidates.push_back(folder + "/" + file);
            begin = end + 1;
        }
    }
    error = ERROR_FILE_NOT_FOUND;
    for (const std::string& candidate : candidates) {
        struct stat info;
        if (stat(candidate.c_str(), &info) != 0) {
            if (ErrorOfFile(errno) == ERROR_ACCESS_DENIED) error = ERROR_ACCESS_DENIED;
            continue;
        }
        if (S_ISDIR(info.st_mode) || access(candidate.c_str(), X_OK) != 0) {
            error = ERROR_ACCESS_DENIED;
            continue;
        }
        if (candidate[0] == '/') return candidate;
        char folder[PATH_MAX];
        // The child may start in another folder: make the path absolute first.
        if (getcwd(folder, sizeof(folder)) == nullptr) return candidate;
        return std::string(folder) + "/" + candidate;
    }
    return std::string();
}

// The spawn attributes that give the child a clean start: default signal handling and mask.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;

    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        // Signals this process ignores (SIGPIPE under Python) are the program's own again.
        sigfillset(&signals);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // Only the standard streams pass on: an inherited descriptor would keep our named
        // objects' locks alive for as long as the program runs.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

BOOL Fail(SHELLEXECUTEINFOA* info, DWORD error) {
    info->hInstApp = reinterpret_cast<HINSTANCE>(error == ERROR_FILE_NOT_FOUND ? kFileNotFound : kAccessDenied);
    SetLastError(error);
    return FALSE;
}

BOOL Launch(SHELLEXECUTEINFOA* info) {
    if (!IsOpenVerb(info->lpVerb)) return Fail(info, ERROR_INVALID_PARAMETER);
    if (info->lpFile == nullptr || info->lpFile[0] == '\0') return Fail(info, ERROR_FILE_NOT_FOUND);
    const bool inFolder = info->lpDirectory != nullptr && info->lpDirectory[0] != '\0';
    struct stat folder;
    if (inFolder && (stat(info->lpDirectory, &folder) != 0 || !S_ISDIR(folder.st_mode)))
        return Fail(info, ERROR_PATH_NOT_FOUND);

    DWORD error = ERROR_SUCCESS;
    const std::string program = ResolveProgram(info->lpFile, error);
    if (program.empty()) return Fail(info, error);

    std::vector<std::string> arguments = velto_user::SplitCommandLine(info->lpParameters);
    arguments.insert(arguments.begin(), info->lpFile);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (inFolder) posix_spawn_file_actions_addchdir_np(&setup.actions, info->lpDirectory);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (spawned != 0) return Fail(info, spawned == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ErrorOfFile(spawned));

    auto process = std::make_shared<ChildProcess>(pid, OpenProcessDescriptor(pid));
    info->hInstApp = reinterpret_cast<HINSTANCE>(kLaunched);
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS) info->hProcess = velto_kernel::InsertHandle(std::move(process));
    return TRUE;
}

}  // namespace

extern "C" {

BOOL WINAPI ShellExecuteExA(SHELLEXECUTEINFOA* pExecInfo) {
    if (pExecInfo == nullptr || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pExecInfo->hProcess = nullptr;
    try {
        return Launch(pExecInfo);
    } catch (...) {
        return Fail(pExecInfo, ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    std::shared_ptr<ChildProcess> process = velto_kernel::LookupHandleAs<ChildProcess>(hProcess);
    if (!process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = process->ExitCode();
    return TRUE;
}

}  // extern "C"

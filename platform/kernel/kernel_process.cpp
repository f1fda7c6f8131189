// This process's id, and handles of other processes (OpenProcess).
#include "kernel/kernel_process.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "kernel/kernel_handles.h"

namespace velto_kernel {
namespace {

std::atomic<pid_t> cachedProcessId{0};

void ForgetProcessId() { cachedProcessId.store(0, std::memory_order_relaxed); }

}  // namespace

pid_t ThisProcessId() {
    pid_t id = cachedProcessId.load(std::memory_order_relaxed);
    if (id != 0) return id;
    static const bool registered = pthread_atfork(nullptr, nullptr, ForgetProcessId) == 0;
    id = getpid();
    // Without the fork handler a cached id could be the parent's: ask every time then.
    if (registered) cachedProcessId.store(id, std::memory_order_relaxed);
    return id;
}

}  // namespace velto_kernel

// Process handles of OpenProcess: a pidfd, which becomes readable when the process ends (a zombie
// counts as ended, as on Windows a process is signaled before its last handle goes), and which
// keeps pointing at that process even when its number is reused.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace velto_kernel {
namespace {

struct ProcessHandle : KernelObject {
    int pidfd = -1;
    ~ProcessHandle() override {
        if (pidfd >= 0) close(pidfd);
    }
    DWORD Wait(DWORD milliseconds) override {
        pollfd watched = {pidfd, POLLIN, 0};
        const int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(milliseconds);
        for (;;) {
            const int ready = poll(&watched, 1, timeout);
            if (ready > 0) return WAIT_OBJECT_0;
            if (ready == 0) return WAIT_TIMEOUT;
            if (errno != EINTR) break;
        }
        SetThreadError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
};

}  // namespace
}  // namespace velto_kernel

extern "C" {

HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
    using namespace velto_kernel;
    return WithoutExceptions<HANDLE>(nullptr, [&]() -> HANDLE {
        if (dwProcessId == 0) {
            SetThreadError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(dwProcessId), 0));
        if (pidfd < 0) {
            // No such process, as Windows says of an unknown id; a lack of descriptors says so.
            SetThreadError(errno == EMFILE || errno == ENFILE ? ERROR_NOT_ENOUGH_MEMORY
                           : errno == EPERM                   ? ERROR_ACCESS_DENIED
                                                              : ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        auto process = std::make_shared<ProcessHandle>();
        process->pidfd = pidfd;
        return InsertHandle(process);
    });
}

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(velto_kernel::ThisProcessId()); }

}  // extern "C"

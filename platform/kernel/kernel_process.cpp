#include "kernel/kernel_process.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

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

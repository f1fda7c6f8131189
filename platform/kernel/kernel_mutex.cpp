// Mutexes: recursive, owned per thread, shared between processes through the object's header
// page, handed to a waiter on release, abandoned (not lost) when their owner dies.
#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <string>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "kernel/kernel_call_counts.h"
#include "kernel/kernel_handles.h"
#include "kernel/kernel_object_name.h"
#include "kernel/kernel_shared_object.h"

namespace velto_kernel {
namespace {

struct Mutex : KernelObject {
    std::shared_ptr<SharedObject> object;

    pthread_mutex_t* state() const { return &object->header().mutex; }
    DWORD Wait(DWORD milliseconds) override;
};

timespec DeadlineAfter(DWORD milliseconds) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// ThreadSanitizer intercepts the other lock calls but not pthread_mutex_clocklock: it is told of
// this one, or it takes every later release for the release of a mutex nobody holds.
int ClockLock(pthread_mutex_t* mutex, const timespec& deadline) {
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
    const int result = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    const bool owned = result == 0 || result == EOWNERDEAD;
    __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | (owned ? 0 : __tsan_mutex_try_lock_failed), 0);
    return result;
#else
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

DWORD Lock(pthread_mutex_t* mutex, DWORD milliseconds) {
    if (milliseconds == INFINITE) return static_cast<DWORD>(pthread_mutex_lock(mutex));
    if (milliseconds == 0) return static_cast<DWORD>(pthread_mutex_trylock(mutex));
    timespec deadline = DeadlineAfter(milliseconds);
    return static_cast<DWORD>(ClockLock(mutex, deadline));
}

DWORD Mutex::Wait(DWORD milliseconds) {
    int result = static_cast<int>(Lock(state(), milliseconds));
    switch (result) {
    case 0:
        return WAIT_OBJECT_0;
    case EOWNERDEAD:
        // The owner died holding it: the waiter owns it now, and it is usable again.
        pthread_mutex_consistent(state());
        return WAIT_ABANDONED;
    case ETIMEDOUT:
    case EBUSY:
        return WAIT_TIMEOUT;
    default:
        SetThreadError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
}

// Priority inheritance puts the mutex's waiters in a kernel queue, and a release with waiters
// makes the first of them the owner at once, as Windows does; a plain futex mutex lets the
// releasing thread take it straight back and starve every waiter. Robust either way, so a dead
// owner still abandons it.
int InitializeMutexState(pthread_mutex_t* mutex, bool handOver) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return ENOMEM;
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (handOver) pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    int result = pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return result;
}

DWORD InitializeMutex(ObjectHeader& header, bool initialOwner) {
    // A kernel without priority-inheritance futexes (some sandboxes) still gets a working mutex.
    if (InitializeMutexState(&header.mutex, true) != 0 && InitializeMutexState(&header.mutex, false) != 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (initialOwner && pthread_mutex_lock(&header.mutex) != 0) return ERROR_NOT_ENOUGH_MEMORY;
    return ERROR_SUCCESS;
}

HANDLE InsertMutex(const ObjectResult& result) {
    if (!result.object) return nullptr;
    auto mutex = std::make_shared<Mutex>();
    mutex->object = result.object;
    return InsertHandle(mutex);
}

}  // namespace
}  // namespace velto_kernel

using namespace velto_kernel;

extern "C" {

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    CountCall(KernelCall::kCreateMutex);
    return WithoutExceptions<HANDLE>(nullptr, [&]() -> HANDLE {
        std::string name;
        if (!ResolveObjectNameForCall(lpName, &name)) return nullptr;
        ObjectRequest request;
        request.kind = ObjectKind::kMutex;
        request.name = name.c_str();
        // Only the creator can ask for ownership; opening an existing mutex never takes it.
        request.initialize = [bInitialOwner](ObjectHeader& header) {
            return InitializeMutex(header, bInitialOwner != FALSE);
        };
        ObjectResult result = AcquireObject(request);
        return FinishCreate(InsertMutex(result), result);
    });
}

HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName) {
    CountCall(KernelCall::kOpenMutex);
    return WithoutExceptions<HANDLE>(nullptr, [&]() -> HANDLE {
        std::string name;
        if (!ResolveObjectNameForCall(lpName, &name)) return nullptr;
        return InsertMutex(OpenExistingObject(ObjectKind::kMutex, name.c_str()));
    });
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    CountCall(KernelCall::kReleaseMutex);
    std::shared_ptr<Mutex> mutex = LookupHandleAs<Mutex>(hMutex);
    if (!mutex) {
        SetThreadError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A release by a thread that does not own it fails as on Windows. glibc keeps the owner's
    // thread id in the mutex; asked first, an unlock is never tried on a mutex this thread does not
    // hold (which ThreadSanitizer would take for a fault).
    if (mutex->state()->__data.__owner != static_cast<int>(syscall(SYS_gettid)) ||
        pthread_mutex_unlock(mutex->state()) != 0) {
        SetThreadError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"

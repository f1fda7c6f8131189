// Events: auto-reset or manual-reset, shared between processes through the object's header page
// as a futex word, with the lifetime of every named object (they go with their last holder).
#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "kernel/kernel_handles.h"
#include "kernel/kernel_object_name.h"
#include "kernel/kernel_shared_object.h"

namespace velto_kernel {
namespace {

std::atomic<uint32_t>& Word(uint32_t& field) { return *reinterpret_cast<std::atomic<uint32_t>*>(&field); }

// The futex of a shared page: not the private kind, so waiters of every process meet on it.
long FutexWait(uint32_t* word, uint32_t expected, const timespec* relative) {
    return syscall(SYS_futex, word, FUTEX_WAIT, expected, relative, nullptr, 0);
}

void FutexWake(uint32_t* word, int count) { syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0); }

uint64_t NowNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

struct Event : KernelObject {
    std::shared_ptr<SharedObject> object;

    uint32_t& signaled() const { return object->header().eventSignaled; }
    bool manualReset() const { return object->header().eventManualReset != 0; }
    // Takes the signal: an auto-reset event gives it to one waiter only.
    bool TryTake() const {
        if (manualReset()) return Word(signaled()).load() != 0;
        uint32_t expected = 1;
        return Word(signaled()).compare_exchange_strong(expected, 0);
    }
    DWORD Wait(DWORD milliseconds) override;
};

DWORD Event::Wait(DWORD milliseconds) {
    const bool forever = milliseconds == INFINITE;
    const uint64_t deadline = NowNanoseconds() + static_cast<uint64_t>(milliseconds) * 1000000ull;
    for (;;) {
        if (TryTake()) return WAIT_OBJECT_0;
        timespec relative = {};
        const timespec* limit = nullptr;
        if (!forever) {
            const uint64_t now = NowNanoseconds();
            if (now >= deadline) return WAIT_TIMEOUT;
            const uint64_t left = deadline - now;
            relative.tv_sec = static_cast<time_t>(left / 1000000000ull);
            relative.tv_nsec = static_cast<long>(left % 1000000000ull);
            limit = &relative;
        }
        // Sleeps only while the word still reads "not signaled"; EAGAIN, EINTR and a timeout all
        // come back to the test above.
        FutexWait(&signaled(), 0, limit);
    }
}

HANDLE InsertEvent(const ObjectResult& result) {
    if (!result.object) return nullptr;
    auto event = std::make_shared<Event>();
    event->object = result.object;
    return InsertHandle(event);
}

}  // namespace
}  // namespace velto_kernel

using namespace velto_kernel;

extern "C" {

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    return WithoutExceptions<HANDLE>(nullptr, [&]() -> HANDLE {
        std::string name;
        if (!ResolveObjectNameForCall(lpName, &name)) return nullptr;
        ObjectRequest request;
        request.kind = ObjectKind::kEvent;
        request.name = name.c_str();
        // Only the creator sets the kind and the first state; an open keeps what it finds.
        request.initialize = [bManualReset, bInitialState](ObjectHeader& header) -> DWORD {
            header.eventManualReset = bManualReset ? 1 : 0;
            header.eventSignaled = bInitialState ? 1 : 0;
            return ERROR_SUCCESS;
        };
        ObjectResult result = AcquireObject(request);
        return FinishCreate(InsertEvent(result), result);
    });
}

HANDLE WINAPI OpenEventA(DWORD, BOOL, LPCSTR lpName) {
    return WithoutExceptions<HANDLE>(nullptr, [&]() -> HANDLE {
        std::string name;
        if (!ResolveObjectNameForCall(lpName, &name)) return nullptr;
        return InsertEvent(OpenExistingObject(ObjectKind::kEvent, name.c_str()));
    });
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    std::shared_ptr<Event> event = LookupHandleAs<Event>(hEvent);
    if (!event) {
        SetThreadError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A wake with nobody asleep costs one system call; one already signaled needs none.
    if (Word(event->signaled()).exchange(1) == 0) FutexWake(&event->signaled(), event->manualReset() ? INT32_MAX : 1);
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    std::shared_ptr<Event> event = LookupHandleAs<Event>(hEvent);
    if (!event) {
        SetThreadError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Word(event->signaled()).store(0);
    return TRUE;
}

}  // extern "C"

// Faults injected into the object files' calls for tests, and the report of a failed look.
#include "kernel/kernel_file_faults.h"

#include <errno.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/testing/kernel.h"

namespace velto_kernel {
namespace {

// A nonzero error switches the fault on and remaining limits it. With EMFILE and 2, the next two
// calls get EMFILE; from the third on the answer is 0, although error is still set.
struct FileFault {
    std::atomic<int> error{0};
    std::atomic<int> remaining{0};  // < 0: every call
};

FileFault faults[static_cast<int>(FileCall::kCount)];

}  // namespace

int InjectedFileFault(FileCall call) {
    FileFault& fault = faults[static_cast<int>(call)];
    const int error = fault.error.load(std::memory_order_relaxed);
    if (error == 0) return 0;
    int remaining = fault.remaining.load(std::memory_order_relaxed);
    while (remaining != 0) {
        if (remaining < 0) return error;
        // Claims one of the remaining failures. If another thread changed the count first, the
        // exchange reloads remaining and the loop tests it again, so two threads cannot both use
        // up the last one.
        if (fault.remaining.compare_exchange_weak(remaining, remaining - 1)) return error;
    }
    return 0;
}

DWORD ErrorFromLookErrno(int code) {
    if (code == EMFILE || code == ENFILE) return ERROR_TOO_MANY_OPEN_FILES;
    if (code == ENOMEM) return ERROR_NOT_ENOUGH_MEMORY;
    return ERROR_ACCESS_DENIED;
}

void ReportFailedLook(const char* what, const char* fileName, int code) {
    static std::mutex mutex;
    static auto* reported = new std::set<int>;
    std::lock_guard<std::mutex> guard(mutex);
    // Keyed by the errno alone: after one EMFILE report, a later EMFILE for another file or
    // operation prints nothing.
    if (!reported->insert(code).second) return;
    std::fprintf(stderr, "velto: could not %s object file %s (%s); it is left in place\n", what, fileName,
                 std::strerror(code));
    std::fflush(stderr);
}

}  // namespace velto_kernel

namespace velto_testing {

bool FailKernelFileCall(const char* call, int error, int times) {
    // In the order of FileCall, since the index found here also picks the fault. The loop runs to
    // kCount, so each value needs a name.
    static const char* const kNames[] = {"open", "stat", "lock", "list"};
    for (int index = 0; index < static_cast<int>(velto_kernel::FileCall::kCount); ++index) {
        if (std::strcmp(call, kNames[index]) != 0) continue;
        // Replaces the count an earlier request left; the two do not add up.
        velto_kernel::faults[index].remaining.store(times, std::memory_order_relaxed);
        velto_kernel::faults[index].error.store(error, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void ResetKernelFileFaults() {
    for (auto& fault : velto_kernel::faults) {
        fault.error.store(0, std::memory_order_relaxed);
        fault.remaining.store(0, std::memory_order_relaxed);
    }
}

}  // namespace velto_testing

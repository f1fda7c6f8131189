// Per-thread last error and Sleep.
#include <errno.h>
#include <time.h>

#include "kernel/kernel_call_counts.h"
#include "kernel/kernel_handles.h"

namespace velto_kernel {
namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

void SetThreadError(DWORD code) { lastError = code; }

}  // namespace velto_kernel

extern "C" {

DWORD WINAPI GetLastError(void) {
    velto_kernel::CountCall(velto_kernel::KernelCall::kGetLastError);
    return velto_kernel::lastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    velto_kernel::CountCall(velto_kernel::KernelCall::kSetLastError);
    velto_kernel::lastError = dwErrCode;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    velto_kernel::CountCall(velto_kernel::KernelCall::kSleep);
    const bool forever = dwMilliseconds == INFINITE;
    // The split keeps the nanoseconds below one billion, as nanosleep requires: 1500 ms becomes 1
    // s and 500000000 ns.
    timespec remaining{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    do {
        // A signal ends the wait early and leaves the rest in `remaining`, so the retry sleeps
        // only for what is left.
        while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
        }
        // Counts only for INFINITE, which goes on in rounds of an hour; a finite sleep leaves the
        // loop right after.
        remaining = timespec{3600, 0};
    } while (forever);
}

}  // extern "C"

// Counting the kernel calls, for the test controls of platform/testing/kernel.h.
#pragma once

namespace velto_kernel {

enum class KernelCall {
    kCreateFileMapping,
    kOpenFileMapping,
    kMapViewOfFile,
    kUnmapViewOfFile,
    kVirtualQuery,
    kCreateMutex,
    kOpenMutex,
    kReleaseMutex,
    kWaitForSingleObject,
    kCloseHandle,
    kGetLastError,
    kSetLastError,
    kSleep,
    kCount
};

void CountCall(KernelCall call);

}  // namespace velto_kernel

// Small helpers shared by the kernel suite's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

// Checks a Win32 result the way Wine's tests do: the last error was set to a sentinel before the
// call, so an error the call forgot to set shows up as 0xdeadbeef.
const DWORD kSentinelError = 0xdeadbeef;

inline ::testing::AssertionResult FailedWith(HANDLE handle, DWORD expectedError) {
    DWORD error = GetLastError();
    if (handle != nullptr) return ::testing::AssertionFailure() << "got a handle, expected failure " << expectedError;
    if (error != expectedError)
        return ::testing::AssertionFailure() << "last error " << error << ", expected " << expectedError;
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SucceededWith(HANDLE handle, DWORD expectedError) {
    DWORD error = GetLastError();
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return ::testing::AssertionFailure() << "no handle, last error " << error;
    if (error != expectedError)
        return ::testing::AssertionFailure() << "last error " << error << ", expected " << expectedError;
    return ::testing::AssertionSuccess();
}

inline HANDLE CreateMapping(const std::string& name, DWORD size) {
    return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
}

// A view's size as VirtualQuery reports it (0 if it fails).
inline SIZE_T ViewSize(const void* view) {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(view, &info, sizeof info) == sizeof info ? info.RegionSize : 0;
}

inline bool AllZero(const void* bytes, size_t count) {
    const unsigned char* byte = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i)
        if (byte[i] != 0) return false;
    return true;
}

// How the conformance program prints: one line per call, "<area> <case>: <result> error=<code>",
// where the error is the thread's last error after the call, or "-" when the call left the
// sentinel that was set before it untouched. Everything that differs between machines (handle
// values, paths, addresses) is reduced to what the system relies on before it is printed.
#pragma once

#include <cstdio>
#include <string>

#include "platform/win32.h"

namespace conformance {

const DWORD kSentinel = 0xDEADBEEF;

// Call before each call under test.
inline void ArmLastError() { SetLastError(kSentinel); }

inline std::string LastErrorText() {
    const DWORD error = GetLastError();
    return error == kSentinel ? std::string("-") : std::to_string(error);
}

inline void Print(const std::string& area, const std::string& label, const std::string& result) {
    std::printf("%s %s: %s\n", area.c_str(), label.c_str(), result.c_str());
    std::fflush(stdout);
}

// A result and the last error, read at once after the call.
inline void PrintWithError(const std::string& area, const std::string& label, const std::string& result) {
    Print(area, label, result + " error=" + LastErrorText());
}

inline std::string HandleText(const void* handle) { return handle == nullptr ? "null" : "handle"; }
inline std::string BoolText(BOOL value) { return value ? "TRUE" : "FALSE"; }
inline std::string Number(unsigned long long value) { return std::to_string(value); }

inline std::string Hex(unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", value);
    return text;
}

}  // namespace conformance

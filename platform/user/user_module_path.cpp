// The process's own executable and working directory, with the Windows buffer rules.
#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/win32.h"

namespace {

const size_t kLongestLinuxPath = 4096;

}  // namespace

extern "C" {

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    // Only the executable is a module here; no library asks for its own path.
    if (hModule != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (lpFilename == nullptr && nSize != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char path[kLongestLinuxPath + 1];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Cut to the buffer, still terminated, and say so: the result is then nSize.
    if (static_cast<size_t>(length) >= nSize) {
        memcpy(lpFilename, path, nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    memcpy(lpFilename, path, static_cast<size_t>(length));
    lpFilename[length] = '\0';
    SetLastError(ERROR_SUCCESS);  // as Windows does: a stale code must not read as this call's
    return static_cast<DWORD>(length);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::vector<char> path(kLongestLinuxPath + 1);
    while (getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE || path.size() > (1u << 20)) {
            SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
            return 0;
        }
        path.resize(path.size() * 2);
    }
    const size_t length = strlen(path.data());
    // Too small: the size needed, terminator included, and the buffer untouched.
    if (lpBuffer == nullptr || length >= nBufferLength) return static_cast<DWORD>(length + 1);
    memcpy(lpBuffer, path.data(), length + 1);
    return static_cast<DWORD>(length);
}

}  // extern "C"

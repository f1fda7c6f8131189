// veltoDirectX: the named mutex that guards a sender's shared texture across processes.
#include <cstdio>

#include "directx/velto_directx.h"

// A sender and its receivers take turns on a shared texture through a mutex named after the
// sender. OpenAccessMutex creates or joins it, CheckAccess takes it within a bounded wait,
// ReleaseAccess gives it back, and DiscardAccessMutex closes the handle.
bool veltoDirectX::OpenAccessMutex(const char* senderName, HANDLE& mutex) {
    mutex = nullptr;
    if (senderName == nullptr) return false;
    char mutexName[300];
    // The suffix takes 17 characters and the terminator one, so a sender name of 282 characters
    // still fits the 300 bytes and one of 283 is refused.
    const int length = std::snprintf(mutexName, sizeof(mutexName), "%s_VeltoAccessMutex", senderName);
    // A cut name would be another sender's mutex.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(mutexName)) return false;
    mutex = CreateMutexA(nullptr, FALSE, mutexName);
    if (mutex == nullptr) return false;
    if (GetLastError() == ERROR_INVALID_HANDLE) {
        std::printf("access mutex [%s] invalid handle\n", mutexName);
        std::fflush(stdout);
    }
    return true;
}

bool veltoDirectX::CheckAccess(HANDLE mutex) {
    if (!accessLockEnabled || mutex == nullptr) return true;
    const DWORD waited = WaitForSingleObject(mutex, ACCESS_WAIT_MS);
    const char* line = nullptr;
    switch (waited) {
    case WAIT_OBJECT_0:
        return true;
    case WAIT_ABANDONED:
        line = "CheckAccess : WAIT_ABANDONED\n";
        break;
    case WAIT_TIMEOUT:
        line = "CheckAccess : WAIT_TIMEOUT\n";
        break;
    case WAIT_FAILED:
        line = "CheckAccess : WAIT_FAILED\n";
        break;
    default:
        line = "CheckAccess : unknown error\n";
        break;
    }
    std::printf("%s", line);
    std::fflush(stdout);
    return false;
}

// accessLockEnabled must not change between CheckAccess and this call, or a mutex taken there
// would stay held.
void veltoDirectX::ReleaseAccess(HANDLE mutex) {
    if (accessLockEnabled && mutex != nullptr) ReleaseMutex(mutex);
}

void veltoDirectX::DiscardAccessMutex(HANDLE& mutex) {
    if (mutex != nullptr) CloseHandle(mutex);
    mutex = nullptr;
}

// The 280-byte description record every sender publishes in the block named after it.
#pragma once

#include "platform/win32.h"

struct SenderInfo {
    DWORD shareHandle;  // low 32 bits of the share handle; readers sign-extend
    DWORD width;
    DWORD height;
    DWORD format;
    DWORD reserved0;
    char hostPath[256];
    DWORD reserved1;
};

static_assert(sizeof(SenderInfo) == 280, "SenderInfo is a machine-wide format of 280 bytes");

// The stored 32 bits widened to a handle the way every reader must do it.
inline HANDLE WidenShareHandle(DWORD stored) {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(static_cast<LONG>(stored)));
}

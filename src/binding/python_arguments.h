// Checks on the arguments that Python hands to the wrappers, before the controller sees them.
#pragma once

#include <cstring>

#include "controller/velto.h"

// A sender name from Python: not None, and short enough for the controller's 256-byte buffers.
inline bool FitsNameBuffer(const char* name) {
    return name != nullptr && strnlen(name, VELTO_NAME_BYTES) < VELTO_NAME_BYTES;
}

// Copies a checked name into a wrapper's own buffer, which the controller may write back into.
inline void CopyNameBuffer(char (&buffer)[VELTO_NAME_BYTES], const char* name) {
    std::memset(buffer, 0, sizeof(buffer));
    std::memcpy(buffer, name, strnlen(name, VELTO_NAME_BYTES - 1));
}

// What a sender name must be to fit the registry's 256-byte name slots and blocks.
#pragma once

#include <cstddef>
#include <cstring>

#define VELTO_MAX_NAME_LENGTH 255
#define VELTO_SENDER_NAMES_BLOCK "VeltoSenderNames"
#define VELTO_ACTIVE_NAME_BLOCK "ActiveSenderName"
#define VELTO_ACTIVE_NAME_BYTES 256

// The length of a name that fits a slot with its zero byte: 1 to 255; 0 for a null, empty or
// longer name.
inline size_t FittingNameLength(const char* name) {
    if (name == nullptr) return 0;
    const size_t length = strnlen(name, VELTO_MAX_NAME_LENGTH + 1);
    return length > VELTO_MAX_NAME_LENGTH ? 0 : length;
}

// A sender of one of these names would open the registry's own block as its description and
// write a record over the list or the active name.
inline bool IsRegistryBlockName(const char* name) {
    return std::strcmp(name, VELTO_SENDER_NAMES_BLOCK) == 0 || std::strcmp(name, VELTO_ACTIVE_NAME_BLOCK) == 0;
}

inline bool IsUsableSenderName(const char* name) { return FittingNameLength(name) != 0 && !IsRegistryBlockName(name); }

#define VELTO_NAME_BUFFER_BYTES (VELTO_MAX_NAME_LENGTH + 1)

// A name from a caller that fits a 256-byte name buffer with its zero byte (the empty name fits).
inline bool FitsNameBuffer(const char* name) {
    return name != nullptr && strnlen(name, VELTO_NAME_BUFFER_BYTES) < VELTO_NAME_BUFFER_BYTES;
}

// Bounded copy into a 256-byte name buffer, which ends zero-filled after the name; a null source
// gives the empty name, and source and destination may be the same buffer.
inline void CopyNameBuffer(char* destination, const char* source) {
    const size_t length = source == nullptr ? 0 : strnlen(source, VELTO_MAX_NAME_LENGTH);
    if (length != 0) std::memmove(destination, source, length);
    std::memset(destination + length, 0, VELTO_NAME_BUFFER_BYTES - length);
}

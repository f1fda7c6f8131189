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

// Sections for the shared textures of the stand-in's Direct3D. They work like paging-file
// mappings, but live in a namespace of their own, so no name given to CreateFileMappingA or
// CreateMutexA (a sender's name, say) can reach a texture's bytes.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace velto_kernel {

// Creates, or opens when it exists, the texture section of that name, read-write, with the last
// error CreateFileMappingA would set. The handle works with MapViewOfFile, VirtualQuery,
// UnmapViewOfFile and CloseHandle.
HANDLE CreateTextureSection(const char* name, uint64_t size);

// Opens an existing texture section; null with ERROR_FILE_NOT_FOUND when no live one has the name.
HANDLE OpenTextureSection(const char* name);

}  // namespace velto_kernel

// CPU access to the pixels of a software Direct3D texture or surface, for the other stand-in
// areas (the GL interop) that must move pixels in and out of it without a Direct3D call.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/d3d.h"

// How the pixels of a texture are laid out, whichever API made or opened it.
enum D3DStorageLayout {
    D3D_STORAGE_UNKNOWN = 0,
    D3D_STORAGE_BGRA8,       // DXGI 87 and 88, Direct3D 9 21 and 22
    D3D_STORAGE_BGRA8_SRGB,  // DXGI 91
    D3D_STORAGE_RGBA8,       // DXGI 28
    D3D_STORAGE_RGBA8_SRGB,  // DXGI 29
    D3D_STORAGE_RGB10A2,     // DXGI 24
    D3D_STORAGE_RGBA16F,     // DXGI 10
    D3D_STORAGE_RGBA32F,     // DXGI 2
};

struct D3DSharedStorage {
    unsigned char* pixels;  // row 0 first, rows rowPitch bytes apart
    UINT width;
    UINT height;
    UINT rowPitch;  // a multiple of 256
    UINT format;    // format code in the numbering of the API of the object reached
    UINT bytesPerPixel;
    D3DStorageLayout layout;
    bool shared;  // lives in a named kernel object that other processes can open
    // Moves on every write of the pixels, in every process that holds the texture; a writer that
    // is not a Direct3D call (the GL interop) bumps it itself.
    std::atomic<uint64_t>* version;
    // A GPU-resident texture (pixels is null) lives in memory that GL imports from a descriptor.
    bool resident;
    int memoryFd;  // the texture's own: importers duplicate it
    uint64_t memoryBytes;
    bool dedicatedMemory;
    unsigned char deviceUuid[16];
    unsigned char driverUuid[16];
};

// Fills `storage` for the IUnknown-derived pointer of a Direct3D 11 texture, a Direct3D 9 texture
// or a Direct3D 9 surface made by the stand-in. False (storage untouched) for anything else. The
// pointers stay valid while the caller holds a reference to the object.
bool ReachD3DSharedStorage(void* object, D3DSharedStorage& storage);

// The pixels of a texture in the bytes of its format, rows `pitch` bytes apart, copied through
// Vulkan for a GPU-resident one. Writing is for GPU-resident textures only (others are written
// through `pixels`) and does not move the version: the caller does, as for a write through
// `pixels`. False when the object is none of ours or the copy failed.
bool ReadD3DSharedStorageRows(void* object, unsigned char* destination, size_t pitch);
bool WriteD3DSharedStorageRows(void* object, const unsigned char* source, size_t pitch);

// Marks the pixels as written.
inline void BumpD3DSharedStorageVersion(const D3DSharedStorage& storage) {
    storage.version->fetch_add(1, std::memory_order_acq_rel);
}

// The CPU-backed half of the WGL_NV_DX_interop stand-in: moving a software Direct3D texture's
// pixels into its registered GL texture and back, in one pass over the pixels per direction.
//
// Direct3D memory is BGRA for the usual sharing formats, while GL uploads and reads RGBA far
// faster than BGRA on software rasterisers. Such images travel through GL as RGBA in bands of
// rows small enough to stay in the cache, the channels swapped with SIMD between the band and
// the Direct3D memory; images GL can take as they are go straight between GL and that memory.
#pragma once

#include "platform/gl.h"

#include <cstddef>
#include <vector>

#include "d3d/d3d_shared_storage.h"

// How the pixels of one Direct3D layout travel through GL.
struct PixelLayout {
    GLenum internalFormat;
    GLenum format;
    GLenum type;
    unsigned int bytesPerPixel;
    bool swapRedBlue;
};

// False for a layout GL cannot show.
bool LayoutOf(const D3DSharedStorage& storage, PixelLayout& layout);

// Everything a transfer needs besides the storage: the registered texture, how it is laid out,
// and the one band of rows a swapping transfer passes through (made on first use).
struct PixelTransfer {
    GLuint texture = 0;
    PixelLayout layout = {};
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<unsigned char> band;
};

// GL storage of the transfer's size for its texture; false when GL did not make it.
bool AllocateTransferTexture(PixelTransfer& transfer);
// Binds the texture, as long as it still is the one registered (a texture the caller deleted or
// gave new storage of another size must not be copied); puts the caller's 2D texture binding back
// before returning.
bool TransferTextureIsIntact(const PixelTransfer& transfer);
// Direct3D pixels into the GL texture; false when the texture is no longer the registered one.
bool UploadStoragePixels(PixelTransfer& transfer, const D3DSharedStorage& storage);
// The GL texture into the Direct3D pixels; false when the texture is no longer the registered one.
bool ReadBackStoragePixels(PixelTransfer& transfer, const D3DSharedStorage& storage);

// Exchanges bytes 0 and 2 of every 4-byte pixel (BGRA <-> RGBA, the same both ways); `streamed`
// stores past the caches, for a destination no one in this process reads next.
void SwapRedBlue(const unsigned char* source, unsigned char* destination, size_t pixels, bool streamed);

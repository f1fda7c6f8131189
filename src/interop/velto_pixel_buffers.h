// The pixel-buffer transfers for images whose rows lie rowPitch bytes apart (a mapped staging
// texture or a locked surface may pad its rows), and the test that decides whether the CPU-copy
// and memory-share transfers take the buffered path.
#pragma once

#include "interop/velto_interop.h"
#include "interop/velto_pixel_formats.h"

// Buffering is asked for and this context has the buffer-object entry points; without them the
// transfers take the unbuffered path rather than call an absent entry point.
bool UsesPixelBuffers(const veltoInterop& engine);

// A row pitch that GL can address: whole pixels, at least one row of width pixels.
bool IsUsableRowPitch(unsigned int width, size_t rowPitch, unsigned int bytesPerPixel = 4);

// Each call hands over the image of the call before whenever the buffer holding it has this call's
// layout (size, pitch, format); otherwise (the first call, or the first after a change of size or
// format) it transfers this call's image at once, so no call delivers an old layout or nothing.
// `layout` is how GL moves the pixels; swapRedBlue exchanges red and blue in the CPU copy between
// the caller's memory and the buffer (8-bit BGRA memory moved as RGBA).
bool UploadRowsThroughPBO(veltoInterop& engine, GLuint textureID, GLuint textureTarget, unsigned int width,
                          unsigned int height, const unsigned char* source, size_t rowPitch, const PixelLayout& layout,
                          bool invert, bool swapRedBlue);
bool ReadbackRowsThroughPBO(veltoInterop& engine, GLuint textureID, GLuint textureTarget, unsigned int width,
                            unsigned int height, unsigned char* destination, size_t rowPitch, const PixelLayout& layout,
                            bool invert, GLuint hostFBO, bool swapRedBlue);

// Lays client rows out for one pack or unpack call: rowPitch bytes apart, no skipped rows or
// pixels, 4-byte alignment, and puts the caller's values back afterwards. A row length, skip or
// 8-byte alignment that the caller left set would otherwise move the rows, even past the end of
// the memory being read or written.
class ScopedPixelRows {
public:
    ScopedPixelRows(bool pack, unsigned int width, size_t rowPitch, unsigned int bytesPerPixel = 4);
    ~ScopedPixelRows();
    ScopedPixelRows(const ScopedPixelRows&) = delete;
    ScopedPixelRows& operator=(const ScopedPixelRows&) = delete;

private:
    static const int kStores = 4;
    GLenum names_[kStores] = {};
    GLint previous_[kStores] = {};
    bool changed_[kStores] = {};
};

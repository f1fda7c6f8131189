// The pixel-buffer transfers for images whose rows lie rowPitch bytes apart (a mapped staging
// texture or a locked surface may pad its rows), and the test that decides whether the CPU-copy
// and memory-share transfers take the buffered path.
#pragma once

#include "interop/velto_interop.h"

// Buffering is asked for and this context has the buffer-object entry points; without them the
// transfers take the unbuffered path rather than call an absent entry point.
bool UsesPixelBuffers(const veltoInterop& engine);

// A row pitch that GL can address: whole pixels, at least one row of width pixels.
bool IsUsableRowPitch(unsigned int width, size_t rowPitch);

bool UploadRowsThroughPBO(veltoInterop& engine, GLuint textureID, GLuint textureTarget, unsigned int width,
                          unsigned int height, const unsigned char* source, size_t rowPitch, GLenum glFormat,
                          bool invert);
bool ReadbackRowsThroughPBO(veltoInterop& engine, GLuint textureID, GLuint textureTarget, unsigned int width,
                            unsigned int height, unsigned char* destination, size_t rowPitch, GLenum glFormat,
                            bool invert, GLuint hostFBO);

// Lays client rows out for one pack or unpack call: rowPitch bytes apart, no skipped rows or
// pixels, 4-byte alignment, and puts the caller's values back afterwards. A row length, skip or
// 8-byte alignment that the caller left set would otherwise move the rows, even past the end of
// the memory being read or written.
class ScopedPixelRows {
public:
    ScopedPixelRows(bool pack, unsigned int width, size_t rowPitch);
    ~ScopedPixelRows();
    ScopedPixelRows(const ScopedPixelRows&) = delete;
    ScopedPixelRows& operator=(const ScopedPixelRows&) = delete;

private:
    static const int kStores = 4;
    GLenum names_[kStores] = {};
    GLint previous_[kStores] = {};
    bool changed_[kStores] = {};
};

// Empties the GL error queue; bounded, since a lost context may never stop reporting.
void DiscardGLErrors();

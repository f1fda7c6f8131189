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

// Sets GL_PACK_ROW_LENGTH or GL_UNPACK_ROW_LENGTH for one call when rows are padded, and puts the
// caller's value back afterwards; rows without padding leave the GL state alone.
class ScopedRowLength {
public:
    ScopedRowLength(GLenum parameter, unsigned int width, size_t rowPitch);
    ~ScopedRowLength();
    ScopedRowLength(const ScopedRowLength&) = delete;
    ScopedRowLength& operator=(const ScopedRowLength&) = delete;

private:
    GLenum parameter_;
    GLint previous_ = 0;
    bool changed_ = false;
};

// Empties the GL error queue; bounded, since a lost context may never stop reporting.
void DiscardGLErrors();

// The two pixel buffers the buffered transfers alternate between, with what each holds: the
// names, which one the last call filled, each one's image and the size of its data store change
// only together.
#pragma once

#include <cstddef>

#include "platform/gl.h"

// The image one pixel buffer holds: its size, row pitch and client format and type (all 0: none).
struct PixelBufferContent {
    unsigned int width;
    unsigned int height;
    size_t rowPitch;
    GLenum format;
    GLenum type;
};

struct PixelBufferPair {
    GLuint names[2] = {0, 0};
    int current = 0;
    int next = 0;
    // What each buffer holds, so a buffer filled before a change of size or format is never taken
    // for this frame (nor read past its end).
    PixelBufferContent content[2] = {};
    // Bytes of each buffer's data store: a store is made once per size and then reused.
    size_t storeBytes[2] = {0, 0};

    bool Made() const { return names[0] != 0; }
    // Makes both buffers, empty, unless they are made already.
    void MakeOnce();
    // The buffer filled last becomes the one to be consumed next.
    void Advance();
    // Deletes both buffers (which needs the GL context they were made in).
    void Delete();
};

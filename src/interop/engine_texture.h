// A texture the engine makes for its own transfers, with the size and internal format it was
// made with, so that it is made anew exactly when a transfer needs another.
#pragma once

#include "platform/gl.h"

struct EngineTexture {
    GLuint name = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    GLenum format = 0;

    // Made at this size and internal format (clamped to its edges, linear filter) unless it is
    // already; the texture it replaces is deleted. Needs the GL context of the transfers.
    void Ensure(unsigned int newWidth, unsigned int newHeight, GLenum internalFormat);
    // Deletes it, if made, and forgets its size and format.
    void Delete();
};

/*
 * Caches one GL texture by size and internal format: Ensure compares a request with the recorded
 * values, and Delete zeroes them, so the next Ensure makes a new texture.
 */
#include "interop/engine_texture.h"

void EngineTexture::Ensure(unsigned int newWidth, unsigned int newHeight, GLenum internalFormat) {
    if (name != 0 && width == newWidth && height == newHeight && format == internalFormat) return;
    if (name != 0) glDeleteTextures(1, &name);
    name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // The null pointer only allocates storage; the contents stay undefined until a transfer writes
    // them.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(newWidth),
                 static_cast<GLsizei>(newHeight), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Leaves 0 bound, not the caller's earlier texture; the early return above leaves the binding
    // untouched.
    glBindTexture(GL_TEXTURE_2D, 0);
    width = newWidth;
    height = newHeight;
    format = internalFormat;
}

void EngineTexture::Delete() {
    if (name != 0) glDeleteTextures(1, &name);
    name = 0;
    width = height = 0;
    format = 0;
}

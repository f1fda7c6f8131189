/*
 * Keeps one GL texture that is reallocated only when its size changes and refilled whole by each
 * upload, so Fit must come before Upload.
 */
#include "pixel_texture.h"

#include "gl_state_guard.h"

void PixelTexture::Fit(unsigned int width, unsigned int height) {
    if (name_ != 0 && width == width_ && height == height_) return;
    if (name_ == 0) glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    // The default minifying filter needs mipmaps, and only level 0 is allocated here.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    width_ = width;
    height_ = height;
}

void PixelTexture::Upload(const void* pixels) {
    // With a pixel unpack buffer bound, GL would read the pointer as an offset into it.
    GlStateGuard::UsePlainPixelTransfers();
    glBindTexture(GL_TEXTURE_2D, name_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA,
                    GL_UNSIGNED_BYTE, pixels);
}

void PixelTexture::Delete() {
    if (name_ != 0) glDeleteTextures(1, &name_);
    name_ = 0;
    width_ = height_ = 0;
}

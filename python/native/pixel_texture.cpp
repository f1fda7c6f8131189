/*
 * Keeps one RGBA8 texture that is reallocated only when its size changes and otherwise overwritten
 * in place. Fit has to run before an upload, because the uploads take their size from it.
 */
#include "pixel_texture.h"

#include <cstring>

#include "gl_state_guard.h"

void PixelTexture::Fit(unsigned int width, unsigned int height) {
    if (name_ != 0 && width == width_ && height == height_) return;
    if (name_ == 0) glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    // The default minifying filter expects mipmaps, and with level 0 alone the texture would be
    // incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    width_ = width;
    height_ = height;
}

void PixelTexture::Upload(const void* pixels) {
    GlStateGuard::UsePlainPixelTransfers();
    glBindTexture(GL_TEXTURE_2D, name_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA,
                    GL_UNSIGNED_BYTE, pixels);
}

void PixelTexture::UploadPicture(const unsigned char* topRowFirst) {
    // A copy of the rows in reverse costs less than a flipped blit, which software GL draws row by row.
    const size_t rowBytes = static_cast<size_t>(width_) * 4;
    rows_.resize(bytes());
    // With a height of 3, row 0 lands in row 2, row 1 stays and row 2 lands in row 0.
    for (unsigned int row = 0; row < height_; ++row)
        std::memcpy(rows_.data() + (height_ - 1 - row) * rowBytes, topRowFirst + row * rowBytes, rowBytes);
    Upload(rows_.data());
}

void PixelTexture::Delete() {
    if (name_ != 0) glDeleteTextures(1, &name_);
    // A zero name makes the next Fit generate a new texture, even for the same size.
    name_ = 0;
    width_ = height_ = 0;
    rows_.clear();
    rows_.shrink_to_fit();
}

// An RGBA8 texture the package owns, for frames that come from NumPy arrays.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/gl.h"

class PixelTexture {
public:
    PixelTexture() = default;
    PixelTexture(const PixelTexture&) = delete;
    PixelTexture& operator=(const PixelTexture&) = delete;

    // Makes the texture width x height (contents undefined after a size change); needs its context.
    void Fit(unsigned int width, unsigned int height);
    // Rows of width * 4 bytes, GL row 0 first.
    void Upload(const void* pixels);
    // A picture's rows, the top one first: the texture then holds it upright as GL holds pictures.
    void UploadPicture(const unsigned char* topRowFirst);
    // Deletes the texture; its context must be current (or none, when that context is gone).
    void Delete();

    GLuint name() const { return name_; }
    unsigned int width() const { return width_; }
    unsigned int height() const { return height_; }
    std::size_t bytes() const { return static_cast<std::size_t>(width_) * height_ * 4; }

private:
    GLuint name_ = 0;
    unsigned int width_ = 0;
    unsigned int height_ = 0;
    std::vector<unsigned char> rows_;  // a picture's rows in GL's order, for UploadPicture
};

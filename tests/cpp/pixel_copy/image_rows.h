// Row-order helpers for tests that compare RGBA images as GL stores them (row 0 first).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/gl.h"

// The image with its rows in reverse order.
inline std::vector<uint8_t> Flipped(const std::vector<uint8_t>& image, int width, int height) {
    std::vector<uint8_t> flipped(image.size());
    size_t row = size_t(width) * 4;
    for (int y = 0; y < height; ++y)
        std::copy(image.begin() + y * row, image.begin() + (y + 1) * row, flipped.begin() + (height - 1 - y) * row);
    return flipped;
}

// Replaces the whole level 0 of a 2D RGBA texture.
inline void Upload(GLuint texture, int width, int height, const std::vector<uint8_t>& pixels) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Frames whose every pixel carries the frame's number (red and green) and its own position
// (blue), so that a receiver can tell a whole frame from one mixed of two writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gl.h"

inline uint8_t PositionByte(size_t pixel) { return static_cast<uint8_t>(pixel * 31 + 7); }

inline std::vector<uint8_t> NumberedFrame(unsigned width, unsigned height, uint64_t number) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t pixel = 0; pixel < static_cast<size_t>(width) * height; ++pixel) {
        pixels[pixel * 4 + 0] = static_cast<uint8_t>(number & 0xff);
        pixels[pixel * 4 + 1] = static_cast<uint8_t>((number >> 8) & 0xff);
        pixels[pixel * 4 + 2] = PositionByte(pixel);
        pixels[pixel * 4 + 3] = 255;
    }
    return pixels;
}

// The number (modulo 65536) of a whole numbered frame of tightly packed rows; -1 when the
// pixels do not all carry one number in their places.
inline long WholeFrameNumber(const uint8_t* pixels, unsigned width, unsigned height) {
    const size_t count = static_cast<size_t>(width) * height;
    if (count == 0) return -1;
    const uint8_t low = pixels[0];
    const uint8_t high = pixels[1];
    for (size_t pixel = 0; pixel < count; ++pixel) {
        const uint8_t* p = pixels + pixel * 4;
        if (p[0] != low || p[1] != high || p[2] != PositionByte(pixel) || p[3] != 255) return -1;
    }
    return static_cast<long>(low) | (static_cast<long>(high) << 8);
}

// Replaces the whole level 0 of a 2D RGBA texture with a numbered frame.
inline void UploadNumberedFrame(GLuint texture, unsigned width, unsigned height, uint64_t number) {
    const std::vector<uint8_t> pixels = NumberedFrame(width, height, number);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                    GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

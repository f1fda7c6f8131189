// The texture formats a Direct3D 11 sender accepts, as the receiver suites fill and read them:
// the GL textures on either side and distinct texels of each format.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gl.h"

struct TextureFormat {
    DWORD code;
    GLenum internalFormat;  // of the GL textures on either side
    GLenum format;          // client format and type whose bytes are the texel
    GLenum type;
    unsigned bytesPerPixel;
};

inline const TextureFormat kFormats[] = {
    {87, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {28, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {91, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {29, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {24, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4},
    {10, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8},
    {2, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16},
};

// Distinct texels of every format: any bytes for the 8- and 10-bit formats, finite normal values
// for the float formats (so no value could pass by being flushed or canonicalised).
inline std::vector<uint8_t> MakeTexels(const TextureFormat& f, int width, int height, unsigned seed) {
    const size_t count = static_cast<size_t>(width) * height * f.bytesPerPixel;
    std::vector<uint8_t> bytes(count);
    unsigned state = seed * 2654435761u + 12345u;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    if (f.type == GL_HALF_FLOAT) {
        for (size_t i = 0; i < count; i += 2) {
            const unsigned r = next() >> 8;
            const uint16_t half =
                static_cast<uint16_t>(((r & 1) << 15) | ((1 + (r >> 1) % 29) << 10) | ((r >> 6) & 0x3FF));
            std::memcpy(&bytes[i], &half, 2);
        }
    } else if (f.type == GL_FLOAT) {
        for (size_t i = 0; i < count; i += 4) {
            const float value = static_cast<float>(static_cast<int>(next() >> 9) - (1 << 22)) / 1024.0f + 0.5f;
            std::memcpy(&bytes[i], &value, 4);
        }
    } else {
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(next() >> 24);
    }
    return bytes;
}

inline GLuint CreateTexture(const TextureFormat& f, int width, int height, const std::vector<uint8_t>& texels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, f.internalFormat, width, height, 0, f.format, f.type, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

inline void Fill(GLuint texture, const TextureFormat& f, int width, int height, const std::vector<uint8_t>& texels) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, f.format, f.type, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

inline std::vector<uint8_t> ReadTexels(GLuint texture, const TextureFormat& f, int width, int height) {
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * f.bytesPerPixel);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, f.format, f.type, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

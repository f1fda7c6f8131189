// Unbuffered pixel transfers between a texture and client memory whose rows lie rowPitch bytes
// apart, shared by the CPU-copy and memory-share transfers.
#pragma once

#include <cstddef>

#include "interop/velto_interop.h"
#include "interop/velto_pixel_formats.h"

// Reads a texture's pixels in the given layout through the engine framebuffer; hostFBO is bound
// again afterwards. False when the framebuffer was incomplete (its status is printed) and nothing
// was read.
bool ReadTexturePixels(veltoInterop& engine, GLuint textureID, GLuint textureTarget, unsigned int width,
                       unsigned int height, unsigned char* destination, size_t rowPitch, const PixelLayout& layout,
                       GLuint hostFBO);

// Uploads pixels in the given layout into a texture.
void UploadTexturePixels(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                         const unsigned char* source, size_t rowPitch, const PixelLayout& layout);

// How the pixels of each texture format a sender may choose travel between OpenGL and CPU memory
// (a staging texture, a system-memory surface or a pixel block), byte for byte.
#pragma once

#include "platform/gl.h"
#include "platform/win32.h"

struct PixelLayout {
    GLenum format;  // client format of glReadPixels / glTexSubImage2D
    GLenum type;    // client type
    unsigned int bytesPerPixel;
    GLenum localFormat;  // internal format of an engine texture that holds such pixels exactly
};

// Direct3D 11 formats (DXGI numbering); false for a code no CPU transfer can carry.
bool PixelLayoutOfDXGI(DWORD dxgiFormat, PixelLayout& layout);
// Direct3D 9 formats; false likewise.
bool PixelLayoutOfD3D9(DWORD d3d9Format, PixelLayout& layout);

// The layouts of the 8-bit formats by name: BGRA (Direct3D's 87 and 21) and RGBA (the pixel block).
PixelLayout Bgra8Layout();
PixelLayout Rgba8Layout();

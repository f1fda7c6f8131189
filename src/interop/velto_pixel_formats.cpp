// One table of the formats a Direct3D 11 sender accepts, with the GL client format and type whose
// bytes are exactly the Direct3D texel (DXGI names its channels from the lowest bit up).
#include "interop/velto_pixel_formats.h"

#include "platform/d3d.h"

namespace {

struct FormatRow {
    DWORD dxgi;
    PixelLayout layout;
};

const FormatRow kFormats[] = {
    {DXGI_FORMAT_B8G8R8A8_UNORM, {GL_BGRA, GL_UNSIGNED_BYTE, 4, GL_RGBA}},
    {DXGI_FORMAT_B8G8R8X8_UNORM, {GL_BGRA, GL_UNSIGNED_BYTE, 4, GL_RGBA}},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, {GL_BGRA, GL_UNSIGNED_BYTE, 4, GL_SRGB8_ALPHA8}},
    {DXGI_FORMAT_R8G8B8A8_UNORM, {GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGBA}},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, {GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_SRGB8_ALPHA8}},
    {DXGI_FORMAT_R10G10B10A2_UNORM, {GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, GL_RGB10_A2}},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, {GL_RGBA, GL_HALF_FLOAT, 8, GL_RGBA16F}},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, {GL_RGBA, GL_FLOAT, 16, GL_RGBA32F}},
};

}  // namespace

bool PixelLayoutOfDXGI(DWORD dxgiFormat, PixelLayout& layout) {
    for (const FormatRow& row : kFormats) {
        if (row.dxgi != dxgiFormat) continue;
        layout = row.layout;
        return true;
    }
    return false;
}

bool PixelLayoutOfD3D9(DWORD d3d9Format, PixelLayout& layout) {
    if (d3d9Format != D3DFMT_A8R8G8B8 && d3d9Format != D3DFMT_X8R8G8B8) return false;
    layout = Bgra8Layout();
    return true;
}

PixelLayout Bgra8Layout() { return {GL_BGRA, GL_UNSIGNED_BYTE, 4, GL_RGBA}; }

PixelLayout Rgba8Layout() { return {GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGBA}; }

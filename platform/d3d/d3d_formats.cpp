// One table of formats: a Direct3D 9 format is the same memory layout as its DXGI twin, so a
// texture made through one API opens through the other.
#include "d3d/d3d_formats.h"

namespace d3d {
namespace {

const FormatInfo kFormats[] = {
    {DXGI_FORMAT_B8G8R8A8_UNORM, D3DFMT_A8R8G8B8, D3D_STORAGE_BGRA8, 4},
    {DXGI_FORMAT_B8G8R8X8_UNORM, D3DFMT_X8R8G8B8, D3D_STORAGE_BGRA8, 4},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, D3DFMT_UNKNOWN, D3D_STORAGE_BGRA8_SRGB, 4},
    {DXGI_FORMAT_R8G8B8A8_UNORM, D3DFMT_UNKNOWN, D3D_STORAGE_RGBA8, 4},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, D3DFMT_UNKNOWN, D3D_STORAGE_RGBA8_SRGB, 4},
    {DXGI_FORMAT_R10G10B10A2_UNORM, D3DFMT_UNKNOWN, D3D_STORAGE_RGB10A2, 4},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, D3DFMT_UNKNOWN, D3D_STORAGE_RGBA16F, 8},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, D3DFMT_UNKNOWN, D3D_STORAGE_RGBA32F, 16},
};

}  // namespace

bool FormatFromDxgi(UINT code, FormatInfo& info) {
    for (const FormatInfo& candidate : kFormats) {
        if (static_cast<UINT>(candidate.dxgi) != code) continue;
        info = candidate;
        return true;
    }
    return false;
}

bool FormatFromD3d9(D3DFORMAT format, FormatInfo& info) {
    if (format == D3DFMT_UNKNOWN) return false;
    for (const FormatInfo& candidate : kFormats) {
        if (candidate.d3d9 != format) continue;
        info = candidate;
        return true;
    }
    return false;
}

}  // namespace d3d

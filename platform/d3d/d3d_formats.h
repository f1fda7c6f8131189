// The pixel formats of the software device, in both numberings.
#pragma once

#include "d3d/d3d_shared_storage.h"
#include "platform/d3d.h"

namespace d3d {

struct FormatInfo {
    DXGI_FORMAT dxgi;  // the Direct3D 11 code; Direct3D 9 formats map to their DXGI twin
    D3DFORMAT d3d9;    // D3DFMT_UNKNOWN when Direct3D 9 has no code of ours for it
    D3DStorageLayout layout;
    UINT bytesPerPixel;
};

// By the raw code, so a code read from a foreign process's header is refused before it ever
// becomes a DXGI_FORMAT.
bool FormatFromDxgi(UINT code, FormatInfo& info);
bool FormatFromD3d9(D3DFORMAT format, FormatInfo& info);

}  // namespace d3d

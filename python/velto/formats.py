"""Texture format codes as senders publish them: in the numbering of the Direct3D device that made
the texture (DXGI formats for Direct3D 11, D3DFORMAT for Direct3D 9Ex)."""

#: Names of the codes this system meets, as the Direct3D headers spell them.
FORMAT_NAMES = {
    0: "unknown",
    2: "DXGI_FORMAT_R32G32B32A32_FLOAT",
    10: "DXGI_FORMAT_R16G16B16A16_FLOAT",
    21: "D3DFMT_A8R8G8B8",
    22: "D3DFMT_X8R8G8B8",
    24: "DXGI_FORMAT_R10G10B10A2_UNORM",
    28: "DXGI_FORMAT_R8G8B8A8_UNORM",
    29: "DXGI_FORMAT_R8G8B8A8_UNORM_SRGB",
    87: "DXGI_FORMAT_B8G8R8A8_UNORM",
    91: "DXGI_FORMAT_B8G8R8A8_UNORM_SRGB",
}

#: Short names for tables.
FORMAT_SHORT_NAMES = {
    0: "-", 2: "RGBA32F", 10: "RGBA16F", 21: "BGRA8 (D3D9)", 22: "BGRX8 (D3D9)", 24: "RGB10A2", 28: "RGBA8",
    29: "RGBA8 sRGB", 87: "BGRA8", 91: "BGRA8 sRGB",
}


def format_name(code: int) -> str:
    """The readable name of a format code ("DXGI_FORMAT_B8G8R8A8_UNORM" for 87); "format N" for others."""
    return FORMAT_NAMES.get(code, "format %d" % code)


def format_short_name(code: int) -> str:
    return FORMAT_SHORT_NAMES.get(code, str(code))

// Direct3D commands of velto_test_helper: shared textures made or opened through Direct3D 11 or
// 9Ex, their pixels written and read as tightly packed rows in hex, and released. Share handles
// travel as their low 32 bits in hex; the helper widens them by sign extension, as receivers do.
#include <cstdio>
#include <cstring>
#include <vector>

#include "helper/helper_commands.h"
#include "platform/d3d.h"

namespace {

// Lets tests share textures between processes: a create command makes a texture, fills it from hex
// and answers its share handle, and an open command takes such a handle and answers the pixels.
// Pixels pass through a copy the CPU can map, a staging texture in Direct3D 11 or a system-memory
// surface in 9Ex, and are repacked row by row. Devices are made on first use and kept for later
// commands. Textures stay referenced in heldTextures after the answer, so another process can
// still open them until d3d_release drops textures and devices together.
ID3D11Device* device11 = nullptr;
ID3D11DeviceContext* context11 = nullptr;
IDirect3D9Ex* d3d9 = nullptr;
IDirect3DDevice9Ex* device9 = nullptr;
std::vector<IUnknown*> heldTextures;  // every texture made or opened, until d3d_release

// Returns at once after the first success, so a command can simply call it first. WARP renders in
// software and needs no graphics hardware.
bool EnsureDevice11() {
    if (device11 != nullptr) return true;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    return SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                       &device11, nullptr, &context11));
}

bool EnsureDevice9() {
    if (device9 != nullptr) return true;
    if (d3d9 == nullptr && FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d9))) return false;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = 64;
    parameters.BackBufferHeight = 64;
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.Windowed = TRUE;
    return SUCCEEDED(d3d9->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr,
                                          D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &parameters,
                                          nullptr, &device9));
}

std::string HandleText(HANDLE handle) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    return text;
}

// Undoes the cut to 32 bits made by HandleText. Going through int32_t repeats the sign bit: on a
// 64-bit build 0xc0000002 becomes 0xffffffffc0000002, while 0x40000002 keeps its value.
bool ParseHandle(const std::string& word, HANDLE* handle) {
    uint64_t value = 0;
    if (!HelperNumber(word, &value) || value > UINT32_MAX) return false;
    *handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(static_cast<uint32_t>(value))));
    return true;
}

// Reads three consecutive words starting at `first` without checking that they exist, so callers
// must test arguments.size() earlier in the same || chain. On failure the outputs stay unset.
bool ParseSize(const HelperArguments& arguments, size_t first, UINT* width, UINT* height, UINT* format) {
    uint64_t values[3];
    for (size_t i = 0; i < 3; ++i)
        if (!HelperNumber(arguments[first + i], &values[i]) || values[i] > UINT32_MAX) return false;
    *width = static_cast<UINT>(values[0]);
    *height = static_cast<UINT>(values[1]);
    *format = static_cast<UINT>(values[2]);
    return true;
}

// Rows of `rowBytes` from pitched memory, or into it.
std::string PackRows(const unsigned char* pixels, size_t pitch, size_t rowBytes, UINT height) {
    // The pitch is the distance between row starts and may exceed the row itself. With rowBytes 12
    // and pitch 16, row 1 is read from byte 16 and lands at byte 12 of the result, without the 4
    // padding bytes.
    std::string packed;
    for (UINT row = 0; row < height; ++row)
        packed.append(reinterpret_cast<const char*>(pixels + row * pitch), rowBytes);
    return packed;
}

// Reverse of PackRows. It checks nothing, so callers must first make sure that `packed` holds
// rowBytes * height bytes.
void UnpackRows(const std::string& packed, unsigned char* pixels, size_t pitch, size_t rowBytes, UINT height) {
    for (UINT row = 0; row < height; ++row) std::memcpy(pixels + row * pitch, packed.data() + row * rowBytes, rowBytes);
}

// Size, format, mip count and array size are kept, because CopyResource needs them to match.
// Staging textures accept no bind flags, and the sharing flag is dropped because the twin is used
// in this process alone. Returns null on failure; the caller releases the result.
ID3D11Texture2D* CreateStaging11(const D3D11_TEXTURE2D_DESC& shared) {
    D3D11_TEXTURE2D_DESC desc = shared;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    desc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    device11->CreateTexture2D(&desc, nullptr, &staging);
    return staging;
}

// Writes `packed` into a Direct3D 11 texture through a staging twin, as the CPU path does.
bool WriteTexture11(ID3D11Texture2D* texture, const std::string& packed, size_t bytesPerPixel) {
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    const size_t rowBytes = desc.Width * bytesPerPixel;
    // An exact match keeps UnpackRows inside the string: a 2x2 texture at 8 bytes per pixel needs
    // 32 bytes, sent as 64 hex digits.
    if (packed.size() != rowBytes * desc.Height) return false;
    ID3D11Texture2D* staging = CreateStaging11(desc);
    if (staging == nullptr) return false;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    bool written = SUCCEEDED(context11->Map(staging, 0, D3D11_MAP_WRITE, 0, &mapped));
    if (written) {
        UnpackRows(packed, static_cast<unsigned char*>(mapped.pData), mapped.RowPitch, rowBytes, desc.Height);
        context11->Unmap(staging, 0);
        // Must follow Unmap, because the GPU may not copy from a resource that is still mapped.
        context11->CopyResource(texture, staging);
    }
    staging->Release();
    return written;
}

bool ReadTexture11(ID3D11Texture2D* texture, size_t bytesPerPixel, std::string* packed) {
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    ID3D11Texture2D* staging = CreateStaging11(desc);
    if (staging == nullptr) return false;
    context11->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    const bool read = SUCCEEDED(context11->Map(staging, 0, D3D11_MAP_READ, 0, &mapped));
    if (read) {
        *packed = PackRows(static_cast<const unsigned char*>(mapped.pData), mapped.RowPitch, desc.Width * bytesPerPixel,
                           desc.Height);
        context11->Unmap(staging, 0);
    }
    staging->Release();
    return read;
}

size_t BytesPerPixel(UINT dxgiFormat) {
    switch (dxgiFormat) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        return 16;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
        return 8;
    default:
        return 4;
    }
}

// UpdateSurface requires its source in system memory and GetRenderTargetData its destination, both
// in the texture's format. Returns null on failure.
IDirect3DSurface9* CreateSystemSurface9(UINT width, UINT height, D3DFORMAT format) {
    IDirect3DSurface9* surface = nullptr;
    device9->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM, &surface, nullptr);
    return surface;
}

// Goes through UpdateSurface because a render target texture in the default pool cannot be locked
// itself.
bool WriteTexture9(IDirect3DTexture9* texture, UINT width, UINT height, D3DFORMAT format, const std::string& packed) {
    if (packed.size() != static_cast<size_t>(width) * 4 * height) return false;
    IDirect3DSurface9* surface = CreateSystemSurface9(width, height, format);
    IDirect3DSurface9* level = nullptr;
    // `written` runs through the whole chain: after a failed step the later ones are skipped, and
    // the null checks at the end release just what was obtained.
    bool written = surface != nullptr && SUCCEEDED(texture->GetSurfaceLevel(0, &level));
    D3DLOCKED_RECT locked = {};
    written = written && SUCCEEDED(surface->LockRect(&locked, nullptr, 0));
    if (written) {
        UnpackRows(packed, static_cast<unsigned char*>(locked.pBits), locked.Pitch, width * 4, height);
        surface->UnlockRect();
        written = SUCCEEDED(device9->UpdateSurface(surface, nullptr, level, nullptr));
    }
    if (level != nullptr) level->Release();
    if (surface != nullptr) surface->Release();
    return written;
}

// GetRenderTargetData accepts level 0 because CreateShared9 makes its textures as render targets.
// `packed` is written only on success.
bool ReadTexture9(IDirect3DTexture9* texture, UINT width, UINT height, D3DFORMAT format, std::string* packed) {
    IDirect3DSurface9* surface = CreateSystemSurface9(width, height, format);
    IDirect3DSurface9* level = nullptr;
    bool read = surface != nullptr && SUCCEEDED(texture->GetSurfaceLevel(0, &level)) &&
                SUCCEEDED(device9->GetRenderTargetData(level, surface));
    D3DLOCKED_RECT locked = {};
    read = read && SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    if (read) {
        *packed = PackRows(static_cast<const unsigned char*>(locked.pBits), locked.Pitch, width * 4, height);
        surface->UnlockRect();
    }
    if (level != nullptr) level->Release();
    if (surface != nullptr) surface->Release();
    return read;
}

// Creates and opens alike, because CreateTexture uses `handle` both ways: null on entry makes a
// new shared texture and stores its handle there, while an existing share handle opens the texture
// behind it. heldTextures owns the reference, so callers must not release the returned pointer.
IDirect3DTexture9* CreateShared9(UINT width, UINT height, UINT format, HANDLE* handle) {
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device9->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, static_cast<D3DFORMAT>(format),
                                      D3DPOOL_DEFAULT, &texture, handle)))
        return nullptr;
    heldTextures.push_back(texture);
    return texture;
}

}  // namespace

VELTO_HELPER_COMMAND(d3d11_create_shared, "usage: d3d11_create_shared <width> <height> <dxgi format> <hex pixels>") {
    UINT width, height, format;
    std::string packed;
    if (arguments.size() != 4 || !ParseSize(arguments, 0, &width, &height, &format) ||
        !HelperUnhex(arguments[3], &packed))
        return HelperUsage();
    if (!EnsureDevice11()) return HelperError("no device");
    D3D11_TEXTURE2D_DESC desc = {width,
                                 height,
                                 1,
                                 1,
                                 static_cast<DXGI_FORMAT>(format),
                                 {1, 0},
                                 D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
                                 0,
                                 D3D11_RESOURCE_MISC_SHARED};
    ID3D11Texture2D* texture = nullptr;
    const HRESULT created = device11->CreateTexture2D(&desc, nullptr, &texture);
    if (FAILED(created)) return HelperError(std::to_string(static_cast<uint32_t>(created)));
    heldTextures.push_back(texture);
    void* resource = nullptr;
    HANDLE handle = nullptr;
    if (FAILED(texture->QueryInterface(IID_IDXGIResource, &resource))) return HelperError("no IDXGIResource");
    static_cast<IDXGIResource*>(resource)->GetSharedHandle(&handle);
    static_cast<IDXGIResource*>(resource)->Release();
    if (!WriteTexture11(texture, packed, BytesPerPixel(format))) return HelperError("write failed");
    return HelperOk(HandleText(handle));
}

VELTO_HELPER_COMMAND(d3d11_open_read, "usage: d3d11_open_read <handle>") {
    HANDLE handle;
    if (arguments.size() != 1 || !ParseHandle(arguments[0], &handle)) return HelperUsage();
    if (!EnsureDevice11()) return HelperError("no device");
    void* opened = nullptr;
    const HRESULT result = device11->OpenSharedResource(handle, IID_ID3D11Texture2D, &opened);
    if (FAILED(result)) return HelperError(std::to_string(static_cast<uint32_t>(result)));
    ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(opened);
    heldTextures.push_back(texture);
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    std::string packed;
    if (!ReadTexture11(texture, BytesPerPixel(desc.Format), &packed)) return HelperError("read failed");
    return HelperOk(std::to_string(desc.Width) + " " + std::to_string(desc.Height) + " " + std::to_string(desc.Format) +
                    " " + HelperHex(packed.data(), packed.size()));
}

VELTO_HELPER_COMMAND(d3d9_create_shared, "usage: d3d9_create_shared <width> <height> <d3d9 format> <hex pixels>") {
    UINT width, height, format;
    std::string packed;
    if (arguments.size() != 4 || !ParseSize(arguments, 0, &width, &height, &format) ||
        !HelperUnhex(arguments[3], &packed))
        return HelperUsage();
    if (!EnsureDevice9()) return HelperError("no device");
    HANDLE handle = nullptr;
    IDirect3DTexture9* texture = CreateShared9(width, height, format, &handle);
    if (texture == nullptr) return HelperError("create failed");
    if (!WriteTexture9(texture, width, height, static_cast<D3DFORMAT>(format), packed))
        return HelperError("write failed");
    return HelperOk(HandleText(handle));
}

VELTO_HELPER_COMMAND(d3d9_open_read, "usage: d3d9_open_read <handle> <width> <height> <d3d9 format>") {
    HANDLE handle;
    UINT width, height, format;
    if (arguments.size() != 4 || !ParseHandle(arguments[0], &handle) ||
        !ParseSize(arguments, 1, &width, &height, &format))
        return HelperUsage();
    if (!EnsureDevice9()) return HelperError("no device");
    IDirect3DTexture9* texture = CreateShared9(width, height, format, &handle);
    if (texture == nullptr) return HelperError("open failed");
    std::string packed;
    if (!ReadTexture9(texture, width, height, static_cast<D3DFORMAT>(format), &packed))
        return HelperError("read failed");
    return HelperOk(HelperHex(packed.data(), packed.size()));
}

// Gives back every texture and device the helper holds.
VELTO_HELPER_COMMAND(d3d_release, "usage: d3d_release") {
    if (!arguments.empty()) return HelperUsage();
    // Clearing the list afterwards matters: a second d3d_release would otherwise release the same
    // pointers again.
    for (IUnknown* texture : heldTextures) texture->Release();
    heldTextures.clear();
    if (context11 != nullptr) context11->Release();
    if (device11 != nullptr) device11->Release();
    if (device9 != nullptr) device9->Release();
    if (d3d9 != nullptr) d3d9->Release();
    // Null again, so the Ensure functions build new devices for the next command.
    context11 = nullptr;
    device11 = nullptr;
    device9 = nullptr;
    d3d9 = nullptr;
    return HelperOk();
}

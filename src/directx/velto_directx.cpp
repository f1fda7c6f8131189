// veltoDirectX: the Direct3D 11 device and its shared and staging textures.
#include "directx/velto_directx.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kDirectXCaption = "VeltoDirectX";

// Tried in this order, so the device gets the highest level the adapter supports; the level
// granted ends up in `featureLevel`.
const D3D_FEATURE_LEVEL kFeatureLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
const UINT kFeatureLevelCount = sizeof(kFeatureLevels) / sizeof(kFeatureLevels[0]);

// Fallback order when no adapter was chosen: the GPU first, then the WARP software rasterizer,
// then the reference one.
const D3D_DRIVER_TYPE kDriverTypes[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_REFERENCE};

// Takes over `replacement` without adding a reference. T is deduced from both arguments, so a bare
// nullptr would not compile; that is why callers cast it to the slot's pointer type.
template <class T>
void ReleaseInto(T*& slot, T* replacement) {
    if (slot != nullptr) slot->Release();
    slot = replacement;
}

void ShowDirectXMessage(const char* text) { MessageBoxA(nullptr, text, kDirectXCaption, MB_OK); }

// The explanation line of a failed shared-texture creation.
const char* SharedTextureExplanation(HRESULT result) {
    switch (result) {
    case E_OUTOFMEMORY:
        return "    Direct3D could not allocate sufficient memory.";
    case E_INVALIDARG:
        return "    An invalid parameter was passed.";
    case D3DERR_INVALIDCALL:
        return "    The method call is invalid.";
    default:
        return "    Unlisted error";
    }
}

// Unlike SharedTextureExplanation, these lines end in a newline, because they go straight to
// stdout and not into a message box.
const char* StagingTextureErrorLine(HRESULT result) {
    switch (result) {
    case E_OUTOFMEMORY:
        return "    E_OUTOFMEMORY \n";
    case E_INVALIDARG:
        return "    E_INVALIDARG \n";
    case D3DERR_INVALIDCALL:
        return "    D3DERR_INVALIDCALL \n";
    default:
        return "    Unlisted error\n";
    }
}

// One mip level, one slice, no multisampling. Usage, bind, CPU access and misc flags stay zero
// here; each caller sets the ones that make its texture shared or staging.
D3D11_TEXTURE2D_DESC TextureDesc(unsigned int width, unsigned int height, DXGI_FORMAT format) {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    return desc;
}

}  // namespace

// Only the context and the chosen adapter belong to this object; devices and textures it handed
// out are their callers' to release.
veltoDirectX::~veltoDirectX() {
    ReleaseInto(immediateContext, static_cast<ID3D11DeviceContext*>(nullptr));
    ReleaseInto(adapter, static_cast<IDXGIAdapter*>(nullptr));
}

// Returns a device the caller must release, or null when creation failed. As a side effect it
// replaces `immediateContext` and `featureLevel`, which then describe this newest device.
ID3D11Device* veltoDirectX::OpenDX11device() {
    // Only the newest device's context is kept; the one of an earlier device is given back.
    ReleaseInto(immediateContext, static_cast<ID3D11DeviceContext*>(nullptr));
    ID3D11Device* device = nullptr;
    // Direct3D accepts an explicit adapter only with D3D_DRIVER_TYPE_UNKNOWN. There is no fallback
    // on this path: if the chosen adapter fails, the result is null, and `driverType` keeps its
    // earlier value.
    if (adapter != nullptr) {
        D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, kFeatureLevels, kFeatureLevelCount,
                          D3D11_SDK_VERSION, &device, &featureLevel, &immediateContext);
        return device;
    }
    for (D3D_DRIVER_TYPE type : kDriverTypes) {
        // Recorded before the attempt, so after a success it names the type that worked, and after
        // three failures it names the last one tried.
        driverType = type;
        const HRESULT result = D3D11CreateDevice(nullptr, type, nullptr, 0, kFeatureLevels, kFeatureLevelCount,
                                                 D3D11_SDK_VERSION, &device, &featureLevel, &immediateContext);
        if (SUCCEEDED(result)) break;
    }
    return device;
}

// Writes `*texture` and `shareHandle` together and only on success; after any failure both keep
// their old values. A texture already in `*texture` is not released here, so the caller must have
// given it back first.
bool veltoDirectX::CreateSharedDX11Texture(ID3D11Device* device, unsigned int width, unsigned int height,
                                           DXGI_FORMAT format, ID3D11Texture2D** texture, HANDLE& shareHandle) {
    if (device == nullptr) {
        ShowDirectXMessage("CreateSharedDX11Texture NULL device");
        return false;
    }
    if (texture == nullptr) return false;
    D3D11_TEXTURE2D_DESC desc = TextureDesc(width, height, format);
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    desc.CPUAccessFlags = 0;
    // Without this flag the texture has no share handle for GetSharedHandle to return.
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;

    ID3D11Texture2D* created = nullptr;
    const HRESULT result = device->CreateTexture2D(&desc, nullptr, &created);
    if (FAILED(result) || created == nullptr) {
        char text[256];
        const int written = std::snprintf(text, sizeof(text), "CreateSharedDX11Texture ERROR : [0x%x]\n",
                                          static_cast<unsigned>(result));
        // The explanation goes right after the first part. For E_INVALIDARG that part, ending in
        // "[0x80070057]" and a newline, is 45 characters, leaving 211 bytes. The check keeps the
        // subtraction from wrapping around.
        if (written > 0 && static_cast<size_t>(written) < sizeof(text))
            std::snprintf(text + written, sizeof(text) - written, "%s", SharedTextureExplanation(result));
        ShowDirectXMessage(text);
        return false;
    }

    void* queried = nullptr;
    if (FAILED(created->QueryInterface(IID_IDXGIResource, &queried)) || queried == nullptr) {
        created->Release();  // the caller never sees it, so nothing else would give it back
        ShowDirectXMessage("CreateSharedDX11Texture : QueryInterface error");
        return false;
    }
    IDXGIResource* resource = static_cast<IDXGIResource*>(queried);
    HANDLE handle = nullptr;
    const HRESULT shared = resource->GetSharedHandle(&handle);
    // Gives back only the reference QueryInterface added; `created` still holds the texture.
    resource->Release();
    if (FAILED(shared) || handle == nullptr) {
        // A sender must never publish share handle 0: no receiver could open its texture.
        created->Release();
        ShowDirectXMessage("CreateSharedDX11Texture : GetSharedHandle error");
        return false;
    }
    shareHandle = handle;
    *texture = created;
    return true;
}

// Once the arguments pass, the old texture is released before the new one is made, so a failed
// creation leaves `*texture` null. It must therefore come in as null or as a reference the caller
// owns.
bool veltoDirectX::CreateStagingDX11Texture(ID3D11Device* device, unsigned int width, unsigned int height,
                                            DXGI_FORMAT format, ID3D11Texture2D** texture) {
    if (device == nullptr || texture == nullptr) return false;
    ReleaseInto(*texture, static_cast<ID3D11Texture2D*>(nullptr));
    D3D11_TEXTURE2D_DESC desc = TextureDesc(width, height, format);
    desc.Usage = D3D11_USAGE_STAGING;
    // Staging textures cannot be bound to the pipeline, so any bind flag would make the creation
    // fail.
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    desc.MiscFlags = 0;

    ID3D11Texture2D* created = nullptr;
    const HRESULT result = device->CreateTexture2D(&desc, nullptr, &created);
    if (FAILED(result) || created == nullptr) {
        std::printf("CreateTexture2D ERROR : [0x%x]\n", static_cast<unsigned>(result));
        std::printf("%s", StagingTextureErrorLine(result));
        std::fflush(stdout);
        MessageBoxA(nullptr, "CreateTexture2D ERROR", "info", MB_OK);
        return false;
    }
    *texture = created;
    return true;
}

// veltoDirectX: the Direct3D 9Ex object, its device and shared render-target textures.
#include <cstdio>

#include "directx/velto_directx.h"

namespace {

// Provides the Direct3D 9Ex route to shared textures: CreateDX9interface gives the object that
// CreateDX9device needs, and the device then creates a shared render target and copies surfaces
// into it. The Ex variants are required because plain Direct3D 9 devices cannot share resources.
// Each step hands its result to the caller, who releases it, and a failed step releases whatever
// it had obtained. An update waits for the GPU before it returns, so its caller knows that the
// copy has been carried out.
const char* SharedDX9TextureErrorLine(HRESULT result) {
    switch (result) {
    case E_OUTOFMEMORY:
        return "    E_OUTOFMEMORY \n";
    case D3DERR_OUTOFVIDEOMEMORY:
        return "    D3DERR_OUTOFVIDEOMEMORY \n";
    case D3DERR_INVALIDCALL:
        return "    D3DERR_INVALIDCALL \n";
    default:
        return "    Unknown error\n";
    }
}

// Describes a windowed swap chain, where D3DFMT_UNKNOWN takes the desktop's format and the refresh
// rate must be zero. The depth format has no effect while EnableAutoDepthStencil is FALSE.
D3DPRESENT_PARAMETERS PresentationParameters(HWND window) {
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = 1920;
    parameters.BackBufferHeight = 1080;
    parameters.BackBufferFormat = D3DFMT_UNKNOWN;
    parameters.BackBufferCount = 1;
    parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    parameters.MultiSampleQuality = 0;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window;
    parameters.Windowed = TRUE;
    parameters.EnableAutoDepthStencil = FALSE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    parameters.Flags = 0;
    parameters.FullScreen_RefreshRateInHz = 0;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    return parameters;
}

// Waits until the device has run everything issued before; without a query there is no wait.
void WaitForDevice(IDirect3DDevice9Ex* device) {
    IDirect3DQuery9* query = nullptr;
    if (FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &query)) || query == nullptr) return;
    query->Issue(D3DISSUE_END);
    // S_FALSE means the event is still pending. D3DGETDATA_FLUSH pushes queued commands to the
    // driver; without it the event might never be reached and the loop would spin forever. An
    // error code, such as that of a lost device, ends the loop too.
    while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
    }
    query->Release();
}

}  // namespace

IDirect3D9Ex* veltoDirectX::CreateDX9interface() {
    IDirect3D9Ex* d3d = nullptr;
    if (Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d) == D3D_OK) return d3d;
    if (d3d != nullptr) d3d->Release();
    return nullptr;
}

IDirect3DDevice9Ex* veltoDirectX::CreateDX9device(IDirect3D9Ex* d3d, HWND window) {
    if (d3d == nullptr) return nullptr;
    D3DPRESENT_PARAMETERS parameters = PresentationParameters(window);
    D3DCAPS9 caps = {};
    // SetAdapter stores the index before it makes its test device, so that device is already
    // created on the new choice.
    const UINT adapterOrdinal = static_cast<UINT>(adapterIndex);
    if (d3d->GetDeviceCaps(adapterOrdinal, D3DDEVTYPE_HAL, &caps) != D3D_OK) {
        std::printf("veltoDirectX::CreateDX9device - GetDeviceCaps error\n");
        std::fflush(stdout);
        return nullptr;
    }
    DWORD flags = D3DCREATE_PUREDEVICE | D3DCREATE_MULTITHREADED;
    flags |= caps.VertexProcessingCaps != 0 ? D3DCREATE_HARDWARE_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;

    IDirect3DDevice9Ex* device = nullptr;
    // The null before &device is the full-screen display mode, which must be null because the
    // parameters ask for a windowed device.
    const HRESULT result =
        d3d->CreateDeviceEx(adapterOrdinal, D3DDEVTYPE_HAL, window, flags, &parameters, nullptr, &device);
    if (result != D3D_OK) {
        std::printf("veltoDirectX::CreateDX9device - CreateDeviceEx returned error %d (%x)\n", static_cast<int>(result),
                    static_cast<unsigned>(result));
        std::fflush(stdout);
        if (device != nullptr) device->Release();
        return nullptr;
    }
    return device;
}

// Releases the old texture first, so texture is null after any failure, while shareHandle changes
// only on success. The incoming handle matters: null asks Direct3D for a new shared texture,
// whereas a non-null one asks it to open the texture behind that handle.
bool veltoDirectX::CreateSharedDX9Texture(IDirect3DDevice9Ex* device, unsigned int width, unsigned int height,
                                          D3DFORMAT format, IDirect3DTexture9*& texture, HANDLE& shareHandle) {
    if (texture != nullptr) texture->Release();
    texture = nullptr;
    // Without a device the call is as invalid as Direct3D would find it.
    HANDLE handle = shareHandle;
    const HRESULT result = device == nullptr ? D3DERR_INVALIDCALL
                                             : device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, format,
                                                                     D3DPOOL_DEFAULT, &texture, &handle);
    // A new texture without a share handle could never be opened by a receiver: a failure too.
    if (result == D3D_OK && texture != nullptr && handle != nullptr) {
        shareHandle = handle;
        return true;
    }
    if (texture != nullptr) texture->Release();
    texture = nullptr;
    std::printf("veltoDirectX::CreateSharedDX9Texture error : ");
    std::printf("%s", result == D3D_OK ? "    no share handle\n" : SharedDX9TextureErrorLine(result));
    std::fflush(stdout);
    return false;
}

bool veltoDirectX::UpdateSharedDX9Texture(IDirect3DDevice9Ex* device, IDirect3DTexture9* texture,
                                          IDirect3DSurface9* surface) {
    if (device == nullptr || texture == nullptr || surface == nullptr) return false;
    IDirect3DSurface9* level0 = nullptr;
    if (FAILED(texture->GetSurfaceLevel(0, &level0)) || level0 == nullptr) return false;
    // Null rectangle and point copy the whole surface. UpdateSurface needs a source in system
    // memory and a target in the default pool, both of the same format.
    const HRESULT copied = device->UpdateSurface(surface, nullptr, level0, nullptr);
    level0->Release();
    if (FAILED(copied)) return false;
    // UpdateSurface may return while the copy is still queued; without this wait another process
    // could read the old or a half-written picture.
    WaitForDevice(device);
    return true;
}

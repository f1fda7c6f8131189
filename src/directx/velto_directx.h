// The library's thin layer over Direct3D 11, Direct3D 9Ex and DXGI: devices, shared textures,
// the cross-process access mutex, adapter selection and the DWORD settings in the registry.
// Every object it creates belongs to its caller.
#pragma once

#include "platform/d3d.h"
#include "platform/win32.h"

#define ACCESS_WAIT_MS 67

class veltoDirectX {
public:
    veltoDirectX() = default;
    ~veltoDirectX();
    veltoDirectX(const veltoDirectX&) = delete;
    veltoDirectX& operator=(const veltoDirectX&) = delete;

    // Direct3D 11
    ID3D11Device* OpenDX11device();
    bool CreateSharedDX11Texture(ID3D11Device* device, unsigned int width, unsigned int height, DXGI_FORMAT format,
                                 ID3D11Texture2D** texture, HANDLE& shareHandle);
    bool CreateStagingDX11Texture(ID3D11Device* device, unsigned int width, unsigned int height, DXGI_FORMAT format,
                                  ID3D11Texture2D** texture);

    // Direct3D 9Ex
    IDirect3D9Ex* CreateDX9interface();
    IDirect3DDevice9Ex* CreateDX9device(IDirect3D9Ex* d3d, HWND window);
    bool CreateSharedDX9Texture(IDirect3DDevice9Ex* device, unsigned int width, unsigned int height, D3DFORMAT format,
                                IDirect3DTexture9*& texture, HANDLE& shareHandle);
    bool UpdateSharedDX9Texture(IDirect3DDevice9Ex* device, IDirect3DTexture9* texture, IDirect3DSurface9* surface);

    // Access mutex
    bool OpenAccessMutex(const char* senderName, HANDLE& mutex);
    bool CheckAccess(HANDLE mutex);
    void ReleaseAccess(HANDLE mutex);
    void DiscardAccessMutex(HANDLE& mutex);

    // Adapters and settings
    int GetNumAdapters();
    bool QueryAdapterName(int index, char name[128]);
    IDXGIAdapter* QueryAdapterInterface(int index);
    bool SetAdapter(int index);
    int GetAdapter() const { return adapterIndex; }
    bool ReadRegistryDword(const char* valueName, DWORD& value);
    bool WriteRegistryDword(const char* valueName, DWORD value);

    bool accessLockEnabled = true;
    int adapterIndex = 0;
    IDXGIAdapter* adapter = nullptr;
    ID3D11DeviceContext* immediateContext = nullptr;
    D3D_DRIVER_TYPE driverType = D3D_DRIVER_TYPE_NULL;
    D3D_FEATURE_LEVEL featureLevel = D3D_FEATURE_LEVEL_11_0;
};

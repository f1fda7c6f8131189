// Direct3DCreate9Ex and the Direct3D 9Ex object: the adapters are the ones DXGI lists, in the
// same order, and any of them that the test controls allow makes a device.
#include <cstring>
#include <new>

#include "d3d/d3d9_device.h"
#include "d3d/d3d_testing.h"

namespace d3d {
namespace {

constexpr DWORD kMaxTextureSize = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
constexpr DWORD kVertexProcessingFlags = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING;

bool IsDeviceType(D3DDEVTYPE type) { return type == D3DDEVTYPE_HAL || type == D3DDEVTYPE_REF; }

bool IsKnownAdapter(UINT adapter) { return adapter < static_cast<UINT>(CurrentAdapters().count); }

// Exactly one way of vertex processing must be asked for.
bool HasOneVertexProcessing(DWORD flags) {
    const DWORD chosen = flags & kVertexProcessingFlags;
    return chosen == D3DCREATE_SOFTWARE_VERTEXPROCESSING || chosen == D3DCREATE_HARDWARE_VERTEXPROCESSING;
}

class Direct3D9Ex final : public ComObject<IDirect3D9Ex> {
public:
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return static_cast<UINT>(CurrentAdapters().count); }

    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override {
        const HRESULT fault = TakeCallFault("GetDeviceCaps");
        if (FAILED(fault)) return fault;
        if (pCaps == nullptr || !IsDeviceType(DeviceType) || !IsKnownAdapter(Adapter)) return D3DERR_INVALIDCALL;
        std::memset(pCaps, 0, sizeof(*pCaps));
        pCaps->DeviceType = DeviceType;
        pCaps->AdapterOrdinal = Adapter;
        pCaps->VertexProcessingCaps = CurrentVertexProcessingCaps();
        pCaps->MaxTextureWidth = kMaxTextureSize;
        pCaps->MaxTextureHeight = kMaxTextureSize;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                             DWORD BehaviorFlags, D3DPRESENT_PARAMETERS* pPresentationParameters,
                                             D3DDISPLAYMODEEX* pFullscreenDisplayMode,
                                             IDirect3DDevice9Ex** ppReturnedDeviceInterface) override {
        (void)hFocusWindow;  // the device never presents, so any window, or none, will do
        InitReturnPtr(ppReturnedDeviceInterface);
        RecordBehaviorFlags(BehaviorFlags);
        const HRESULT fault = TakeCallFault("CreateDeviceEx");
        if (FAILED(fault)) return fault;
        if (ppReturnedDeviceInterface == nullptr || pPresentationParameters == nullptr || !IsDeviceType(DeviceType) ||
            !IsKnownAdapter(Adapter) || !HasOneVertexProcessing(BehaviorFlags))
            return D3DERR_INVALIDCALL;
        // Full screen needs a display mode, windowed must not have one.
        if ((pPresentationParameters->Windowed != FALSE) != (pFullscreenDisplayMode == nullptr))
            return D3DERR_INVALIDCALL;
        if (!AdapterCanMakeDevice(static_cast<int>(Adapter))) return D3DERR_NOTAVAILABLE;
        *ppReturnedDeviceInterface = new (std::nothrow) D3D9Device;
        return *ppReturnedDeviceInterface == nullptr ? E_OUTOFMEMORY : D3D_OK;
    }
};

}  // namespace
}  // namespace d3d

extern "C" HRESULT WINAPI Direct3DCreate9Ex(UINT SDKVersion, IDirect3D9Ex** ppD3D) {
    d3d::InitReturnPtr(ppD3D);
    const HRESULT fault = d3d::TakeCallFault("Direct3DCreate9Ex");
    if (FAILED(fault)) return fault;
    if (ppD3D == nullptr || SDKVersion != D3D_SDK_VERSION) return D3DERR_NOTAVAILABLE;
    *ppD3D = new (std::nothrow) d3d::Direct3D9Ex;
    return *ppD3D == nullptr ? E_OUTOFMEMORY : D3D_OK;
}

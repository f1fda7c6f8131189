// D3D11CreateDevice and the software device. There is no GPU here: the hardware driver type
// fails, WARP and the reference driver succeed, and so does an adapter of the stand-in that the
// test controls have not marked as unable.
#include "d3d/d3d11_device.h"

#include <new>

#include "d3d/d3d11_query.h"
#include "d3d/d3d11_texture.h"
#include "d3d/d3d_testing.h"
#include "d3d/dxgi_adapter.h"

namespace d3d {
namespace {

constexpr D3D_FEATURE_LEVEL kHighestLevel = D3D_FEATURE_LEVEL_11_1;
// Used when the caller passes no list. It starts at 11_0, so 11_1 is given only to callers that
// ask for it by name.
const D3D_FEATURE_LEVEL kDefaultLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                            D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};

bool IsKnownLevel(D3D_FEATURE_LEVEL level) {
    switch (level) {
    case D3D_FEATURE_LEVEL_9_1:
    case D3D_FEATURE_LEVEL_9_2:
    case D3D_FEATURE_LEVEL_9_3:
    case D3D_FEATURE_LEVEL_10_0:
    case D3D_FEATURE_LEVEL_10_1:
    case D3D_FEATURE_LEVEL_11_0:
    case D3D_FEATURE_LEVEL_11_1:
        return true;
    default:
        return false;
    }
}

// The first requested level the device supports, as the real call picks it.
HRESULT ChooseLevel(const D3D_FEATURE_LEVEL* levels, UINT count, D3D_FEATURE_LEVEL& chosen) {
    // A null list must come with count 0; a null list with count 3 is refused. The reverse, a list
    // with count 0, is refused below.
    if (levels == nullptr) {
        if (count != 0) return E_INVALIDARG;
        levels = kDefaultLevels;
        count = sizeof(kDefaultLevels) / sizeof(kDefaultLevels[0]);
    }
    if (count == 0) return E_INVALIDARG;
    // The whole list is validated before anything is picked, so one unknown entry fails the call:
    // {12_0, 11_0} gives E_INVALIDARG although 11_0 is supported.
    for (UINT i = 0; i < count; ++i)
        if (!IsKnownLevel(levels[i])) return E_INVALIDARG;
    // The caller's order decides, not the highest level: {10_0, 11_1} yields 10_0.
    for (UINT i = 0; i < count; ++i) {
        if (levels[i] <= kHighestLevel) {
            chosen = levels[i];
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

// These strings are the keys handed to TakeCallFault, one per driver type, so a fault can hit one
// type while another still works. Whoever sets a fault must use the same spelling.
const char* DriverFaultName(D3D_DRIVER_TYPE type) {
    switch (type) {
    case D3D_DRIVER_TYPE_UNKNOWN:
        return "D3D11CreateDevice.UNKNOWN";
    case D3D_DRIVER_TYPE_HARDWARE:
        return "D3D11CreateDevice.HARDWARE";
    case D3D_DRIVER_TYPE_REFERENCE:
        return "D3D11CreateDevice.REFERENCE";
    case D3D_DRIVER_TYPE_WARP:
        return "D3D11CreateDevice.WARP";
    default:
        return "D3D11CreateDevice.OTHER";
    }
}

// Whether a device of this driver type (and adapter) can be made at all.
HRESULT CheckDriver(IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, HMODULE software) {
    if (adapter != nullptr) {
        // An explicit adapter goes only with the UNKNOWN driver type, as in the real API. UNKNOWN
        // without an adapter falls to the default case below and is refused too.
        if (type != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
        const int index = AdapterIndexOf(adapter);
        // A negative index means the adapter is not one this device code knows.
        if (index < 0) return E_INVALIDARG;
        return AdapterCanMakeDevice(index) ? S_OK : DXGI_ERROR_UNSUPPORTED;
    }
    switch (type) {
    case D3D_DRIVER_TYPE_HARDWARE:
        return DXGI_ERROR_UNSUPPORTED;
    case D3D_DRIVER_TYPE_WARP:
    case D3D_DRIVER_TYPE_REFERENCE:
        return S_OK;
    case D3D_DRIVER_TYPE_SOFTWARE:
        // The software type needs a module handle. With one the request is well formed, but no
        // such rasterizer can be loaded here, hence the different error.
        return software == nullptr ? E_INVALIDARG : DXGI_ERROR_UNSUPPORTED;
    default:
        return E_INVALIDARG;
    }
}

}  // namespace

HRESULT STDMETHODCALLTYPE D3D11Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                                       const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                       ID3D11Texture2D** ppTexture2D) {
    // Runs before anything can fail, so each error return below has already passed through it.
    InitReturnPtr(ppTexture2D);
    const HRESULT fault = TakeCallFault("CreateTexture2D");
    if (FAILED(fault)) return fault;
    return D3D11Texture::Create(this, pDesc, pInitialData, ppTexture2D);
}

HRESULT STDMETHODCALLTYPE D3D11Device::CreateQuery(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) {
    InitReturnPtr(ppQuery);
    const HRESULT fault = TakeCallFault("CreateQuery");
    if (FAILED(fault)) return fault;
    // Event queries are the one kind implemented; other kinds fail as invalid arguments.
    if (pQueryDesc == nullptr || pQueryDesc->Query != D3D11_QUERY_EVENT) return E_INVALIDARG;
    // Comes after the description check, so a bad description is still reported as such while
    // queries are being refused.
    if (QueriesRefused()) return E_OUTOFMEMORY;
    // Without an output pointer the call only validates: S_FALSE says the query could have been
    // created.
    if (ppQuery == nullptr) return S_FALSE;
    *ppQuery = new (std::nothrow) D3D11Query(this, *pQueryDesc);
    // The nothrow allocation turns lack of memory into a null pointer, and so into an error code
    // instead of an exception crossing the COM boundary.
    return *ppQuery == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT STDMETHODCALLTYPE D3D11Device::OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface,
                                                          void** ppResource) {
    InitReturnPtr(ppResource);
    const HRESULT fault = TakeCallFault("OpenSharedResource");
    if (FAILED(fault)) return fault;
    // Passes on the interface id, since the caller may ask for the texture under different
    // interfaces.
    return D3D11Texture::Open(this, hResource, ReturnedInterface, ppResource);
}

void STDMETHODCALLTYPE D3D11Device::GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) {
    if (ppImmediateContext == nullptr) return;
    // Counts on the device, because the context lives inside it. The caller's reference therefore
    // keeps both alive.
    context_.AddRef();
    *ppImmediateContext = &context_;
}

}  // namespace d3d

// Checks run in a fixed order: injected faults, SDK version, feature levels, then driver and
// adapter. When several arguments are bad, the earliest check determines the error code.
extern "C" HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software,
                                            UINT Flags, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
                                            UINT SDKVersion, ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                            ID3D11DeviceContext** ppImmediateContext) {
    using namespace d3d;
    InitReturnPtr(ppDevice);
    InitReturnPtr(ppImmediateContext);
    (void)Flags;  // debug layers and threading hints change nothing on the software device
    HRESULT result = TakeCallFault("D3D11CreateDevice");
    // The general key is asked first, then the one for the driver type. With an adapter the
    // UNKNOWN key is used whatever DriverType says, so adapter plus HARDWARE consults UNKNOWN and
    // is later refused by CheckDriver.
    if (SUCCEEDED(result))
        result = TakeCallFault(DriverFaultName(pAdapter != nullptr ? D3D_DRIVER_TYPE_UNKNOWN : DriverType));
    if (FAILED(result)) return result;
    if (SDKVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    result = ChooseLevel(pFeatureLevels, FeatureLevels, level);
    if (FAILED(result)) return result;
    result = CheckDriver(pAdapter, DriverType, Software);
    if (FAILED(result)) return result;
    // Written before the S_FALSE return, so a caller can probe for the level without creating a
    // device.
    if (pFeatureLevel != nullptr) *pFeatureLevel = level;
    if (ppDevice == nullptr && ppImmediateContext == nullptr) return S_FALSE;
    // Adopt takes over the reference from new, so the device is released on each path that does
    // not detach it.
    Com<D3D11Device> device = Com<D3D11Device>::Adopt(new (std::nothrow) D3D11Device(level));
    if (!device) return E_OUTOFMEMORY;
    // Must come before Detach, which empties the holder. If only the context was requested, the
    // holder drops its reference on return and the context's reference keeps the device alive.
    if (ppImmediateContext != nullptr) device->GetImmediateContext(ppImmediateContext);
    if (ppDevice != nullptr) *ppDevice = device.Detach();
    return S_OK;
}

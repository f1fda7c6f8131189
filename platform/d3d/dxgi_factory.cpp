// DXGI factories: they list the adapters that the test controls describe (one by default).
#include <new>

#include "d3d/d3d_testing.h"
#include "d3d/dxgi_adapter.h"

namespace d3d {
namespace {

// Holds no list of its own: the count is read from the test controls at each call.
class DxgiFactory final : public ComObject<IDXGIFactory1> {
public:
    // Each success makes a new object, so two calls for adapter 0 give different pointers; compare
    // indexes instead.
    HRESULT STDMETHODCALLTYPE EnumAdapters(UINT Adapter, IDXGIAdapter** ppAdapter) override {
        InitReturnPtr(ppAdapter);
        // Comes before the argument checks, so an injected failure wins over a bad index.
        const HRESULT fault = TakeCallFault("EnumAdapters");
        if (FAILED(fault)) return fault;
        if (ppAdapter == nullptr) return DXGI_ERROR_INVALID_CALL;
        if (Adapter >= static_cast<UINT>(CurrentAdapters().count)) return DXGI_ERROR_NOT_FOUND;
        *ppAdapter = new (std::nothrow) DxgiAdapter(static_cast<int>(Adapter));
        return *ppAdapter == nullptr ? E_OUTOFMEMORY : S_OK;
    }
};

}  // namespace
}  // namespace d3d

extern "C" HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory) {
    d3d::InitReturnPtr(ppFactory);
    const HRESULT fault = d3d::TakeCallFault("CreateDXGIFactory1");
    if (FAILED(fault)) return fault;
    if (ppFactory == nullptr) return E_INVALIDARG;
    d3d::Com<d3d::DxgiFactory> factory = d3d::Com<d3d::DxgiFactory>::Adopt(new (std::nothrow) d3d::DxgiFactory);
    if (!factory) return E_OUTOFMEMORY;
    // QueryInterface takes the caller's reference; the local one only covers this function.
    return factory->QueryInterface(riid, ppFactory);
}

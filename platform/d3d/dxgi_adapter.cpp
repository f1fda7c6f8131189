/*
 * Answers DXGI's questions about a software adapter from its index and the current test controls.
 * EnumOutputs hands out a new output object for each number within the configured count, GetDesc
 * builds the description afresh, and AdapterIndexOf leads from an interface pointer back to the
 * index.
 */
#include "d3d/dxgi_adapter.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "d3d/d3d_testing.h"

namespace d3d {
namespace {

class DxgiOutput final : public ComObject<IDXGIOutput> {};

constexpr UINT kSoftwareVendorId = 0x1414;  // the vendor id software adapters report
constexpr UINT kSoftwareDeviceId = 0x008c;

}  // namespace

HRESULT STDMETHODCALLTYPE DxgiAdapter::EnumOutputs(UINT Output, IDXGIOutput** ppOutput) {
    InitReturnPtr(ppOutput);
    if (ppOutput == nullptr) return DXGI_ERROR_INVALID_CALL;
    // With two outputs per adapter, 0 and 1 succeed and 2 ends the enumeration.
    if (Output >= static_cast<UINT>(CurrentAdapters().outputsPerAdapter)) return DXGI_ERROR_NOT_FOUND;
    *ppOutput = new (std::nothrow) DxgiOutput;
    return *ppOutput == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT STDMETHODCALLTYPE DxgiAdapter::GetDesc(DXGI_ADAPTER_DESC* pDesc) {
    const HRESULT fault = TakeCallFault("GetDesc");
    if (FAILED(fault)) return fault;
    if (pDesc == nullptr) return E_INVALIDARG;
    // Fields not set below, such as the dedicated memory sizes, read as zero.
    std::memset(pDesc, 0, sizeof(*pDesc));
    const wchar_t* name = L"Velto Software Adapter";
    // Counted in characters, as swprintf expects, not in bytes.
    const size_t capacity = sizeof(pDesc->Description) / sizeof(pDesc->Description[0]);
    // The first adapter keeps the plain name; later ones are told apart by their number.
    if (index_ == 0)
        std::swprintf(pDesc->Description, capacity, L"%ls", name);
    else
        std::swprintf(pDesc->Description, capacity, L"%ls %d", name, index_ + 1);
    pDesc->VendorId = kSoftwareVendorId;
    pDesc->DeviceId = kSoftwareDeviceId;
    pDesc->SharedSystemMemory = static_cast<SIZE_T>(1) << 30;
    // Distinct for each index: adapter 2 gets 0x1002.
    pDesc->AdapterLuid.LowPart = static_cast<DWORD>(0x1000 + index_);
    return S_OK;
}

int AdapterIndexOf(IDXGIAdapter* adapter) {
    // The cast fails for an adapter of another class, which gives -1 as null does.
    DxgiAdapter* ours = adapter == nullptr ? nullptr : dynamic_cast<DxgiAdapter*>(adapter);
    return ours == nullptr ? -1 : ours->Index();
}

}  // namespace d3d

// The immediate context: every command runs at once on the CPU, so Flush has nothing to do and
// an event query is complete as soon as it is ended.
#include <cstring>

#include "d3d/d3d11_device.h"
#include "d3d/d3d11_query.h"
#include "d3d/d3d11_texture.h"
#include "d3d/d3d_testing.h"

namespace d3d {

// Gives null both for a null pointer and for an object of another class, so callers need a single
// check.
D3D11Query* D3D11QueryOf(ID3D11Asynchronous* asynchronous) {
    return asynchronous == nullptr ? nullptr : dynamic_cast<D3D11Query*>(asynchronous);
}

HRESULT STDMETHODCALLTYPE D3D11ImmediateContext::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    // Checked after the output was nulled, so a refused interface leaves null behind.
    if (!ImplementsId<ID3D11DeviceContext>(riid)) return E_NOINTERFACE;
    AddRef();
    *ppvObject = static_cast<ID3D11DeviceContext*>(this);
    return S_OK;
}

// The context has no count of its own: it is a member of the device and forwards to the device's
// count. Holding only the context thus keeps the device alive.
ULONG STDMETHODCALLTYPE D3D11ImmediateContext::AddRef() { return device_.AddRef(); }

ULONG STDMETHODCALLTYPE D3D11ImmediateContext::Release() { return device_.Release(); }

void STDMETHODCALLTYPE D3D11ImmediateContext::GetDevice(ID3D11Device** ppDevice) {
    if (ppDevice == nullptr) return;
    // The caller receives a reference of its own and has to release it.
    device_.AddRef();
    *ppDevice = &device_;
}

HRESULT STDMETHODCALLTYPE D3D11ImmediateContext::Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType,
                                                     UINT MapFlags, D3D11_MAPPED_SUBRESOURCE* pMappedResource) {
    (void)MapFlags;  // nothing is ever in flight, so "do not wait" changes nothing
    // Cleared before the first possible failure, so a caller that ignores the result finds a null
    // data pointer.
    if (pMappedResource != nullptr) std::memset(pMappedResource, 0, sizeof(*pMappedResource));
    const HRESULT fault = TakeCallFault("Map");
    if (FAILED(fault)) return fault;
    D3D11Texture* texture = D3D11TextureOf(pResource);
    if (texture == nullptr || Subresource != 0) return E_INVALIDARG;
    return texture->Map(MapType, pMappedResource);
}

// Returns nothing, so a foreign resource or a nonzero subresource is silently ignored.
void STDMETHODCALLTYPE D3D11ImmediateContext::Unmap(ID3D11Resource* pResource, UINT Subresource) {
    D3D11Texture* texture = D3D11TextureOf(pResource);
    if (texture != nullptr && Subresource == 0) texture->Unmap();
}

// Textures of one size and layout only, as the real call demands; anything else is ignored.
void STDMETHODCALLTYPE D3D11ImmediateContext::CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) {
    TakeCallFault("CopyResource");
    D3D11Texture* destination = D3D11TextureOf(pDstResource);
    D3D11Texture* source = D3D11TextureOf(pSrcResource);
    if (destination == nullptr || source == nullptr || destination == source) return;
    TextureStorage& to = destination->Storage();
    const TextureStorage& from = source->Storage();
    // Equal size and layout must hold before the copy, because the rectangle is taken from the
    // destination alone and applied to both.
    if (!to.Matches(from)) return;
    to.CopyRect(from, 0, 0, 0, 0, to.Width(), to.Height());
}

void STDMETHODCALLTYPE D3D11ImmediateContext::Flush() { TakeCallFault("Flush"); }

void STDMETHODCALLTYPE D3D11ImmediateContext::End(ID3D11Asynchronous* pAsync) {
    D3D11Query* query = D3D11QueryOf(pAsync);
    // The flag set here is what lets GetData succeed.
    if (query != nullptr) query->MarkEnded();
}

HRESULT STDMETHODCALLTYPE D3D11ImmediateContext::GetData(ID3D11Asynchronous* pAsync, void* pData, UINT DataSize,
                                                         UINT GetDataFlags) {
    (void)GetDataFlags;
    D3D11Query* query = D3D11QueryOf(pAsync);
    // A null pData with DataSize 0 is a plain status poll; null with a nonzero size is an error.
    if (query == nullptr || (pData == nullptr && DataSize != 0)) return E_INVALIDARG;
    // A query that was never ended gets an error, not S_FALSE, so a loop that polls while the
    // result is S_FALSE does not spin here.
    if (!query->Ended()) return DXGI_ERROR_INVALID_CALL;
    if (pData != nullptr) {
        // The size must match exactly: an event query yields one BOOL of 4 bytes.
        if (DataSize != sizeof(BOOL)) return E_INVALIDARG;
        const BOOL done = TRUE;
        std::memcpy(pData, &done, sizeof(done));
    }
    return S_OK;
}

}  // namespace d3d

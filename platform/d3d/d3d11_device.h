// The software Direct3D 11 device and its immediate context.
#pragma once

#include "d3d/d3d_com.h"

namespace d3d {

// The context refers to the device and the device contains the context, so one of them has to be
// declared ahead.
class D3D11Device;

// Part of its device, not an object of its own: its references are the device's, as the
// immediate context of a real device keeps that device alive.
class D3D11ImmediateContext final : public ID3D11DeviceContext {
public:
    // Only binds the reference. The device is still under construction at this point, so nothing
    // may be called on it here.
    explicit D3D11ImmediateContext(D3D11Device& device) : device_(device) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                                  D3D11_MAPPED_SUBRESOURCE* pMappedResource) override;
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override;
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override;
    void STDMETHODCALLTYPE Flush() override;
    void STDMETHODCALLTYPE End(ID3D11Asynchronous* pAsync) override;
    HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* pAsync, void* pData, UINT DataSize,
                                      UINT GetDataFlags) override;

private:
    // Not counted: a counted reference from a member back to its owner would keep the device from
    // ever reaching zero. It cannot dangle, because the context ends together with the device that
    // contains it.
    D3D11Device& device_;
};

// One reference count covers the device and its context. Releasing the device pointer while a
// context pointer is still held leaves both usable, until the last reference of either kind is
// gone.
class D3D11Device final : public ComObject<ID3D11Device> {
public:
    explicit D3D11Device(D3D_FEATURE_LEVEL featureLevel) : featureLevel_(featureLevel), context_(*this) {}

    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture2D** ppTexture2D) override;
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) override;
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface,
                                                 void** ppResource) override;
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override;
    // Fixed at construction to the level that D3D11CreateDevice chose from the caller's list.
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return featureLevel_; }

private:
    D3D_FEATURE_LEVEL featureLevel_;
    // Held by value, so its address stays the same for the device's whole life and no separate
    // allocation can fail.
    D3D11ImmediateContext context_;
};

}  // namespace d3d

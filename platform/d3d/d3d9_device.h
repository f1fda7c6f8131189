// The software Direct3D 9Ex device.
#pragma once

#include "d3d/d3d_com.h"

namespace d3d {

// Keeps no state of its own beyond the reference count. The textures and surfaces it makes each
// hold a reference to it, so it is deleted only after the last of them is gone and the caller has
// released its own.
class D3D9Device final : public ComObject<IDirect3DDevice9Ex> {
public:
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                            HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                                          IDirect3DSurface9** ppSurface,
                                                          HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                            IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override;
    // Takes no rectangle: the whole target is read back, in contrast to UpdateSurface, which can
    // copy a part in the other direction.
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                  IDirect3DSurface9* pDestSurface) override;
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;
};

}  // namespace d3d

// Direct3D 9 textures and surfaces of the software device. A texture's level-0 surface shares
// the texture's storage and keeps the texture alive.
#pragma once

#include <memory>

#include "d3d/d3d_com.h"
#include "d3d/d3d_storage_source.h"

namespace d3d {

// Holds the one level of pixels together with the usage and format it was created with;
// GetSurfaceLevel passes all of these on to the surface.
class D3D9Texture final : public ComObject<IDirect3DTexture9>, public StorageSource {
public:
    D3D9Texture(IDirect3DDevice9* device, DWORD usage, D3DFORMAT format, std::shared_ptr<TextureStorage> storage);

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    // Matches CreateTexture, which refuses more than one level, and the other methods, which
    // accept only level 0.
    DWORD STDMETHODCALLTYPE GetLevelCount() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;

    // Gives write access even from a const object. The reference does not keep the storage alive,
    // so hold the texture while using it.
    TextureStorage& Storage() const override { return *storage_; }
    UINT FormatCode() const override { return static_cast<UINT>(format_); }

private:
    Com<IDirect3DDevice9> device_;
    DWORD usage_;
    D3DFORMAT format_;
    std::shared_ptr<TextureStorage> storage_;
};

// Serves both as a texture's level and as a plain surface; the pool decides whether it can be
// locked and which side of a device copy it may be on.
class D3D9Surface final : public ComObject<IDirect3DSurface9>, public StorageSource {
public:
    // `container` is the texture whose level this is, or null for a plain surface.
    D3D9Surface(IDirect3DDevice9* device, IDirect3DTexture9* container, DWORD usage, D3DPOOL pool, D3DFORMAT format,
                std::shared_ptr<TextureStorage> storage);

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect() override;

    TextureStorage& Storage() const override { return *storage_; }
    UINT FormatCode() const override { return static_cast<UINT>(format_); }
    D3DPOOL Pool() const { return pool_; }
    bool IsRenderTarget() const { return (usage_ & D3DUSAGE_RENDERTARGET) != 0; }

private:
    Com<IDirect3DDevice9> device_;
    // Keeps the texture alive while its surface is in use; null for a plain surface.
    Com<IDirect3DTexture9> container_;
    DWORD usage_;
    D3DPOOL pool_;
    D3DFORMAT format_;
    // Shared with the texture and with other surfaces of the same level, so a change through one
    // shows in all.
    std::shared_ptr<TextureStorage> storage_;
    // Set by a successful LockRect and cleared by UnlockRect. It belongs to this object, not to
    // the storage.
    bool locked_ = false;
    // Meaningful only while locked_ is true.
    bool lockedForWrite_ = false;
};

D3D9Surface* D3D9SurfaceOf(IDirect3DSurface9* surface);

// Fills a surface description of the storage.
void DescribeSurface(const TextureStorage& storage, D3DFORMAT format, DWORD usage, D3DPOOL pool, D3DSURFACE_DESC& desc);

}  // namespace d3d

/*
 * Presents pixel storage through the Direct3D 9 texture and surface interfaces. A texture hands
 * out its level as a new surface over the same storage; the surface holds references to the
 * texture and the device, while the texture keeps none to the surface, so no cycle forms. Pixels
 * are reached by LockRect, direct access through the returned pointer, then UnlockRect, which
 * reports the write to the storage. D3D9SurfaceOf leads from an interface pointer back to the
 * class, so that the device can reach the storage for its copies.
 */
#include "d3d/d3d9_texture.h"

#include <new>

#include "d3d/d3d_testing.h"

namespace d3d {

void DescribeSurface(const TextureStorage& storage, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                     D3DSURFACE_DESC& desc) {
    // Clears the fields not set below, such as MultiSampleQuality, so the caller never reads
    // leftovers.
    desc = {};
    // This is the format the object was created or opened with, not one read back from the
    // storage, which is matched by layout alone when opened.
    desc.Format = format;
    desc.Type = D3DRTYPE_SURFACE;
    desc.Usage = usage;
    desc.Pool = pool;
    desc.MultiSampleType = D3DMULTISAMPLE_NONE;
    desc.Width = storage.Width();
    desc.Height = storage.Height();
}

D3D9Texture::D3D9Texture(IDirect3DDevice9* device, DWORD usage, D3DFORMAT format,
                         std::shared_ptr<TextureStorage> storage)
    : device_(Com<IDirect3DDevice9>::Share(device)), usage_(usage), format_(format), storage_(std::move(storage)) {}

HRESULT STDMETHODCALLTYPE D3D9Texture::GetDevice(IDirect3DDevice9** ppDevice) {
    // The temporary copy takes a reference and Detach passes it on, so the caller must release the
    // device; device_ keeps its own.
    if (ppDevice == nullptr) return D3DERR_INVALIDCALL;
    *ppDevice = Com<IDirect3DDevice9>(device_).Detach();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE D3D9Texture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    if (Level != 0 || pDesc == nullptr) return D3DERR_INVALIDCALL;
    DescribeSurface(*storage_, format_, usage_, D3DPOOL_DEFAULT, *pDesc);
    return D3D_OK;
}

// Each call makes a separate surface object, so two calls return different pointers to the same
// pixels.
HRESULT STDMETHODCALLTYPE D3D9Texture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
    InitReturnPtr(ppSurfaceLevel);
    const HRESULT fault = TakeCallFault("GetSurfaceLevel");
    if (FAILED(fault)) return fault;
    if (Level != 0 || ppSurfaceLevel == nullptr) return D3DERR_INVALIDCALL;
    *ppSurfaceLevel = new (std::nothrow) D3D9Surface(device_.Get(), this, usage_, D3DPOOL_DEFAULT, format_, storage_);
    return *ppSurfaceLevel == nullptr ? E_OUTOFMEMORY : D3D_OK;
}

D3D9Surface::D3D9Surface(IDirect3DDevice9* device, IDirect3DTexture9* container, DWORD usage, D3DPOOL pool,
                         D3DFORMAT format, std::shared_ptr<TextureStorage> storage)
    : device_(Com<IDirect3DDevice9>::Share(device)),
      container_(Com<IDirect3DTexture9>::Share(container)),
      usage_(usage),
      pool_(pool),
      format_(format),
      storage_(std::move(storage)) {}

HRESULT STDMETHODCALLTYPE D3D9Surface::GetDevice(IDirect3DDevice9** ppDevice) {
    if (ppDevice == nullptr) return D3DERR_INVALIDCALL;
    *ppDevice = Com<IDirect3DDevice9>(device_).Detach();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE D3D9Surface::GetDesc(D3DSURFACE_DESC* pDesc) {
    if (pDesc == nullptr) return D3DERR_INVALIDCALL;
    DescribeSurface(*storage_, format_, usage_, pool_, *pDesc);
    return D3D_OK;
}

// Surfaces in system memory lock; render targets in video memory do not, as on real devices.
HRESULT STDMETHODCALLTYPE D3D9Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    const HRESULT fault = TakeCallFault("LockRect");
    if (FAILED(fault)) return fault;
    // One lock at a time for each surface object: a second LockRect fails until UnlockRect is
    // called.
    if (pLockedRect == nullptr || locked_ || pool_ == D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    UINT left = 0, top = 0;
    if (pRect != nullptr) {
        // Same rule as for copies: not empty, not negative, inside the surface. The sign tests
        // come first so that the casts cannot turn a negative edge into a large one.
        if (pRect->left < 0 || pRect->top < 0 || pRect->left >= pRect->right || pRect->top >= pRect->bottom ||
            static_cast<UINT>(pRect->right) > storage_->Width() ||
            static_cast<UINT>(pRect->bottom) > storage_->Height())
            return D3DERR_INVALIDCALL;
        left = static_cast<UINT>(pRect->left);
        top = static_cast<UINT>(pRect->top);
    }
    // The pitch is that of the full surface even when only a part is locked, so the caller steps
    // rows of the whole image.
    pLockedRect->Pitch = static_cast<INT>(storage_->RowPitch());
    // Points at the first pixel of the rectangle. With a pitch of 256, 4 bytes per pixel, top 2
    // and left 3, the offset is 2 * 256 + 3 * 4 = 524 bytes. The operands are widened first so the
    // products are made in size_t.
    pLockedRect->pBits = storage_->Pixels() + static_cast<size_t>(top) * storage_->RowPitch() +
                         static_cast<size_t>(left) * storage_->Format().bytesPerPixel;
    locked_ = true;
    // Remembered here because UnlockRect gets no flags and must know whether to report a write.
    lockedForWrite_ = (Flags & D3DLOCK_READONLY) == 0;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE D3D9Surface::UnlockRect() {
    if (!locked_) return D3DERR_INVALIDCALL;
    // The caller writes through a raw pointer that the storage cannot observe, so the end of the
    // lock is where the change is reported; read-only locks skip it.
    if (lockedForWrite_) storage_->MarkWritten();
    locked_ = false;
    lockedForWrite_ = false;
    return D3D_OK;
}

// Returns a borrowed pointer without adding a reference, valid as long as the caller's own. A
// surface of another class gives null.
D3D9Surface* D3D9SurfaceOf(IDirect3DSurface9* surface) {
    return surface == nullptr ? nullptr : dynamic_cast<D3D9Surface*>(surface);
}

}  // namespace d3d

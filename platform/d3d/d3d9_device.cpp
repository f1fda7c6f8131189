// The software Direct3D 9Ex device: shared render-target textures (created, or opened by a share
// handle from either API), system-memory surfaces, the copies between them and event queries.
#include "d3d/d3d9_device.h"

#include <new>

#include "d3d/d3d9_texture.h"
#include "d3d/d3d_testing.h"

namespace d3d {
namespace {

// Event queries complete at once: the device has done its work when the call returns.
class D3D9Query final : public ComObject<IDirect3DQuery9> {
public:
    // Issue keeps no state, so GetData reports completion even on a query that was never issued.
    HRESULT STDMETHODCALLTYPE Issue(DWORD dwIssueFlags) override {
        (void)dwIssueFlags;
        return D3D_OK;
    }
    // The answer is a constant TRUE rather than a tracked state, so a caller that loops until the
    // event is signalled leaves on its first pass.
    HRESULT STDMETHODCALLTYPE GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) override {
        (void)dwGetDataFlags;
        // A null buffer with size 0 is a plain poll for completion and succeeds; a null buffer
        // with any other size is refused.
        if (pData == nullptr) return dwSize == 0 ? S_OK : D3DERR_INVALIDCALL;
        // The size must match exactly, because the write below stores a whole BOOL: a 1-byte or an
        // 8-byte buffer is refused alike.
        if (dwSize != sizeof(BOOL)) return D3DERR_INVALIDCALL;
        *static_cast<BOOL*>(pData) = TRUE;
        return S_OK;
    }
};

// Leaves `storage` to the chosen factory and passes its result on unchanged. A format without a
// FormatInfo entry fails here, before any storage is made.
HRESULT MakeStorage(UINT width, UINT height, D3DFORMAT format, bool shared, std::shared_ptr<TextureStorage>& storage) {
    FormatInfo info = {};
    if (!FormatFromD3d9(format, info)) return E_INVALIDARG;
    return shared ? TextureStorage::CreateShared(width, height, info, storage)
                  : TextureStorage::CreateLocal(width, height, info, storage);
}

// The shared texture of `handle`, which must have the size and layout the caller expects.
HRESULT OpenStorage(HANDLE handle, UINT width, UINT height, D3DFORMAT format,
                    std::shared_ptr<TextureStorage>& storage) {
    // The format is checked before the handle is opened, so an unknown format gives E_INVALIDARG
    // whatever the handle is.
    FormatInfo info = {};
    if (!FormatFromD3d9(format, info)) return E_INVALIDARG;
    std::shared_ptr<TextureStorage> opened;
    const HRESULT result = TextureStorage::OpenShared(handle, opened);
    if (FAILED(result)) return result;
    // Only the layout is compared, not the D3DFORMAT itself, so two formats that map to one layout
    // can open the same texture. The size must match exactly: a 64x64 texture does not open as
    // 64x32.
    if (opened->Width() != width || opened->Height() != height || opened->Format().layout != info.layout)
        return E_INVALIDARG;
    // The result is handed over only after the checks; on a mismatch `opened` drops its reference
    // and the caller's pointer stays as it was.
    storage = std::move(opened);
    return S_OK;
}

// The source rectangle of UpdateSurface placed at the destination point, inside both surfaces.
bool PlaceRect(const TextureStorage& from, const RECT* sourceRect, const TextureStorage& to, const POINT* point,
               RECT& source, POINT& destination) {
    // A null rectangle means the whole source and a null point means the top-left corner, so
    // passing neither copies everything to 0,0.
    source = sourceRect != nullptr ? *sourceRect
                                   : RECT{0, 0, static_cast<LONG>(from.Width()), static_cast<LONG>(from.Height())};
    destination = point != nullptr ? *point : POINT{0, 0};
    // This has to come before the casts below: once left is at least 0 and right is greater than
    // left, right is positive and converts to UINT unchanged. Empty rectangles are refused too,
    // not treated as a copy of nothing.
    if (source.left < 0 || source.top < 0 || source.left >= source.right || source.top >= source.bottom) return false;
    if (static_cast<UINT>(source.right) > from.Width() || static_cast<UINT>(source.bottom) > from.Height())
        return false;
    if (destination.x < 0 || destination.y < 0) return false;
    // The sum is made in 64 bits because destination.x may be as large as 2147483647, where adding
    // a width would overflow a LONG. Example: a source from 16 to 48 is 32 wide; placed at x = 40
    // it ends at 72, which does not fit a 64-wide destination.
    const uint64_t right = static_cast<uint64_t>(destination.x) + static_cast<uint64_t>(source.right - source.left);
    const uint64_t bottom = static_cast<uint64_t>(destination.y) + static_cast<uint64_t>(source.bottom - source.top);
    // Right and bottom are exclusive edges, so reaching exactly the width or height still fits.
    return right <= to.Width() && bottom <= to.Height();
}

}  // namespace

// The new object starts with one reference, which belongs to the caller, and takes a reference on
// this device, so the device outlives its textures.
HRESULT STDMETHODCALLTYPE D3D9Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                                    D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                                    HANDLE* pSharedHandle) {
    // Cleared before the fault check, so the caller sees null after every failure, a forced one
    // included.
    InitReturnPtr(ppTexture);
    const HRESULT fault = TakeCallFault("CreateTexture");
    if (FAILED(fault)) return fault;
    // Levels 0 and 1 both give a single level; longer mip chains are refused.
    if (ppTexture == nullptr || Levels > 1) return D3DERR_INVALIDCALL;
    if (Pool != D3DPOOL_DEFAULT && Pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    // The pointer itself asks for sharing; the value it points to then decides between creating
    // and opening.
    const bool sharing = pSharedHandle != nullptr;
    if (sharing && Pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    std::shared_ptr<TextureStorage> storage;
    // Three cases: no pointer makes a local texture, a pointer to null makes a shared one whose
    // handle is returned below, and a pointer to a handle opens that texture.
    const HRESULT result = sharing && *pSharedHandle != nullptr
                               ? OpenStorage(*pSharedHandle, Width, Height, Format, storage)
                               : MakeStorage(Width, Height, Format, sharing, storage);
    if (FAILED(result)) return result;
    *ppTexture = new (std::nothrow) D3D9Texture(this, Usage, Format, storage);
    // Returning here leaves *pSharedHandle as the caller set it, and the storage reference held by
    // this call goes with the local pointer.
    if (*ppTexture == nullptr) return E_OUTOFMEMORY;
    // "CreateTexture.ShareHandle" plays a driver that makes the shared texture but hands out no handle.
    if (sharing && *pSharedHandle == nullptr && !FAILED(TakeCallFault("CreateTexture.ShareHandle")))
        *pSharedHandle = storage->ShareHandle();
    return D3D_OK;
}

// Makes a surface of its own, with no container and usage 0. It therefore never counts as a render
// target, and GetRenderTargetData refuses it as a source even in the default pool.
HRESULT STDMETHODCALLTYPE D3D9Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                                  D3DPOOL Pool, IDirect3DSurface9** ppSurface,
                                                                  HANDLE* pSharedHandle) {
    InitReturnPtr(ppSurface);
    const HRESULT fault = TakeCallFault("CreateOffscreenPlainSurface");
    if (FAILED(fault)) return fault;
    // Sharing is refused outright here, even with a pointer to a null handle; only CreateTexture
    // shares.
    if (ppSurface == nullptr || Pool == D3DPOOL_MANAGED || pSharedHandle != nullptr) return D3DERR_INVALIDCALL;
    std::shared_ptr<TextureStorage> storage;
    const HRESULT result = MakeStorage(Width, Height, Format, false, storage);
    if (FAILED(result)) return result;
    *ppSurface = new (std::nothrow) D3D9Surface(this, nullptr, 0, Pool, Format, storage);
    return *ppSurface == nullptr ? E_OUTOFMEMORY : D3D_OK;
}

// From a system-memory surface into a video-memory one, as on real devices.
HRESULT STDMETHODCALLTYPE D3D9Device::UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                                    IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) {
    const HRESULT fault = TakeCallFault("UpdateSurface");
    if (FAILED(fault)) return fault;
    // The conversion gives null both for a null argument and for a surface of another
    // implementation, so the one check below covers both.
    D3D9Surface* source = D3D9SurfaceOf(pSourceSurface);
    D3D9Surface* destination = D3D9SurfaceOf(pDestinationSurface);
    if (source == nullptr || destination == nullptr || source->Pool() != D3DPOOL_SYSTEMMEM ||
        destination->Pool() != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    TextureStorage& to = destination->Storage();
    const TextureStorage& from = source->Storage();
    RECT rect = {};
    POINT point = {};
    // The layouts must agree because CopyRect gets no format to convert to. PlaceRect runs last
    // and fills `rect` and `point`, which are used only when it succeeds.
    if (from.Format().layout != to.Format().layout || !PlaceRect(from, pSourceRect, to, pDestPoint, rect, point))
        return D3DERR_INVALIDCALL;
    // PlaceRect has shown that the offsets are not negative and the extents are positive, so these
    // casts keep their values.
    to.CopyRect(from, static_cast<UINT>(rect.left), static_cast<UINT>(rect.top), static_cast<UINT>(point.x),
                static_cast<UINT>(point.y), static_cast<UINT>(rect.right - rect.left),
                static_cast<UINT>(rect.bottom - rect.top));
    return D3D_OK;
}

// From a render target into a system-memory surface of the same size and format.
HRESULT STDMETHODCALLTYPE D3D9Device::GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                          IDirect3DSurface9* pDestSurface) {
    const HRESULT fault = TakeCallFault("GetRenderTargetData");
    if (FAILED(fault)) return fault;
    D3D9Surface* source = D3D9SurfaceOf(pRenderTarget);
    D3D9Surface* destination = D3D9SurfaceOf(pDestSurface);
    // The null checks come first since the later conditions dereference both surfaces. The source
    // needs the render-target usage, which a level surface takes from its texture.
    if (source == nullptr || destination == nullptr || !source->IsRenderTarget() ||
        destination->Pool() != D3DPOOL_SYSTEMMEM || !destination->Storage().Matches(source->Storage()))
        return D3DERR_INVALIDCALL;
    TextureStorage& to = destination->Storage();
    // The whole surface is copied from corner to corner; the destination's size serves for both
    // because Matches has just held.
    to.CopyRect(source->Storage(), 0, 0, 0, 0, to.Width(), to.Height());
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE D3D9Device::CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) {
    InitReturnPtr(ppQuery);
    const HRESULT fault = TakeCallFault("CreateQuery");
    if (FAILED(fault)) return fault;
    // Tested before the null check, so a caller that only probes for support gets
    // D3DERR_NOTAVAILABLE for other query types or while queries are refused.
    if (Type != D3DQUERYTYPE_EVENT || QueriesRefused()) return D3DERR_NOTAVAILABLE;
    if (ppQuery == nullptr) return D3D_OK;  // asks only whether the type is supported
    *ppQuery = new (std::nothrow) D3D9Query;
    return *ppQuery == nullptr ? E_OUTOFMEMORY : D3D_OK;
}

}  // namespace d3d

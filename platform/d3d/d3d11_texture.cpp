/*
 * Puts Direct3D 11 texture objects over a TextureStorage, which holds the pixels. Create checks a
 * description, makes local or shared storage, fills it from any initial data and wraps it; Open
 * goes the other way, from a share handle to existing storage and from that to a description. Map
 * hands out a pointer straight into the storage, so Unmap has to follow for a write to be reported
 * to it. Some calls first ask TakeCallFault whether they should fail, and return that failure
 * instead of doing their work.
 */
#include "d3d/d3d11_texture.h"

#include <cstring>
#include <new>

#include "d3d/d3d_testing.h"

namespace d3d {
namespace {

bool IsStaging(const D3D11_TEXTURE2D_DESC& desc) { return desc.Usage == D3D11_USAGE_STAGING; }

// The descriptions the software device can make: one level, one slice, no multisampling, default
// or staging usage, sharing only for default textures and never with a keyed mutex.
HRESULT CheckDesc(const D3D11_TEXTURE2D_DESC& desc, FormatInfo& format) {
    if (!FormatFromDxgi(desc.Format, format)) return E_INVALIDARG;
    if (desc.MipLevels != 1 || desc.ArraySize != 1 || desc.SampleDesc.Count != 1 || desc.SampleDesc.Quality != 0)
        return E_INVALIDARG;
    const UINT cpuAccess = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    const UINT bindable = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    // Masking off the one permitted bit leaves any other flag nonzero, so SHARED alone or no flag
    // passes and SHARED combined with anything else is refused.
    if ((desc.MiscFlags & ~static_cast<UINT>(D3D11_RESOURCE_MISC_SHARED)) != 0) return E_INVALIDARG;
    if (IsStaging(desc)) {
        // A staging texture must name at least one kind of CPU access, because Map later compares
        // the requested access with these flags.
        if (desc.BindFlags != 0 || desc.MiscFlags != 0 || desc.CPUAccessFlags == 0 ||
            (desc.CPUAccessFlags & ~cpuAccess) != 0)
            return E_INVALIDARG;
        return S_OK;
    }
    if (desc.Usage != D3D11_USAGE_DEFAULT || desc.CPUAccessFlags != 0 || (desc.BindFlags & ~bindable) != 0)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CopyInitialData(TextureStorage& storage, const D3D11_SUBRESOURCE_DATA& data) {
    // Widened before multiplying, so the product is formed in size_t. With 4 bytes per pixel, a
    // width of 100 needs a pitch of at least 400; a larger pitch is accepted as row padding.
    const size_t rowBytes = static_cast<size_t>(storage.Width()) * storage.Format().bytesPerPixel;
    if (data.pSysMem == nullptr || data.SysMemPitch < rowBytes) return E_INVALIDARG;
    const unsigned char* source = static_cast<const unsigned char*>(data.pSysMem);
    return storage.WriteRows(source, data.SysMemPitch) ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

D3D11Texture::D3D11Texture(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc,
                           std::shared_ptr<TextureStorage> storage)
    : device_(Com<ID3D11Device>::Share(device)), desc_(desc), storage_(std::move(storage)) {}

HRESULT D3D11Texture::Create(ID3D11Device* device, const D3D11_TEXTURE2D_DESC* desc,
                             const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture) {
    InitReturnPtr(texture);
    if (desc == nullptr) return E_INVALIDARG;
    FormatInfo format = {};
    HRESULT result = CheckDesc(*desc, format);
    if (FAILED(result)) return result;
    std::shared_ptr<TextureStorage> storage;
    const bool shared = (desc->MiscFlags & D3D11_RESOURCE_MISC_SHARED) != 0;
    result = shared ? TextureStorage::CreateShared(desc->Width, desc->Height, format, storage)
                    : TextureStorage::CreateLocal(desc->Width, desc->Height, format, storage);
    if (FAILED(result)) return result;
    // An early return from here on drops the only reference to a new local storage, so nothing has
    // to be undone by hand.
    if (initialData != nullptr) {
        result = CopyInitialData(*storage, *initialData);
        if (FAILED(result)) return result;
    }
    // Checking only, as the real call does when it has nowhere to put the texture.
    if (texture == nullptr) return S_FALSE;
    *texture = new (std::nothrow) D3D11Texture(device, *desc, std::move(storage));
    return *texture == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT D3D11Texture::Open(ID3D11Device* device, HANDLE handle, REFIID riid, void** resource) {
    InitReturnPtr(resource);
    if (resource == nullptr) return E_INVALIDARG;
    std::shared_ptr<TextureStorage> storage;
    const HRESULT result = TextureStorage::OpenShared(handle, storage);
    if (FAILED(result)) return result;
    // Only the size and format come from the storage. The other fields are fixed, so the
    // description may differ from the creator's, for example in its bind flags.
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = storage->Width();
    desc.Height = storage->Height();
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = storage->Format().dxgi;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    // The new object starts with a count of one, which Adopt takes over. A successful
    // QueryInterface raises it to two and the end of the scope brings it back to one, the
    // caller's. If the interface is not supported, the same release deletes the texture.
    Com<D3D11Texture> texture = Com<D3D11Texture>::Adopt(new (std::nothrow) D3D11Texture(device, desc, storage));
    if (!texture) return E_OUTOFMEMORY;
    return texture->QueryInterface(riid, resource);
}

HRESULT STDMETHODCALLTYPE D3D11Texture::QueryInterface(REFIID riid, void** ppvObject) {
    // Only this interface can be made to fail; the out pointer is still nulled, as in the base
    // class.
    if (riid == IID_IDXGIResource) {
        const HRESULT fault = TakeCallFault("QueryInterface(IDXGIResource)");
        if (FAILED(fault)) {
            InitReturnPtr(ppvObject);
            return fault;
        }
    }
    return ComObject::QueryInterface(riid, ppvObject);
}

void STDMETHODCALLTYPE D3D11Texture::GetDevice(ID3D11Device** ppDevice) {
    // The temporary copy adds a reference and Detach passes it on, so the caller must release the
    // device.
    if (ppDevice != nullptr) *ppDevice = Com<ID3D11Device>(device_).Detach();
}

void STDMETHODCALLTYPE D3D11Texture::GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension) {
    if (pResourceDimension != nullptr) *pResourceDimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
}

void STDMETHODCALLTYPE D3D11Texture::GetDesc(D3D11_TEXTURE2D_DESC* pDesc) {
    if (pDesc != nullptr) *pDesc = desc_;
}

HRESULT STDMETHODCALLTYPE D3D11Texture::GetSharedHandle(HANDLE* pSharedHandle) {
    if (pSharedHandle == nullptr) return E_INVALIDARG;
    const HRESULT fault = TakeCallFault("GetSharedHandle");
    if (FAILED(fault)) {
        *pSharedHandle = nullptr;
        return fault;
    }
    *pSharedHandle = storage_->ShareHandle();
    // The storage decides this, not the flags in desc_, so callers must go by the result and not
    // by the handle alone.
    return storage_->Shared() ? S_OK : DXGI_ERROR_INVALID_CALL;
}

// Only staging textures are mapped, each once at a time, for the access they were made with.
HRESULT D3D11Texture::Map(D3D11_MAP type, D3D11_MAPPED_SUBRESOURCE* mapped) {
    // READ_WRITE sets both flags. The discard and no-overwrite kinds set neither and are refused
    // below.
    const bool reads = type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE;
    const bool writes = type == D3D11_MAP_WRITE || type == D3D11_MAP_READ_WRITE;
    if (mapped == nullptr || !IsStaging(desc_) || mapped_ || (!reads && !writes)) return E_INVALIDARG;
    if ((reads && (desc_.CPUAccessFlags & D3D11_CPU_ACCESS_READ) == 0) ||
        (writes && (desc_.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE) == 0))
        return E_INVALIDARG;
    mapped->pData = storage_->Pixels();
    mapped->RowPitch = storage_->RowPitch();
    // There is a single slice, so this is the size of the whole image: a row pitch of 400 and 50
    // rows give 20000.
    mapped->DepthPitch = storage_->RowPitch() * storage_->Height();
    mapped_ = true;
    mappedForWrite_ = writes;
    return S_OK;
}

void D3D11Texture::Unmap() {
    if (!mapped_) return;
    // Must come before the flags are cleared; a mapping made only for reading leaves the storage
    // unmarked.
    if (mappedForWrite_) storage_->MarkWritten();
    mapped_ = false;
    mappedForWrite_ = false;
}

// The result is borrowed: no reference is added, so it is valid only while the caller keeps
// `resource` alive. An object of another class gives null.
D3D11Texture* D3D11TextureOf(ID3D11Resource* resource) {
    return resource == nullptr ? nullptr : dynamic_cast<D3D11Texture*>(resource);
}

}  // namespace d3d

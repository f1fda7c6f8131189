// Direct3D 11 textures of the software device: shared, default or staging.
#pragma once

#include <memory>

#include "d3d/d3d_com.h"
#include "d3d/d3d_storage_source.h"

namespace d3d {

class D3D11Texture final : public ComObject<ID3D11Texture2D, IDXGIResource>, public StorageSource {
public:
    D3D11Texture(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc, std::shared_ptr<TextureStorage> storage);

    // Validates `desc`, then makes the texture (shared when its flags say so).
    static HRESULT Create(ID3D11Device* device, const D3D11_TEXTURE2D_DESC* desc,
                          const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture);
    // Opens the shared texture of `handle` as a default-usage texture of `device`.
    static HRESULT Open(ID3D11Device* device, HANDLE handle, REFIID riid, void** resource);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
    void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension) override;
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* pSharedHandle) override;

    TextureStorage& Storage() const override { return *storage_; }
    UINT FormatCode() const override { return static_cast<UINT>(desc_.Format); }
    const D3D11_TEXTURE2D_DESC& Desc() const { return desc_; }

    // Map and Unmap of the immediate context.
    HRESULT Map(D3D11_MAP type, D3D11_MAPPED_SUBRESOURCE* mapped);
    void Unmap();

private:
    Com<ID3D11Device> device_;
    D3D11_TEXTURE2D_DESC desc_;
    std::shared_ptr<TextureStorage> storage_;
    bool mapped_ = false;
    bool mappedForWrite_ = false;
};

// The texture object behind a resource pointer of the stand-in, or null.
D3D11Texture* D3D11TextureOf(ID3D11Resource* resource);

}  // namespace d3d

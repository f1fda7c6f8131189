// Event queries of the software device: the device does its work at once, so an ended query is
// complete.
#pragma once

#include "d3d/d3d_com.h"

namespace d3d {

class D3D11Query final : public ComObject<ID3D11Query> {
public:
    D3D11Query(ID3D11Device* device, const D3D11_QUERY_DESC& desc)
        : device_(Com<ID3D11Device>::Share(device)), desc_(desc) {}

    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override {
        if (ppDevice != nullptr) *ppDevice = Com<ID3D11Device>(device_).Detach();
    }
    UINT STDMETHODCALLTYPE GetDataSize() override { return sizeof(BOOL); }
    void STDMETHODCALLTYPE GetDesc(D3D11_QUERY_DESC* pDesc) override {
        if (pDesc != nullptr) *pDesc = desc_;
    }

    void MarkEnded() { ended_ = true; }
    bool Ended() const { return ended_; }

private:
    Com<ID3D11Device> device_;
    D3D11_QUERY_DESC desc_;
    bool ended_ = false;
};

D3D11Query* D3D11QueryOf(ID3D11Asynchronous* asynchronous);

}  // namespace d3d

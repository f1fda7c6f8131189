// The software adapters that DXGI lists, and their outputs.
#pragma once

#include "d3d/d3d_com.h"

namespace d3d {

class DxgiAdapter final : public ComObject<IDXGIAdapter> {
public:
    explicit DxgiAdapter(int index) : index_(index) {}
    int Index() const { return index_; }

    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT Output, IDXGIOutput** ppOutput) override;
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) override;

private:
    int index_;
};

// The index of an adapter of the stand-in, or -1 for anything else.
int AdapterIndexOf(IDXGIAdapter* adapter);

}  // namespace d3d

// Shared pieces of the d3d stand-in tests: references released by scope, a fixture that resets
// the test controls and proves that a test leaves no COM object alive, and small makers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/d3d.h"
#include "platform/testing.h"
#include "support/isolated_environment.h"

// Gives the d3d tests scoped ownership of COM references, a leak check around each test, and
// makers for devices, texture descriptions and test bytes. D3DTest notes the number of live
// objects at the start and compares it at the end, so references held by a test body must be
// released before TearDown, which ComPtr locals are. The device makers drop the API's result, and
// a failure reaches the caller as an empty pointer.
struct ComRelease {
    void operator()(IUnknown* object) const {
        if (object != nullptr) object->Release();
    }
};
// Wrapping a raw pointer takes over its reference without an AddRef, so the raw pointer must not
// be released as well.
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease>;

class D3DTest : public IsolatedTest {
protected:
    void SetUp() override {
        TestD3DReset();
        liveAtStart_ = TestD3DLiveObjects();
    }
    void TearDown() override {
        // The count is compared before the reset, so the reset cannot influence it.
        EXPECT_EQ(TestD3DLiveObjects(), liveAtStart_) << "COM objects left alive";
        TestD3DReset();
    }

private:
    long liveAtStart_ = 0;
};

// A context, when asked for, arrives with its own reference that the caller must release.
inline ComPtr<ID3D11Device> MakeDevice11(ID3D11DeviceContext** context = nullptr) {
    ID3D11Device* device = nullptr;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device, nullptr,
                      context);
    return ComPtr<ID3D11Device>(device);
}

inline D3D11_TEXTURE2D_DESC SharedDesc(UINT width, UINT height, DXGI_FORMAT format) {
    return {width,
            height,
            1,
            1,
            format,
            {1, 0},
            D3D11_USAGE_DEFAULT,
            D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
            0,
            D3D11_RESOURCE_MISC_SHARED};
}

// Staging textures may have no bind flags, hence the 0 before the CPU access flags.
inline D3D11_TEXTURE2D_DESC StagingDesc(UINT width, UINT height, DXGI_FORMAT format) {
    return {width, height, 1, 1, format, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE,
            0};
}

// Gives null if the texture offers no IDXGIResource. The queried interface is released here, and
// the handle itself keeps no reference to the texture.
inline HANDLE SharedHandleOf(ID3D11Texture2D* texture) {
    void* resource = nullptr;
    HANDLE handle = nullptr;
    if (SUCCEEDED(texture->QueryInterface(IID_IDXGIResource, &resource))) {
        static_cast<IDXGIResource*>(resource)->GetSharedHandle(&handle);
        static_cast<IDXGIResource*>(resource)->Release();
    }
    return handle;
}

inline ComPtr<IDirect3DDevice9Ex> MakeDevice9(ComPtr<IDirect3D9Ex>& d3d) {
    IDirect3D9Ex* made = nullptr;
    Direct3DCreate9Ex(D3D_SDK_VERSION, &made);
    d3d.reset(made);
    if (made == nullptr) return nullptr;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.Windowed = TRUE;
    IDirect3DDevice9Ex* device = nullptr;
    made->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, nullptr,
                         &device);
    return ComPtr<IDirect3DDevice9Ex>(device);
}

// A pattern no two rows or pixels share, so a lost, swapped or shifted row shows.
inline std::vector<unsigned char> Pattern(size_t bytes, unsigned seed) {
    std::vector<unsigned char> pattern(bytes);
    // Since 7 * 256 is a multiple of 256, the first term alone would repeat every 256 bytes; i /
    // 251 breaks that. With seed 1, byte 0 is 31 and byte 256 is 32.
    for (size_t i = 0; i < bytes; ++i) pattern[i] = static_cast<unsigned char>((i * 7 + i / 251 + seed * 31) & 0xFF);
    return pattern;
}

inline std::string Hex(const std::vector<unsigned char>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

inline uint32_t LowBits(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

// veltoDirectX on Direct3D 11: the driver-type fallback, the selected adapter, and the shared
// and staging textures with their message boxes and printed lines.
#include "cpp/directx/directx_test_support.h"

namespace {

using DirectX11Test = DirectXTest;

// Calls veltoDirectX while chosen Direct3D calls are made to fail by name, then compares the
// results, the output slots and the reported text. A fault is armed before the call under test,
// and call counters show how many attempts it made. Returned objects are handed to a ComPtr,
// because the fixture counts live objects and would notice a lost one. Shared-texture errors
// appear as message boxes, staging errors as printed lines plus a box; TakeBoxes empties the
// record, so the next check starts from none.
TEST_F(DirectX11Test, DriverTypeFallback) {
    struct Case {
        const char* failing;  // driver types made to fail, besides the hardware one that always does
        bool opens;
        D3D_DRIVER_TYPE finalType;
    } cases[] = {
        {nullptr, true, D3D_DRIVER_TYPE_WARP},
        {"D3D11CreateDevice.WARP", true, D3D_DRIVER_TYPE_REFERENCE},
        {"D3D11CreateDevice", false, D3D_DRIVER_TYPE_REFERENCE},
    };
    // A name without a suffix covers the calls for all driver types, so the third case fails
    // hardware, WARP and reference alike. Counting works the same way: hardware then WARP makes 2
    // calls, and going on to reference makes 3, whether or not that one opens.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.failing == nullptr ? "none" : test.failing);
        TestD3DReset();
        if (test.failing != nullptr) TestD3DFailCall(test.failing, E_FAIL);
        veltoDirectX directX;
        ID3D11Device* device = nullptr;
        EXPECT_EQ(Printed([&] { device = directX.OpenDX11device(); }), "");
        ComPtr<ID3D11Device> held(device);
        EXPECT_EQ(device != nullptr, test.opens);
        // driverType keeps the last type tried: it reads REFERENCE even when nothing opened, so it
        // is no sign of success.
        EXPECT_EQ(directX.driverType, test.finalType);
        EXPECT_EQ(directX.immediateContext != nullptr, test.opens);
        EXPECT_EQ(directX.featureLevel, D3D_FEATURE_LEVEL_11_0);
        EXPECT_EQ(TestD3DCallCount("D3D11CreateDevice"),
                  test.opens && test.finalType == D3D_DRIVER_TYPE_WARP ? 2u : 3u);
    }
    EXPECT_TRUE(TakeBoxes().empty());
}

// With an adapter selected there is one attempt on it and no fallback; the driver type stays.
TEST_F(DirectX11Test, SelectedAdapterWithoutFallback) {
    veltoDirectX directX;
    ASSERT_TRUE(directX.SetAdapter(0));
    const D3D_DRIVER_TYPE before = directX.driverType;
    TestD3DReset();
    ComPtr<ID3D11Device> device(directX.OpenDX11device());
    EXPECT_TRUE(device);
    // Direct3D 11 accepts an explicit adapter only with the UNKNOWN driver type, so the attempt is
    // counted under that name.
    EXPECT_EQ(TestD3DCallCount("D3D11CreateDevice.UNKNOWN"), 1u);
    device.reset();

    TestD3DFailCall("D3D11CreateDevice.UNKNOWN", DXGI_ERROR_UNSUPPORTED);
    EXPECT_EQ(directX.OpenDX11device(), nullptr);
    // The counters still hold the first open: 1 successful call plus 1 refused call gives 2.
    // Falling back to WARP and reference would make it 4.
    EXPECT_EQ(TestD3DCallCount("D3D11CreateDevice"), 2u) << "no WARP or reference attempt";
    EXPECT_EQ(directX.driverType, before);
    // The context from the first, successful open must not remain after a failed one.
    EXPECT_EQ(directX.immediateContext, nullptr);
}

TEST_F(DirectX11Test, SharedTextureAndItsMessageBoxes) {
    veltoDirectX directX;
    ComPtr<ID3D11Device> device(directX.OpenDX11device());
    ASSERT_TRUE(device);

    ID3D11Texture2D* texture = nullptr;
    HANDLE handle = nullptr;
    ASSERT_TRUE(directX.CreateSharedDX11Texture(device.get(), 640, 360, DXGI_FORMAT_B8G8R8A8_UNORM, &texture, handle));
    ComPtr<ID3D11Texture2D> held(texture);
    EXPECT_NE(reinterpret_cast<uintptr_t>(handle) & 0x80000000u, 0u);
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
    // 0x28 is render target (0x20) plus shader resource (0x8). MiscFlags 0x2 below is the shared
    // flag, which GetSharedHandle needs.
    EXPECT_EQ(desc.BindFlags, 0x28u);
    EXPECT_EQ(desc.MiscFlags, 0x2u);
    EXPECT_TRUE(TakeBoxes().empty());

    struct Case {
        UINT width;
        UINT height;
        UINT format;
        HRESULT fault;  // S_OK: none, the arguments themselves fail
        const char* text;
    } cases[] = {
        {0, 360, 87, S_OK, "CreateSharedDX11Texture ERROR : [0x80070057]\n    An invalid parameter was passed."},
        {640, 0, 87, S_OK, "CreateSharedDX11Texture ERROR : [0x80070057]\n    An invalid parameter was passed."},
        {640, 360, 1, S_OK, "CreateSharedDX11Texture ERROR : [0x80070057]\n    An invalid parameter was passed."},
        {640, 360, 87, E_OUTOFMEMORY,
         "CreateSharedDX11Texture ERROR : [0x8007000e]\n    Direct3D could not allocate sufficient memory."},
        {640, 360, 87, D3DERR_INVALIDCALL,
         "CreateSharedDX11Texture ERROR : [0x8876086c]\n    The method call is invalid."},
        {640, 360, 87, E_FAIL, "CreateSharedDX11Texture ERROR : [0x80004005]\n    Unlisted error"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        if (test.fault != S_OK) TestD3DFailCall("CreateTexture2D", test.fault, 1);
        // Made-up addresses that the method must not release or follow. Finding them intact
        // afterwards proves that a failure leaves both outputs as the caller set them.
        ID3D11Texture2D* slot = reinterpret_cast<ID3D11Texture2D*>(0x1234);
        HANDLE kept = reinterpret_cast<HANDLE>(0x5678);
        EXPECT_FALSE(directX.CreateSharedDX11Texture(device.get(), test.width, test.height,
                                                     static_cast<DXGI_FORMAT>(test.format), &slot, kept));
        EXPECT_EQ(slot, reinterpret_cast<ID3D11Texture2D*>(0x1234)) << "slot unchanged";
        EXPECT_EQ(kept, reinterpret_cast<HANDLE>(0x5678)) << "handle unchanged";
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>{std::string("VeltoDirectX: ") + test.text});
    }

    EXPECT_FALSE(directX.CreateSharedDX11Texture(nullptr, 64, 64, DXGI_FORMAT_B8G8R8A8_UNORM, &texture, handle));
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"VeltoDirectX: CreateSharedDX11Texture NULL device"});

    // The texture made before the failed query is given back, not left behind.
    TestD3DFailCall("QueryInterface(IDXGIResource)", E_NOINTERFACE, 1);
    ID3D11Texture2D* slot = nullptr;
    EXPECT_FALSE(directX.CreateSharedDX11Texture(device.get(), 64, 64, DXGI_FORMAT_B8G8R8A8_UNORM, &slot, handle));
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"VeltoDirectX: CreateSharedDX11Texture : QueryInterface error"});

    // A texture without a share handle is no sender's texture: false, nothing left behind.
    const long live = TestD3DLiveObjects();
    // The texture already exists when this call fails, so the method has to undo it: the live
    // count must return to the value taken before.
    TestD3DFailCall("GetSharedHandle", DXGI_ERROR_INVALID_CALL, 1);
    HANDLE none = nullptr;
    EXPECT_FALSE(directX.CreateSharedDX11Texture(device.get(), 64, 64, DXGI_FORMAT_B8G8R8A8_UNORM, &slot, none));
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(TestD3DLiveObjects(), live);
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"VeltoDirectX: CreateSharedDX11Texture : GetSharedHandle error"});
}

TEST_F(DirectX11Test, StagingTextureAndItsPrintedLines) {
    veltoDirectX directX;
    ComPtr<ID3D11Device> device(directX.OpenDX11device());
    // Must start at null, because the method releases a texture it finds in the slot and would
    // take a stray pointer for one.
    ID3D11Texture2D* slot = nullptr;
    ASSERT_TRUE(directX.CreateStagingDX11Texture(device.get(), 32, 8, DXGI_FORMAT_B8G8R8A8_UNORM, &slot));
    D3D11_TEXTURE2D_DESC desc = {};
    slot->GetDesc(&desc);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_STAGING);
    // CPU read (0x20000) plus write (0x10000) access.
    EXPECT_EQ(desc.CPUAccessFlags, 0x30000u);
    EXPECT_EQ(desc.BindFlags | desc.MiscFlags, 0u);
    // A texture already in the slot is replaced, not leaked (the fixture counts the objects).
    ASSERT_TRUE(directX.CreateStagingDX11Texture(device.get(), 16, 8, DXGI_FORMAT_B8G8R8A8_UNORM, &slot));
    // Ownership is taken only after the second call. A ComPtr made after the first would release
    // the 32 by 8 texture a second time, since the replacement had already done so.
    ComPtr<ID3D11Texture2D> held(slot);

    ID3D11Texture2D* empty = nullptr;
    EXPECT_EQ(Printed([&] {
                  EXPECT_FALSE(directX.CreateStagingDX11Texture(nullptr, 16, 8, DXGI_FORMAT_B8G8R8A8_UNORM, &empty));
              }),
              "");
    EXPECT_TRUE(TakeBoxes().empty());

    struct Case {
        HRESULT fault;
        const char* printed;
    } cases[] = {
        {E_OUTOFMEMORY, "CreateTexture2D ERROR : [0x8007000e]\n    E_OUTOFMEMORY \n"},
        {E_INVALIDARG, "CreateTexture2D ERROR : [0x80070057]\n    E_INVALIDARG \n"},
        {D3DERR_INVALIDCALL, "CreateTexture2D ERROR : [0x8876086c]\n    D3DERR_INVALIDCALL \n"},
        {E_FAIL, "CreateTexture2D ERROR : [0x80004005]\n    Unlisted error\n"},
    };
    // A failure reports twice: the code and its name on standard output, and a box with a fixed
    // text that carries no code. E_FAIL has no name in the method's list and gets the Unlisted
    // error line.
    for (const Case& test : cases) {
        TestD3DFailCall("CreateTexture2D", test.fault, 1);
        EXPECT_EQ(Printed([&] {
                      EXPECT_FALSE(
                          directX.CreateStagingDX11Texture(device.get(), 16, 8, DXGI_FORMAT_B8G8R8A8_UNORM, &empty));
                  }),
                  test.printed);
        EXPECT_EQ(empty, nullptr);
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"info: CreateTexture2D ERROR"});
    }
}

}  // namespace

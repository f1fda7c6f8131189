// veltoDirectX on Direct3D 9Ex: the interface, the device with its behaviour flags and printed
// errors, shared textures created or opened by handle, and the system-surface update.
#include <cstring>

#include "../../../platform/d3d/d3d_shared_storage.h"
#include "cpp/directx/directx_test_support.h"

namespace {

using DirectX9Test = DirectXTest;

// Drives the Direct3D 9Ex side of veltoDirectX in the order a caller needs: the interface, a
// device made from it, then textures made on that device. Faults armed by call name reach the
// error branches one at a time, and Printed captures the text they write to standard output. A
// null handle asks for a new shared texture, a filled one opens the texture behind it.
// ReachD3DSharedStorage exposes the shared pixels directly, so the tests can see whether data
// arrived.
TEST_F(DirectX9Test, InterfaceAndDevice) {
    veltoDirectX directX;
    TestD3DFailCall("Direct3DCreate9Ex", D3DERR_NOTAVAILABLE, 1);
    EXPECT_EQ(Printed([&] { EXPECT_EQ(directX.CreateDX9interface(), nullptr); }), "");
    ComPtr<IDirect3D9Ex> d3d(directX.CreateDX9interface());
    ASSERT_TRUE(d3d);

    struct Case {
        DWORD vertexProcessingCaps;
        DWORD flags;
    } cases[] = {{0x17B, 0x54}, {1, 0x54}, {0, 0x34}};
    // Both flag values contain 0x14, multithreaded (0x4) plus pure device (0x10). The rest is the
    // choice: hardware vertex processing (0x40) when the caps report it, software (0x20) when they
    // are 0. Caps of 1 show that the lowest bit, also set in 0x17B, is enough.
    for (const Case& test : cases) {
        TestD3DSetVertexProcessingCaps(test.vertexProcessingCaps);
        ComPtr<IDirect3DDevice9Ex> device(directX.CreateDX9device(d3d.get(), nullptr));
        EXPECT_TRUE(device);
        EXPECT_EQ(TestD3DLastBehaviorFlags(), test.flags) << "caps " << test.vertexProcessingCaps;
    }

    directX.adapterIndex = 1;  // Direct3D 9 knows one adapter only
    EXPECT_EQ(Printed([&] { EXPECT_EQ(directX.CreateDX9device(d3d.get(), nullptr), nullptr); }),
              "veltoDirectX::CreateDX9device - GetDeviceCaps error\n");
    // Back to the valid adapter, so that GetDeviceCaps passes and the fault is met one step later.
    directX.adapterIndex = 0;
    TestD3DFailCall("CreateDeviceEx", D3DERR_NOTAVAILABLE, 1);
    // One HRESULT printed in two forms: 0x8876086a as a signed 32-bit number is 2289436778 -
    // 4294967296 = -2005530518.
    EXPECT_EQ(Printed([&] { EXPECT_EQ(directX.CreateDX9device(d3d.get(), nullptr), nullptr); }),
              "veltoDirectX::CreateDX9device - CreateDeviceEx returned error -2005530518 (8876086a)\n");
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(DirectX9Test, SharedTextureCreatedOrOpened) {
    veltoDirectX directX;
    ComPtr<IDirect3D9Ex> d3d(directX.CreateDX9interface());
    ComPtr<IDirect3DDevice9Ex> device(directX.CreateDX9device(d3d.get(), nullptr));
    ASSERT_TRUE(device);

    IDirect3DTexture9* created = nullptr;
    HANDLE handle = nullptr;
    ASSERT_TRUE(directX.CreateSharedDX9Texture(device.get(), 320, 200, D3DFMT_A8R8G8B8, created, handle));
    ComPtr<IDirect3DTexture9> heldCreated(created);
    ASSERT_NE(handle, nullptr);

    IDirect3DTexture9* opened = nullptr;
    // The filled handle makes the method open instead of create. Passing a copy lets the next
    // check show that it was not changed.
    HANDLE sameHandle = handle;
    ASSERT_TRUE(directX.CreateSharedDX9Texture(device.get(), 320, 200, D3DFMT_A8R8G8B8, opened, sameHandle));
    EXPECT_EQ(sameHandle, handle);
    D3DSharedStorage mine = {}, theirs = {};
    ASSERT_TRUE(ReachD3DSharedStorage(created, mine));
    ASSERT_TRUE(ReachD3DSharedStorage(opened, theirs));
    mine.pixels[0] = 0x42;
    EXPECT_EQ(theirs.pixels[0], 0x42) << "the same texture";
    // A texture in the slot is released before the new one is made (the fixture counts them).
    ASSERT_TRUE(directX.CreateSharedDX9Texture(device.get(), 320, 200, D3DFMT_A8R8G8B8, opened, sameHandle));
    ComPtr<IDirect3DTexture9> heldOpened(opened);

    struct Case {
        HRESULT fault;
        const char* line;
    } cases[] = {
        {E_OUTOFMEMORY, "    E_OUTOFMEMORY \n"},
        {D3DERR_OUTOFVIDEOMEMORY, "    D3DERR_OUTOFVIDEOMEMORY \n"},
        {D3DERR_INVALIDCALL, "    D3DERR_INVALIDCALL \n"},
        {E_FAIL, "    Unknown error\n"},
        {S_OK, "    Unknown error\n"},  // no fault: the format itself is refused with E_INVALIDARG
    };
    for (const Case& test : cases) {
        if (test.fault != S_OK) TestD3DFailCall("CreateTexture", test.fault, 1);
        // 87 is a DXGI format number but no Direct3D 9 one, so this case fails without an armed
        // fault.
        const D3DFORMAT format = test.fault != S_OK ? D3DFMT_A8R8G8B8 : static_cast<D3DFORMAT>(87);
        // Both start at null: a texture in the slot would be released, and a filled handle would
        // mean opening.
        IDirect3DTexture9* slot = nullptr;
        HANDLE none = nullptr;
        EXPECT_EQ(Printed(
                      [&] { EXPECT_FALSE(directX.CreateSharedDX9Texture(device.get(), 64, 64, format, slot, none)); }),
                  std::string("veltoDirectX::CreateSharedDX9Texture error : ") + test.line);
        EXPECT_EQ(slot, nullptr);
    }
    // A driver that makes the texture but hands out no share handle: false, the texture given back.
    TestD3DFailCall("CreateTexture.ShareHandle", E_FAIL, 1);
    IDirect3DTexture9* slot = nullptr;
    HANDLE none = nullptr;
    EXPECT_EQ(Printed([&] {
                  EXPECT_FALSE(directX.CreateSharedDX9Texture(device.get(), 64, 64, D3DFMT_A8R8G8B8, slot, none));
              }),
              "veltoDirectX::CreateSharedDX9Texture error :     no share handle\n");
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(TakeBoxes().empty());
}

// The CPU-copy push: the surface's pixels reach the shared texture, with or without a query to
// wait on.
TEST_F(DirectX9Test, UpdateSharedTexture) {
    veltoDirectX directX;
    ComPtr<IDirect3D9Ex> d3d(directX.CreateDX9interface());
    ComPtr<IDirect3DDevice9Ex> device(directX.CreateDX9device(d3d.get(), nullptr));
    IDirect3DTexture9* rawTexture = nullptr;
    HANDLE handle = nullptr;
    ASSERT_TRUE(directX.CreateSharedDX9Texture(device.get(), 8, 2, D3DFMT_A8R8G8B8, rawTexture, handle));
    ComPtr<IDirect3DTexture9> texture(rawTexture);
    IDirect3DSurface9* rawSurface = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &rawSurface, nullptr),
              D3D_OK);
    ComPtr<IDirect3DSurface9> surface(rawSurface);
    D3DSharedStorage shared = {};
    ASSERT_TRUE(ReachD3DSharedStorage(rawTexture, shared));

    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "without a query" : "with a query");
        // Restarts the CreateQuery count for this pass, and comes before the refusal is set so as
        // not to disturb it.
        TestD3DReset();
        TestD3DRefuseQueries(refused);
        D3DLOCKED_RECT locked = {};
        ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
        // Pitch times 2 covers both rows. The byte differs between passes, so pixels left from the
        // first cannot satisfy the second.
        std::memset(locked.pBits, refused ? 0x33 : 0x44, static_cast<size_t>(locked.Pitch) * 2);
        surface->UnlockRect();
        EXPECT_TRUE(directX.UpdateSharedDX9Texture(device.get(), rawTexture, rawSurface));
        // A row is 8 pixels of 4 bytes, offsets 0 to 31, so rowPitch + 31 is the last byte of the
        // second row and shows that the copy reached the end.
        EXPECT_EQ(shared.pixels[shared.rowPitch + 31], refused ? 0x33 : 0x44);
        // A refused query still counts as one attempt, and the update succeeds without it.
        EXPECT_EQ(TestD3DCallCount("CreateQuery"), 1u);
    }

    TestD3DFailCall("UpdateSurface", D3DERR_INVALIDCALL, 1);
    EXPECT_FALSE(directX.UpdateSharedDX9Texture(device.get(), rawTexture, rawSurface));
    TestD3DFailCall("GetSurfaceLevel", D3DERR_INVALIDCALL, 1);
    EXPECT_FALSE(directX.UpdateSharedDX9Texture(device.get(), rawTexture, rawSurface));
    EXPECT_FALSE(directX.UpdateSharedDX9Texture(device.get(), rawTexture, nullptr));
}

}  // namespace

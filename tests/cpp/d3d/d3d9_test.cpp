// The software Direct3D 9Ex device: capabilities and device creation by adapter, shared
// render-target textures, system-memory surfaces with their padded pitch, the copies between
// them, and event queries.
#include <cstring>

#include "../../../platform/d3d/d3d_shared_storage.h"
#include "cpp/d3d/d3d_test_support.h"

namespace {

using D3D9Test = D3DTest;

// Parameters for a windowed device with one back buffer. The remaining fields stay zero, so size,
// format and window are left unspecified; callers change the windowed flag for the full-screen
// case.
D3DPRESENT_PARAMETERS Windowed() {
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.Windowed = TRUE;
    return parameters;
}

// Goes from the factory through the capabilities to device creation, and checks at each stage that
// a refusal gives its own error code and a null pointer.
TEST_F(D3D9Test, CapsAndDeviceCreation) {
    TestD3DSetAdapters(2, 0, 1);
    IDirect3D9Ex* raw = reinterpret_cast<IDirect3D9Ex*>(0x1);
    // The version is one below D3D_SDK_VERSION, which is 32.
    EXPECT_EQ(Direct3DCreate9Ex(31, &raw), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(raw, nullptr);
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &raw), D3D_OK);
    ComPtr<IDirect3D9Ex> d3d(raw);
    EXPECT_EQ(d3d->GetAdapterCount(), 2u);

    D3DCAPS9 caps = {};
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_NE(caps.VertexProcessingCaps, 0u);
    // With two adapters the valid ordinals are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(d3d->GetDeviceCaps(2, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL) << "unknown adapter ordinal";
    // Comes after the check for non-zero capabilities above, as it overrides what every later
    // query reports. Adapter 1 still answers the query although it cannot make a device.
    TestD3DSetVertexProcessingCaps(0);
    EXPECT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.VertexProcessingCaps, 0u);

    // The flag values share 0x14 and differ in the bits 0x40 and 0x20, of which exactly one must
    // be set: 0x54 and 0x34 have one, 0x14 has neither and 0x74 has both. An adapter that exists
    // but cannot make a device gives a different error from an ordinal that is out of range.
    struct Case {
        UINT adapter;
        DWORD flags;
        bool windowed;
        HRESULT expected;
    } cases[] = {
        {0, 0x54, true, D3D_OK},
        {0, 0x34, true, D3D_OK},
        {0, 0x14, true, D3DERR_INVALIDCALL},   // no vertex processing chosen
        {0, 0x74, true, D3DERR_INVALIDCALL},   // both chosen
        {0, 0x54, false, D3DERR_INVALIDCALL},  // full screen without a display mode
        {1, 0x54, true, D3DERR_NOTAVAILABLE},  // the adapter that cannot make a device
        {2, 0x54, true, D3DERR_INVALIDCALL},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "adapter " << test.adapter << " flags " << test.flags);
        D3DPRESENT_PARAMETERS parameters = Windowed();
        parameters.Windowed = test.windowed ? TRUE : FALSE;
        IDirect3DDevice9Ex* device = reinterpret_cast<IDirect3DDevice9Ex*>(0x1);
        // The display mode argument is null in every case, which is right for a window and is what
        // makes the full-screen case invalid.
        EXPECT_EQ(d3d->CreateDeviceEx(test.adapter, D3DDEVTYPE_HAL, nullptr, test.flags, &parameters, nullptr, &device),
                  test.expected);
        ComPtr<IDirect3DDevice9Ex> held(device);
        EXPECT_EQ(device != nullptr, test.expected == D3D_OK);
        // Holds for the refused cases too: the flags are recorded even when no device comes out of
        // the call.
        EXPECT_EQ(TestD3DLastBehaviorFlags(), test.flags);
    }
}

// Creates each shared texture with an empty handle, opens it again through the handle it got, and
// proves that both textures use one storage by writing through the first and reading through the
// second.
TEST_F(D3D9Test, TextureFormatsAndSharing) {
    ComPtr<IDirect3D9Ex> d3d;
    ComPtr<IDirect3DDevice9Ex> device = MakeDevice9(d3d);
    ASSERT_TRUE(device);
    // Formats are numbered as in Direct3D 9, where 21 is D3DFMT_A8R8G8B8. The value 87, accepted
    // by the Direct3D 11 device as a DXGI format, is refused here.
    struct Case {
        UINT format;
        UINT width;
        UINT height;
        HRESULT expected;
    } cases[] = {
        {21, 3, 2, D3D_OK},      {22, 300, 1, D3D_OK},     {87, 4, 4, E_INVALIDARG},
        {0, 4, 4, E_INVALIDARG}, {21, 0, 4, E_INVALIDARG}, {21, 4, 0, E_INVALIDARG},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "format " << test.format << " " << test.width << "x" << test.height);
        // The handle works both ways: null on entry asks for a new shared texture and receives its
        // handle, while a set handle opens the texture it names.
        HANDLE handle = nullptr;
        IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(0x1);
        EXPECT_EQ(device->CreateTexture(test.width, test.height, 1, D3DUSAGE_RENDERTARGET,
                                        static_cast<D3DFORMAT>(test.format), D3DPOOL_DEFAULT, &texture, &handle),
                  test.expected);
        ComPtr<IDirect3DTexture9> held(texture);
        EXPECT_EQ(texture != nullptr, test.expected == D3D_OK);
        if (test.expected != D3D_OK) {
            EXPECT_EQ(handle, nullptr);
            continue;
        }
        EXPECT_NE(LowBits(handle) & 0x80000000u, 0u) << "share handles have their top bit set";
        // A handle with the low bits 0x80000002 must be 0xFFFFFFFF80000002 as a 64-bit pointer,
        // not 0x0000000080000002.
        EXPECT_EQ(reinterpret_cast<intptr_t>(handle), static_cast<int32_t>(LowBits(handle))) << "sign-extended";
        D3DSURFACE_DESC desc = {};
        EXPECT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, test.width);
        EXPECT_EQ(desc.Format, static_cast<D3DFORMAT>(test.format));
        // The texture has a single level, so 0 is the only valid index.
        EXPECT_EQ(texture->GetLevelDesc(1, &desc), D3DERR_INVALIDCALL);

        // With the handle set, the same texture opens: the same storage, the handle unchanged.
        HANDLE again = handle;
        IDirect3DTexture9* opened = nullptr;
        EXPECT_EQ(device->CreateTexture(test.width, test.height, 1, D3DUSAGE_RENDERTARGET,
                                        static_cast<D3DFORMAT>(test.format), D3DPOOL_DEFAULT, &opened, &again),
                  D3D_OK);
        ComPtr<IDirect3DTexture9> heldOpened(opened);
        EXPECT_EQ(again, handle);
        D3DSharedStorage mine = {}, theirs = {};
        ASSERT_TRUE(ReachD3DSharedStorage(texture, mine));
        ASSERT_TRUE(ReachD3DSharedStorage(opened, theirs));
        mine.pixels[1] = 0x5A;
        // The byte above is stored directly into memory, which leaves the version alone, so the
        // counter is raised by hand. Equal versions afterwards show that the counter is shared as
        // well as the pixels.
        BumpD3DSharedStorageVersion(mine);
        EXPECT_EQ(theirs.pixels[1], 0x5A);
        EXPECT_EQ(theirs.version->load(), mine.version->load());
    }
    // Sharing is for the default pool, and one level only.
    HANDLE handle = nullptr;
    IDirect3DTexture9* texture = nullptr;
    // Passing the address of a handle asks for sharing, even though the handle itself is null, and
    // system memory cannot be shared.
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, &handle),
              D3DERR_INVALIDCALL);
    // No handle is passed here, so the second level alone causes the refusal.
    EXPECT_EQ(device->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
              D3DERR_INVALIDCALL);
}

// A frame's road in CPU copy mode: written into a locked system surface, pushed into the shared
// texture, pulled back into another system surface.
TEST_F(D3D9Test, SurfacesLockUpdateAndReadBack) {
    ComPtr<IDirect3D9Ex> d3d;
    ComPtr<IDirect3DDevice9Ex> device = MakeDevice9(d3d);
    // A row is 70 * 4 = 280 bytes, which the padded pitch takes to 512.
    const UINT width = 70, height = 3;
    HANDLE handle = nullptr;
    IDirect3DTexture9* rawTexture = nullptr;
    ASSERT_EQ(device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    &rawTexture, &handle),
              D3D_OK);
    ComPtr<IDirect3DTexture9> texture(rawTexture);
    IDirect3DSurface9* raw = nullptr;
    // The level is a view of the texture's own storage, so what is copied into it below is the
    // texture's content. The surface comes with its own reference, which the ComPtr takes over.
    ASSERT_EQ(texture->GetSurfaceLevel(0, &raw), D3D_OK);
    ComPtr<IDirect3DSurface9> level(raw);
    EXPECT_EQ(texture->GetSurfaceLevel(1, &raw), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &raw, nullptr),
              D3D_OK);
    ComPtr<IDirect3DSurface9> upload(raw);
    ASSERT_EQ(device->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &raw, nullptr),
              D3D_OK);
    ComPtr<IDirect3DSurface9> download(raw);

    const std::vector<unsigned char> pattern = Pattern(width * 4 * height, 9);
    D3DLOCKED_RECT locked = {};
    ASSERT_EQ(upload->LockRect(&locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
    EXPECT_EQ(locked.Pitch, 512);
    // The refused lock gets the same structure as the first one, and the loop below goes on to
    // write through it. So a second lock must leave the structure as it was; if it cleared the
    // pointer, the copy would crash.
    EXPECT_EQ(upload->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL) << "locked twice";
    for (UINT row = 0; row < height; ++row)
        std::memcpy(static_cast<unsigned char*>(locked.pBits) + row * locked.Pitch, pattern.data() + row * width * 4,
                    width * 4);
    EXPECT_EQ(upload->UnlockRect(), D3D_OK);
    EXPECT_EQ(upload->UnlockRect(), D3DERR_INVALIDCALL);

    // Null for the rectangle and the point means the whole surface, placed at the origin.
    EXPECT_EQ(device->UpdateSurface(upload.get(), nullptr, level.get(), nullptr), D3D_OK);
    EXPECT_EQ(device->UpdateSurface(level.get(), nullptr, upload.get(), nullptr), D3DERR_INVALIDCALL)
        << "only from system memory into video memory";
    EXPECT_EQ(level->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL) << "render targets do not lock";
    EXPECT_EQ(device->GetRenderTargetData(level.get(), download.get()), D3D_OK);
    // The source has to be a render target, and a system-memory surface is not one.
    EXPECT_EQ(device->GetRenderTargetData(download.get(), upload.get()), D3DERR_INVALIDCALL);

    ASSERT_EQ(download->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Each side uses its own row step, 512 bytes in the surface and 280 in the pattern; the
    // padding is not compared.
    for (UINT row = 0; row < height; ++row)
        EXPECT_EQ(std::memcmp(static_cast<unsigned char*>(locked.pBits) + row * locked.Pitch,
                              pattern.data() + row * width * 4, width * 4),
                  0)
            << "row " << row;
    download->UnlockRect();

    // A partial update lands at the destination point and nowhere else.
    RECT source = {1, 1, 3, 2};
    // Right and bottom of the rectangle are exclusive, so it is 2 pixels wide and 1 high. At x =
    // 68 it covers columns 68 and 69 of row 2, the very last corner of the 70 by 3 surface.
    POINT point = {68, 2};
    ASSERT_EQ(upload->LockRect(&locked, nullptr, 0), D3D_OK);
    // Fills the padding as well, so the whole surface holds one value that can be told from the
    // pattern already in the texture.
    std::memset(locked.pBits, 0xEE, static_cast<size_t>(locked.Pitch) * height);
    upload->UnlockRect();
    EXPECT_EQ(device->UpdateSurface(upload.get(), &source, level.get(), &point), D3D_OK);
    // One pixel further right the rectangle would end at 69 + 2 = 71, past the width of 70. The
    // call is refused as a whole rather than clipped.
    POINT outside = {69, 2};
    EXPECT_EQ(device->UpdateSurface(upload.get(), &source, level.get(), &outside), D3DERR_INVALIDCALL);
    D3DSharedStorage storage = {};
    ASSERT_TRUE(ReachD3DSharedStorage(level.get(), storage));
    // Looks at the first byte of three pixels. The offset 2 * 512 + 68 * 4 = 1296 lies in the
    // updated corner; the pixel to its left and the one above it must still hold the pattern,
    // which is indexed by packed rows of 280 bytes.
    EXPECT_EQ(storage.pixels[2 * storage.rowPitch + 68 * 4], 0xEE);
    EXPECT_EQ(storage.pixels[2 * storage.rowPitch + 67 * 4], pattern[2 * width * 4 + 67 * 4]);
    EXPECT_EQ(storage.pixels[1 * storage.rowPitch + 68 * 4], pattern[1 * width * 4 + 68 * 4]);
}

// Runs an event query to completion, then checks that an unsupported type and a device told to
// refuse queries give the same error.
TEST_F(D3D9Test, EventQueries) {
    ComPtr<IDirect3D9Ex> d3d;
    ComPtr<IDirect3DDevice9Ex> device = MakeDevice9(d3d);
    IDirect3DQuery9* raw = nullptr;
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &raw), D3D_OK);
    ComPtr<IDirect3DQuery9> query(raw);
    EXPECT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    // With no buffer and a size of 0 the call asks only whether the event has passed, and the
    // answer is yes at the first try.
    EXPECT_EQ(query->GetData(nullptr, 0, D3DGETDATA_FLUSH), S_OK);
    EXPECT_EQ(device->CreateQuery(static_cast<D3DQUERYTYPE>(9), &raw), D3DERR_NOTAVAILABLE);
    TestD3DRefuseQueries(true);
    // A sentinel in place of the old pointer, so null afterwards can only come from the refused
    // call.
    raw = reinterpret_cast<IDirect3DQuery9*>(0x1);
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &raw), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(raw, nullptr);
    // Refused creations are counted along with the one that succeeded.
    EXPECT_EQ(TestD3DCallCount("CreateQuery"), 3u);
}

}  // namespace

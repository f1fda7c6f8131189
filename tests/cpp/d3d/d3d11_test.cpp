// The software Direct3D 11 device: creation by driver type and adapter, textures of every
// format, staging maps with their padded pitch, copies, queries and reference counting.
#include <cstring>

#include "cpp/d3d/d3d_test_support.h"
#include "../../../platform/d3d/d3d_shared_storage.h"

namespace {

using D3D11DeviceTest = D3DTest;
using D3D11TextureTest = D3DTest;

// The device takes the first level it supports, so the order runs from highest to lowest, and
// callers pass 3 as the count of entries.
const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};

// Gives the adapter at an index. The result of EnumAdapters is not looked at: an index past the
// end leaves the pointer null, so the caller gets an empty ComPtr, as it does when no factory can
// be made.
ComPtr<IDXGIAdapter> Adapter(UINT index) {
    void* factory = nullptr;
    if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, &factory))) return nullptr;
    // The wrapper takes over the factory's reference, so the factory is released on return while
    // the adapter lives on with a reference of its own.
    ComPtr<IDXGIFactory1> held(static_cast<IDXGIFactory1*>(factory));
    IDXGIAdapter* adapter = nullptr;
    held->EnumAdapters(index, &adapter);
    return ComPtr<IDXGIAdapter>(adapter);
}

// Walks a table of adapter and driver type pairs through D3D11CreateDevice and checks the result
// code, both out pointers and the chosen feature level for each.
TEST_F(D3D11DeviceTest, DriverTypesAndAdapters) {
    // Has to come before Adapter() is called, which enumerates what is set here. Of the two
    // adapters, index 0 can make a device and index 1 cannot.
    TestD3DSetAdapters(2, 0, 1);
    ComPtr<IDXGIAdapter> usable = Adapter(0);
    ComPtr<IDXGIAdapter> unable = Adapter(1);
    // The table holds plain adapter pointers without references, so the ComPtrs above must outlive
    // the loop.
    struct Case {
        IDXGIAdapter* adapter;
        D3D_DRIVER_TYPE type;
        HRESULT expected;
    } cases[] = {
        {nullptr, D3D_DRIVER_TYPE_HARDWARE, DXGI_ERROR_UNSUPPORTED},
        {nullptr, D3D_DRIVER_TYPE_WARP, S_OK},
        {nullptr, D3D_DRIVER_TYPE_REFERENCE, S_OK},
        {nullptr, D3D_DRIVER_TYPE_SOFTWARE, E_INVALIDARG},  // no rasteriser module given
        {nullptr, D3D_DRIVER_TYPE_UNKNOWN, E_INVALIDARG},
        {usable.get(), D3D_DRIVER_TYPE_UNKNOWN, S_OK},
        {usable.get(), D3D_DRIVER_TYPE_HARDWARE, E_INVALIDARG},  // an adapter goes with UNKNOWN only
        {unable.get(), D3D_DRIVER_TYPE_UNKNOWN, DXGI_ERROR_UNSUPPORTED},
    };
    for (const Case& test : cases) {
        ID3D11Device* device = reinterpret_cast<ID3D11Device*>(0x1);  // sentinels: nulled on failure too
        ID3D11DeviceContext* context = reinterpret_cast<ID3D11DeviceContext*>(0x1);
        // Starts at a level that is not in kLevels, so finding 11_0 afterwards proves that the
        // call wrote it.
        D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_9_1;
        const HRESULT result = D3D11CreateDevice(test.adapter, test.type, nullptr, 0, kLevels, 3, D3D11_SDK_VERSION,
                                                 &device, &level, &context);
        // Both results are wrapped before any check, so a device made against expectation is still
        // released. This relies on the call replacing the sentinels: a 0x1 left in place would be
        // released as if it were an object and crash the test.
        ComPtr<ID3D11Device> heldDevice(device);
        ComPtr<ID3D11DeviceContext> heldContext(context);
        SCOPED_TRACE(testing::Message() << "driver type " << test.type << " adapter " << test.adapter);
        EXPECT_EQ(result, test.expected);
        // The pointers are checked against the expected result rather than the actual one, so a
        // wrong success shows up here as well as in the result code.
        EXPECT_EQ(device != nullptr, SUCCEEDED(test.expected));
        EXPECT_EQ(context != nullptr, SUCCEEDED(test.expected));
        if (SUCCEEDED(result)) {
            EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
            EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);
        }
    }
}

// Each refused call has one thing wrong with it, then a failure is injected by name, and at the
// end the number of calls is checked.
TEST_F(D3D11DeviceTest, BadArgumentsAndChosenFailures) {
    ID3D11Device* device = nullptr;
    // The only fault is the SDK version, 6 where D3D11_SDK_VERSION is 7. A null level list with a
    // count of 0 is allowed and asks for the default levels.
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0, 6, &device, nullptr, nullptr),
              E_INVALIDARG);
    // As the sole entry of the list, the unknown level leaves no valid one to fall back to.
    const D3D_FEATURE_LEVEL unknownLevel = static_cast<D3D_FEATURE_LEVEL>(0x1234);
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, &unknownLevel, 1, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              E_INVALIDARG);
    // Only checking: nothing to hand out.
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, kLevels, 3, D3D11_SDK_VERSION, nullptr,
                                nullptr, nullptr),
              S_FALSE);

    // The failure is set on the WARP entry with a count of 1. The WARP creation right after it
    // meets the failure, and the REFERENCE creation that follows succeeds.
    TestD3DFailCall("D3D11CreateDevice.WARP", E_OUTOFMEMORY, 1);
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, kLevels, 3, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              E_OUTOFMEMORY);
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_REFERENCE, nullptr, 0, kLevels, 3, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              S_OK);
    // Only the last call handed out a device, so this is the one reference to release.
    ComPtr<ID3D11Device> held(device);
    // Refused, failed and checking-only calls count too: two bad arguments, one S_FALSE, one
    // injected failure and one success make 5.
    EXPECT_EQ(TestD3DCallCount("D3D11CreateDevice"), 5u);
}

// The immediate context is part of its device: either may be released first.
TEST_F(D3D11DeviceTest, ContextKeepsItsDeviceAlive) {
    // Each round makes a fresh device, as both references are gone by the end of the round.
    for (bool deviceFirst : {true, false}) {
        ID3D11DeviceContext* context = nullptr;
        // The context comes back as a raw pointer with a reference that the test owns, which is
        // why both branches below call Release on it.
        ComPtr<ID3D11Device> device = MakeDevice11(&context);
        ASSERT_NE(context, nullptr);
        ID3D11Device* owner = nullptr;
        // GetDevice and GetImmediateContext add a reference to what they return. Without the
        // matching Release the object would outlive the round, and the release orders tested below
        // would prove nothing.
        context->GetDevice(&owner);
        EXPECT_EQ(owner, device.get());
        owner->Release();
        ID3D11DeviceContext* again = nullptr;
        device->GetImmediateContext(&again);
        EXPECT_EQ(again, context);
        again->Release();
        if (deviceFirst) {
            // From here the test holds nothing but the context, so the Flush works only if the
            // context keeps its device going.
            device.reset();
            context->Flush();  // still usable
            context->Release();
        } else {
            context->Release();
            device.reset();
        }
    }
}

// Checks three COM rules on one texture: supported interfaces are handed out with a reference, an
// unsupported one nulls the out pointer, and identity holds across interfaces.
TEST_F(D3D11DeviceTest, QueryInterfaceAnswersEveryImplementedInterface) {
    ComPtr<ID3D11Device> device = MakeDevice11();
    D3D11_TEXTURE2D_DESC desc = SharedDesc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM);
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    ComPtr<ID3D11Texture2D> held(texture);
    for (const IID* iid : {&IID_IUnknown, &IID_ID3D11Resource, &IID_ID3D11Texture2D, &IID_IDXGIResource,
                           &IID_IDXGIObject, &IID_ID3D11DeviceChild}) {
        void* found = nullptr;
        EXPECT_EQ(texture->QueryInterface(*iid, &found), S_OK);
        ASSERT_NE(found, nullptr);
        // Every COM interface begins with the IUnknown methods, so a pointer to whichever
        // interface was asked for can be released through this cast.
        static_cast<IUnknown*>(found)->Release();
    }
    // The non-null start value shows that a refused query clears the pointer instead of leaving it
    // alone.
    void* found = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(texture->QueryInterface(IID_ID3D11Device, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(texture->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // IUnknown is the same pointer whichever interface answers, as COM identity requires.
    void* fromResource = nullptr;
    void* unknownOfResource = nullptr;
    void* unknownOfTexture = nullptr;
    texture->QueryInterface(IID_IDXGIResource, &fromResource);
    // Asks through the IDXGIResource pointer, which may differ in address from the texture
    // pointer; the IUnknown answers still have to be equal.
    static_cast<IUnknown*>(fromResource)->QueryInterface(IID_IUnknown, &unknownOfResource);
    texture->QueryInterface(IID_IUnknown, &unknownOfTexture);
    EXPECT_EQ(unknownOfResource, unknownOfTexture);
    for (void* pointer : {fromResource, unknownOfResource, unknownOfTexture})
        static_cast<IUnknown*>(pointer)->Release();
}

// Makes each case twice, as a staging and as a shared texture, and compares the description and
// the storage behind it with the table. The width limit is tried from both sides: 16384 is
// accepted and 16385 refused.
TEST_F(D3D11TextureTest, FormatsSizesAndPitch) {
    ComPtr<ID3D11Device> device = MakeDevice11();
    // The format is a plain UINT so that values outside the enumeration can be listed. Refused
    // cases carry 0 bytes per pixel, which is not read because the loop moves on first.
    struct Case {
        UINT format;
        UINT width;
        UINT height;
        HRESULT expected;
        UINT bytesPerPixel;
    } cases[] = {
        {87, 1, 1, S_OK, 4},
        {28, 65, 3, S_OK, 4},
        {91, 64, 2, S_OK, 4},
        {29, 300, 1, S_OK, 4},
        {24, 7, 7, S_OK, 4},
        {10, 33, 2, S_OK, 8},
        {2, 17, 2, S_OK, 16},
        {88, 5, 5, S_OK, 4},
        {0, 4, 4, E_INVALIDARG, 0},
        {1, 4, 4, E_INVALIDARG, 0},
        {21, 4, 4, E_INVALIDARG, 0},
        {87, 0, 4, E_INVALIDARG, 0},
        {87, 4, 0, E_INVALIDARG, 0},
        {87, 16385, 1, E_INVALIDARG, 0},
        {87, 16384, 1, S_OK, 4},
        {999, 4, 4, E_INVALIDARG, 0},
        {0xFFFFFFFFu, 4, 4, E_INVALIDARG, 0},
        // 16384 rows of 16384 sixteen-byte pixels need 4 GiB: refused before anything is made.
        {2, 16384, 16384, E_OUTOFMEMORY, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "format " << test.format << " " << test.width << "x" << test.height);
        for (bool shared : {false, true}) {
            D3D11_TEXTURE2D_DESC desc =
                shared ? SharedDesc(test.width, test.height, static_cast<DXGI_FORMAT>(test.format))
                       : StagingDesc(test.width, test.height, static_cast<DXGI_FORMAT>(test.format));
            ID3D11Texture2D* texture = reinterpret_cast<ID3D11Texture2D*>(0x1);
            ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), test.expected);
            // Releases the texture at the end of each round. The check for leftover kernel objects
            // below needs that, since a shared texture still alive from an earlier round could be
            // listed there.
            ComPtr<ID3D11Texture2D> held(texture);
            if (FAILED(test.expected)) {
                EXPECT_EQ(texture, nullptr);
                EXPECT_TRUE(velto_testing::ListKernelObjects().empty()) << "a refused texture left an object";
                continue;
            }
            D3D11_TEXTURE2D_DESC described = {};
            texture->GetDesc(&described);
            // A bytewise comparison works because the structure consists of four-byte fields
            // without padding between them.
            EXPECT_EQ(std::memcmp(&described, &desc, sizeof(desc)), 0);
            D3DSharedStorage storage = {};
            ASSERT_TRUE(ReachD3DSharedStorage(texture, storage));
            EXPECT_EQ(storage.bytesPerPixel, test.bytesPerPixel);
            // Together the three pitch checks demand the smallest multiple of 256 that holds a
            // row. A width of 65 at 4 bytes needs 260 and gets 512, while a width of 64 needs
            // exactly 256 and gets no padding.
            EXPECT_EQ(storage.rowPitch % 256, 0u);
            EXPECT_GE(storage.rowPitch, test.width * test.bytesPerPixel);
            EXPECT_LT(storage.rowPitch, test.width * test.bytesPerPixel + 256);
            EXPECT_EQ(storage.shared, shared);
            EXPECT_EQ(storage.format, test.format);
            EXPECT_EQ(storage.pixels[0], 0) << "a new texture reads as zeros";
        }
    }
}

// Starts each case from a description that is valid and changes one field, so the refusal can be
// put down to that field.
TEST_F(D3D11TextureTest, DescriptionsTheDeviceCannotMake) {
    ComPtr<ID3D11Device> device = MakeDevice11();
    // Takes the description by value and answers true only for E_INVALIDARG together with a null
    // texture. A texture made by mistake is released by the ComPtr.
    auto refuses = [&](D3D11_TEXTURE2D_DESC desc) {
        ID3D11Texture2D* texture = nullptr;
        const HRESULT result = device->CreateTexture2D(&desc, nullptr, &texture);
        ComPtr<ID3D11Texture2D> held(texture);
        return result == E_INVALIDARG && texture == nullptr;
    };
    D3D11_TEXTURE2D_DESC desc = SharedDesc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM);
    desc.MipLevels = 2;
    EXPECT_TRUE(refuses(desc));
    desc = SharedDesc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM);
    // Added to the flags already there, so the description still asks for sharing and the keyed
    // mutex is the only change.
    desc.MiscFlags |= D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
    EXPECT_TRUE(refuses(desc));
    desc = SharedDesc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM);
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;  // default usage has no CPU access
    EXPECT_TRUE(refuses(desc));
    desc = StagingDesc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM);
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;  // staging textures are never shared
    EXPECT_TRUE(refuses(desc));
    desc = StagingDesc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM);
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    EXPECT_TRUE(refuses(desc));
    EXPECT_EQ(device->CreateTexture2D(nullptr, nullptr, nullptr), E_INVALIDARG);
}

// Pixels written through a staging map reach a default texture and come back through another
// staging texture, row by row at the padded pitch.
TEST_F(D3D11TextureTest, MapCopyAndInitialData) {
    ID3D11DeviceContext* rawContext = nullptr;
    ComPtr<ID3D11Device> device = MakeDevice11(&rawContext);
    ComPtr<ID3D11DeviceContext> context(rawContext);
    // A row is 67 * 4 = 268 bytes, which is not a multiple of 256, so the padded pitch differs
    // from the packed one and a mix-up of the two would show.
    const UINT width = 67, height = 5;
    const std::vector<unsigned char> pattern = Pattern(width * 4 * height, 3);

    D3D11_TEXTURE2D_DESC stagingDesc = StagingDesc(width, height, DXGI_FORMAT_B8G8R8A8_UNORM);
    // The initial data is packed, with a row pitch of 268 bytes; the last field is a slice pitch,
    // which a 2D texture does not use.
    D3D11_SUBRESOURCE_DATA initial = {pattern.data(), width * 4, 0};
    // Reused for each creation below; every texture is handed to its own ComPtr before the next
    // call overwrites the pointer.
    ID3D11Texture2D* raw = nullptr;
    ASSERT_EQ(device->CreateTexture2D(&stagingDesc, &initial, &raw), S_OK);
    ComPtr<ID3D11Texture2D> source(raw);
    D3D11_TEXTURE2D_DESC sharedDesc = SharedDesc(width, height, DXGI_FORMAT_B8G8R8A8_UNORM);
    ASSERT_EQ(device->CreateTexture2D(&sharedDesc, nullptr, &raw), S_OK);
    ComPtr<ID3D11Texture2D> shared(raw);
    ASSERT_EQ(device->CreateTexture2D(&stagingDesc, nullptr, &raw), S_OK);
    ComPtr<ID3D11Texture2D> readBack(raw);

    // Points into the storage of the shared texture, so that texture must stay alive as long as
    // the version is read through it.
    D3DSharedStorage storage = {};
    ASSERT_TRUE(ReachD3DSharedStorage(shared.get(), storage));
    const uint64_t versionBefore = storage.version->load();
    // CopyResource takes the destination first and the source second.
    context->CopyResource(shared.get(), source.get());
    EXPECT_GT(storage.version->load(), versionBefore) << "a copy into the texture is a write";
    context->CopyResource(readBack.get(), shared.get());

    D3D11_MAPPED_SUBRESOURCE mapped = {};
    ASSERT_EQ(context->Map(readBack.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // 268 bytes rounded up to a multiple of 256 give 512, and five such rows give a depth pitch of
    // 2560.
    EXPECT_EQ(mapped.RowPitch, 512u);
    EXPECT_EQ(mapped.DepthPitch, 512u * height);
    // Steps by the padded pitch in the map and by 268 bytes in the pattern, and compares the
    // pixels only, not the padding.
    for (UINT row = 0; row < height; ++row)
        EXPECT_EQ(std::memcmp(static_cast<unsigned char*>(mapped.pData) + row * mapped.RowPitch,
                              pattern.data() + row * width * 4, width * 4),
                  0)
            << "row " << row;
    D3D11_MAPPED_SUBRESOURCE again = {};
    EXPECT_EQ(context->Map(readBack.get(), 0, D3D11_MAP_READ, 0, &again), E_INVALIDARG) << "mapped twice";
    // Needed before the refusals below: while the texture was still mapped they would fail for
    // that reason alone.
    context->Unmap(readBack.get(), 0);

    // Only staging textures map, only whole, and only for the access they were made with.
    EXPECT_EQ(context->Map(shared.get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
    // The pointer was set by the successful map above, so null here shows that a refused map
    // clears the result.
    EXPECT_EQ(mapped.pData, nullptr);
    EXPECT_EQ(context->Map(readBack.get(), 1, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
    EXPECT_EQ(context->Map(readBack.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);

    // Copies between different sizes are ignored, as the real call does.
    D3D11_TEXTURE2D_DESC smallDesc = StagingDesc(width - 1, height, DXGI_FORMAT_B8G8R8A8_UNORM);
    ASSERT_EQ(device->CreateTexture2D(&smallDesc, nullptr, &raw), S_OK);
    ComPtr<ID3D11Texture2D> small(raw);
    // CopyResource returns nothing, so an unchanged version is the evidence that the copy from the
    // 66-pixel-wide texture was ignored.
    const uint64_t versionAfterCopy = storage.version->load();
    context->CopyResource(shared.get(), small.get());
    EXPECT_EQ(storage.version->load(), versionAfterCopy);

    // A pitch of 267 bytes is one short of the 268 a row needs, so rows would overlap; the
    // creation is refused.
    D3D11_SUBRESOURCE_DATA shortRows = {pattern.data(), width * 4 - 1, 0};
    EXPECT_EQ(device->CreateTexture2D(&stagingDesc, &shortRows, &raw), E_INVALIDARG);
}

// Follows one event query from creation through End to its result, then turns query creation off.
TEST_F(D3D11TextureTest, EventQueriesCompleteAtOnce) {
    ID3D11DeviceContext* rawContext = nullptr;
    ComPtr<ID3D11Device> device = MakeDevice11(&rawContext);
    ComPtr<ID3D11DeviceContext> context(rawContext);
    D3D11_QUERY_DESC desc = {D3D11_QUERY_EVENT, 0};
    ID3D11Query* raw = nullptr;
    ASSERT_EQ(device->CreateQuery(&desc, &raw), S_OK);
    ComPtr<ID3D11Query> query(raw);
    ID3D11Device* owner = nullptr;
    query->GetDevice(&owner);
    EXPECT_EQ(owner, device.get());
    if (owner != nullptr) owner->Release();
    query->GetDevice(nullptr);  // nowhere to put it: nothing happens
    EXPECT_EQ(context->GetData(query.get(), nullptr, 0, 0), DXGI_ERROR_INVALID_CALL) << "not ended yet";
    context->End(query.get());
    // Starts as FALSE, so TRUE can only come from GetData.
    BOOL done = FALSE;
    EXPECT_EQ(context->GetData(query.get(), &done, sizeof(done), 0), S_OK);
    EXPECT_TRUE(done);
    // With no buffer and a size of 0 only the status is asked for, and it stays S_OK after the
    // value has been read once.
    EXPECT_EQ(context->GetData(query.get(), nullptr, 0, 0), S_OK);

    // The pointer still holds the address of the first query, which its ComPtr owns, so finding
    // null afterwards shows that the refused creation cleared it.
    TestD3DRefuseQueries(true);
    EXPECT_TRUE(FAILED(device->CreateQuery(&desc, &raw)));
    EXPECT_EQ(raw, nullptr);
}

}  // namespace

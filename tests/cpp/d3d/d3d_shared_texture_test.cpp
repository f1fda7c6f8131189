// Shared textures between processes: made through one API in one process, opened by the share
// handle through either API in another, the same bytes on both sides, and gone with the last
// holder, a killed one included.
#include <cstdio>
#include <cstring>

#include "../../../platform/d3d/d3d_shared_storage.h"
#include "cpp/d3d/d3d_test_support.h"
#include "support/child_process.h"

namespace {

// Runs each check against a second process, the helper, which is driven by text commands. A share
// handle crosses between the two as text, is turned back into a HANDLE by HandleFrom, and is
// opened here through Open11 or Open9. Pixels are compared as tightly packed rows, which
// TightPixels and WriteTightPixels copy straight from and to the texture's storage. The helper
// must be started before the first command, and which process still holds a texture decides
// whether its handle opens.
class SharedTextureTest : public D3DTest {
protected:
    void SetUp() override {
        D3DTest::SetUp();
        ASSERT_TRUE(helper.StartHelper());
    }
    void TearDown() override {
        // The answer is not checked, because after a test that sent "die" there is no helper left
        // to give one.
        helper.Command("d3d_release");
        D3DTest::TearDown();
    }

    // The helper's answer without its "ok ", or a failure.
    std::string Ask(const std::string& command) {
        // A failed check does not stop the test, and the text after the third character is still
        // returned. The answer "ok 5 3 87 ab" gives "5 3 87 ab", and a bare "ok " gives an empty
        // string. The message shows 60 characters of the command because commands can carry a
        // whole texture in hex.
        const std::string answer = helper.Command(command);
        EXPECT_EQ(answer.compare(0, 3, "ok "), 0) << command.substr(0, 60) << " -> " << answer;
        return answer.size() > 3 ? answer.substr(3) : std::string();
    }

    // Base 0 lets strtoul accept the 0x prefix. The 32-bit value is then sign-extended, so in a
    // 64-bit process 0x80000001 becomes 0xFFFFFFFF80000001.
    static HANDLE HandleFrom(const std::string& text) {
        const uint32_t low = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
        return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(low)));
    }

    static std::string HandleText(HANDLE handle) {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08x", LowBits(handle));
        return text;
    }

    ChildProcess helper;
};

// The pixels of a stand-in texture as tightly packed rows.
std::vector<unsigned char> TightPixels(IUnknown* texture) {
    // Rows start rowPitch bytes apart, which may exceed their pixel bytes: a row of 5 BGRA pixels
    // contributes 20 bytes and any padding is left out. A texture without reachable storage gives
    // an empty vector, which then fails the comparison with the pattern.
    D3DSharedStorage storage = {};
    if (!ReachD3DSharedStorage(texture, storage)) return {};
    const size_t rowBytes = static_cast<size_t>(storage.width) * storage.bytesPerPixel;
    std::vector<unsigned char> pixels;
    for (UINT row = 0; row < storage.height; ++row)
        pixels.insert(pixels.end(), storage.pixels + row * storage.rowPitch,
                      storage.pixels + row * storage.rowPitch + rowBytes);
    return pixels;
}

// The size check keeps the row copies inside the vector. A failed ASSERT leaves just this
// function, so the calling test runs on to its own comparison.
void WriteTightPixels(IUnknown* texture, const std::vector<unsigned char>& pixels) {
    D3DSharedStorage storage = {};
    ASSERT_TRUE(ReachD3DSharedStorage(texture, storage));
    const size_t rowBytes = static_cast<size_t>(storage.width) * storage.bytesPerPixel;
    ASSERT_EQ(pixels.size(), rowBytes * storage.height);
    for (UINT row = 0; row < storage.height; ++row)
        std::memcpy(storage.pixels + row * storage.rowPitch, pixels.data() + row * rowBytes, rowBytes);
    // The copies above touch pixel rows alone, so the version is moved on separately, once the
    // last row is in place.
    BumpD3DSharedStorageVersion(storage);
}

ComPtr<ID3D11Texture2D> Open11(ID3D11Device* device, HANDLE handle, HRESULT* result = nullptr) {
    void* opened = nullptr;
    const HRESULT opening = device->OpenSharedResource(handle, IID_ID3D11Resource, &opened);
    if (result != nullptr) *result = opening;
    // The void pointer holds an ID3D11Resource, the interface asked for, so it must be cast to
    // that type before the step down to the texture.
    return ComPtr<ID3D11Texture2D>(static_cast<ID3D11Texture2D*>(static_cast<ID3D11Resource*>(opened)));
}

// A non-null handle makes CreateTexture open the existing texture instead of making one. The
// caller must supply matching size and format. The call's result is dropped, so a refusal shows as
// an empty pointer.
ComPtr<IDirect3DTexture9> Open9(IDirect3DDevice9Ex* device, HANDLE handle, UINT width, UINT height, D3DFORMAT format) {
    IDirect3DTexture9* texture = nullptr;
    device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture, &handle);
    return ComPtr<IDirect3DTexture9>(texture);
}

TEST_F(SharedTextureTest, MadeElsewhereOpensHereThroughBothApis) {
    ComPtr<ID3D11Device> device11 = MakeDevice11();
    ComPtr<IDirect3D9Ex> d3d;
    ComPtr<IDirect3DDevice9Ex> device9 = MakeDevice9(d3d);
    const UINT width = 5, height = 3;
    for (const char* maker : {"d3d11_create_shared 5 3 87 ", "d3d9_create_shared 5 3 21 "}) {
        SCOPED_TRACE(maker);
        // Character 3 is '1' in "d3d11" and '9' in "d3d9", giving seeds 1 and 2, so bytes left
        // from the first round cannot satisfy the second.
        const std::vector<unsigned char> pattern = Pattern(width * 4 * height, maker[3] == '1' ? 1 : 2);
        const HANDLE handle = HandleFrom(Ask(maker + Hex(pattern)));
        EXPECT_NE(LowBits(handle) & 0x80000000u, 0u);

        ComPtr<ID3D11Texture2D> texture11 = Open11(device11.get(), handle);
        ASSERT_TRUE(texture11);
        D3D11_TEXTURE2D_DESC desc = {};
        texture11->GetDesc(&desc);
        EXPECT_EQ(desc.Width, width);
        EXPECT_EQ(desc.Height, height);
        EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM) << "Direct3D 9 A8R8G8B8 is the same BGRA memory";
        EXPECT_EQ(TightPixels(texture11.get()), pattern);

        ComPtr<IDirect3DTexture9> texture9 = Open9(device9.get(), handle, width, height, D3DFMT_A8R8G8B8);
        ASSERT_TRUE(texture9);
        EXPECT_EQ(TightPixels(texture9.get()), pattern);
        EXPECT_FALSE(Open9(device9.get(), handle, width + 1, height, D3DFMT_A8R8G8B8)) << "another size";

        // What this side writes, the maker's side reads.
        const std::vector<unsigned char> reply = Pattern(width * 4 * height, 7);
        WriteTightPixels(texture11.get(), reply);
        // The answer lists width, height and DXGI format before the pixels. It says 87 in both
        // rounds, even for the texture made as Direct3D 9 format 21, because the helper reads it
        // through Direct3D 11.
        EXPECT_EQ(Ask("d3d11_open_read " + HandleText(handle)), "5 3 87 " + Hex(reply));
    }
}

TEST_F(SharedTextureTest, MadeHereOpensElsewhereThroughBothApis) {
    ComPtr<ID3D11Device> device11 = MakeDevice11();
    const UINT width = 9, height = 4;
    const std::vector<unsigned char> wide = Pattern(width * 16 * height, 4);
    D3D11_TEXTURE2D_DESC desc = SharedDesc(width, height, DXGI_FORMAT_R32G32B32A32_FLOAT);
    // The row pitch is 9 * 16 = 144 bytes, four 32-bit floats a pixel. The slice pitch has no
    // meaning for a 2D texture and stays 0.
    D3D11_SUBRESOURCE_DATA initial = {wide.data(), width * 16, 0};
    ID3D11Texture2D* raw = nullptr;
    ASSERT_EQ(device11->CreateTexture2D(&desc, &initial, &raw), S_OK);
    ComPtr<ID3D11Texture2D> texture11(raw);
    EXPECT_EQ(Ask("d3d11_open_read " + HandleText(SharedHandleOf(raw))), "9 4 2 " + Hex(wide));

    ComPtr<IDirect3D9Ex> d3d;
    ComPtr<IDirect3DDevice9Ex> device9 = MakeDevice9(d3d);
    // Null on entry asks CreateTexture for a new shared texture and receives its handle, the
    // opposite of the use in Open9.
    HANDLE handle = nullptr;
    IDirect3DTexture9* raw9 = nullptr;
    ASSERT_EQ(device9->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &raw9,
                                     &handle),
              D3D_OK);
    ComPtr<IDirect3DTexture9> texture9(raw9);
    const std::vector<unsigned char> pattern = Pattern(width * 4 * height, 5);
    WriteTightPixels(raw9, pattern);
    // Format 22, X8R8G8B8, is seen by Direct3D 11 as 88, B8G8R8X8. The full pattern is expected
    // back, so the unused fourth byte of each pixel must survive too.
    EXPECT_EQ(Ask("d3d11_open_read " + HandleText(handle)), "9 4 88 " + Hex(pattern));
    EXPECT_EQ(Ask("d3d9_open_read " + HandleText(handle) + " 9 4 22"), Hex(pattern));
}

TEST_F(SharedTextureTest, DiesWithItsLastHolderEvenWhenKilled) {
    ComPtr<ID3D11Device> device = MakeDevice11();
    const std::vector<unsigned char> pattern = Pattern(4 * 4 * 2, 6);
    // Two equal textures differ in one respect: this process opens the first before the helper
    // dies and never the second.
    const HANDLE kept = HandleFrom(Ask("d3d11_create_shared 4 2 87 " + Hex(pattern)));
    const HANDLE dropped = HandleFrom(Ask("d3d11_create_shared 4 2 87 " + Hex(pattern)));
    ComPtr<ID3D11Texture2D> held = Open11(device.get(), kept);
    ASSERT_TRUE(held);

    ASSERT_EQ(helper.Command("die"), "");
    // The helper must have ended before the next open, or its own hold could still keep the
    // dropped texture alive.
    ASSERT_TRUE(helper.Wait());
    HRESULT result = S_OK;
    EXPECT_FALSE(Open11(device.get(), dropped, &result)) << "nobody held it any more";
    EXPECT_EQ(result, E_INVALIDARG);
    ComPtr<ID3D11Texture2D> again = Open11(device.get(), kept);
    ASSERT_TRUE(again) << "this process still holds it";
    EXPECT_EQ(TightPixels(again.get()), pattern);

    // Both references have to go, since either one would keep the texture open to its handle.
    held.reset();
    again.reset();
    EXPECT_FALSE(Open11(device.get(), kept, &result));
    EXPECT_EQ(result, E_INVALIDARG);
    for (const velto_testing::KernelObjectEntry& entry : velto_testing::ListKernelObjects())
        EXPECT_EQ(entry.name.find("VeltoD3DSharedTexture_"), std::string::npos) << entry.name;
}

// Only the low 32 bits of a handle name a texture; anything else names none, a file mapping of
// the texture's object name is no texture, and a header that claims more than its block opens nothing.
TEST_F(SharedTextureTest, HandleForms) {
    ComPtr<ID3D11Device> device = MakeDevice11();
    D3D11_TEXTURE2D_DESC desc = SharedDesc(2, 2, DXGI_FORMAT_B8G8R8A8_UNORM);
    ID3D11Texture2D* raw = nullptr;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &raw), S_OK);
    ComPtr<ID3D11Texture2D> texture(raw);
    const uint32_t low = LowBits(SharedHandleOf(raw));
    // With the top bit known to be set, masking it off below is sure to give a different value.
    ASSERT_NE(low & 0x80000000u, 0u);

    // The opened reference is released when the lambda returns, so no case keeps the texture alive
    // for the next one.
    auto opens = [&](uint64_t value, HRESULT expected) {
        HRESULT result = S_OK;
        ComPtr<ID3D11Texture2D> opened =
            Open11(device.get(), reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)), &result);
        EXPECT_EQ(result, expected) << std::hex << value;
        return static_cast<bool>(opened);
    };
    // Both extensions of the low half are accepted: for 0x80000001 these are 0xFFFFFFFF80000001
    // and 0x0000000080000001. An upper half of 1 is neither and is refused.
    EXPECT_TRUE(opens(0xFFFFFFFF00000000ull | low, S_OK));
    EXPECT_TRUE(opens(low, S_OK));
    EXPECT_FALSE(opens(0x0000000100000000ull | low, E_INVALIDARG));
    EXPECT_FALSE(opens(low & 0x7FFFFFFFu, E_INVALIDARG));
    EXPECT_FALSE(opens(0, E_INVALIDARG));
    EXPECT_FALSE(opens(low ^ 0x10, E_INVALIDARG));

    // A file mapping of the texture's object name is not the texture, even with a sound header:
    // textures live where no CreateFileMappingA name reaches.
    const uint32_t foreign = 0x80000100u;
    char name[64];
    std::snprintf(name, sizeof(name), "VeltoD3DSharedTexture_%08X", foreign);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
    ASSERT_NE(mapping, nullptr);
    unsigned char* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    D3DSharedStorage real = {};
    ASSERT_TRUE(ReachD3DSharedStorage(raw, real));
    // The header fills the 256 bytes just before the pixels. This pointer leads into the real
    // texture, not the mapped copy, so it stays valid after the view is unmapped.
    unsigned char* header = real.pixels - 256;
    std::memcpy(view, header, 256);
    EXPECT_FALSE(opens(foreign, E_INVALIDARG));
    UnmapViewOfFile(view);
    CloseHandle(mapping);

    // A texture whose header a foreign process rewrote to claim more rows than it holds opens nothing.
    uint32_t rows = 0;
    // Bytes 8 to 11 of the header hold the row count, 2 for this texture.
    std::memcpy(&rows, header + 8, sizeof(rows));
    const uint32_t tall = 4096;
    std::memcpy(header + 8, &tall, sizeof(tall));
    EXPECT_FALSE(opens(low, E_INVALIDARG));
    // Putting the old count back and opening again shows that the count alone caused the refusal.
    std::memcpy(header + 8, &rows, sizeof(rows));
    EXPECT_TRUE(opens(low, S_OK));
}

}  // namespace

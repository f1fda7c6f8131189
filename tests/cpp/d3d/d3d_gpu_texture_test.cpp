// Shared textures in GPU memory: made while a GL context that can import memory is current, they
// live in a Vulkan image of that context's device; the CPU paths still see the Direct3D bytes,
// other processes open them through any holder, the creator's death included.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../../platform/d3d/d3d_shared_storage.h"
#include "cpp/d3d/d3d_test_support.h"
#include "support/child_process.h"
#include "support/gl_context.h"
#include "support/scoped_environment.h"

namespace {

class GpuTextureTest : public D3DTest {
protected:
    void SetUp() override {
        D3DTest::SetUp();
        VELTO_REQUIRE_CONTEXT(gl);
        device = MakeDevice11(&context);
        ASSERT_TRUE(device);
    }
    void TearDown() override {
        if (context != nullptr) context->Release();
        device.reset();
        D3DTest::TearDown();
    }

    // Skips the test where this machine keeps shared textures in CPU memory (no Vulkan device
    // for the GL context, or the CPU path forced).
    void RequireResident(IUnknown* texture) {
        D3DSharedStorage storage = {};
        ASSERT_TRUE(ReachD3DSharedStorage(texture, storage));
        if (!storage.resident) GTEST_SKIP() << "shared textures live in CPU memory here";
        EXPECT_EQ(storage.pixels, nullptr);
    }

    ComPtr<ID3D11Texture2D> CreateShared(UINT width, UINT height, DXGI_FORMAT format, const void* pixels, UINT pitch) {
        const D3D11_TEXTURE2D_DESC desc = SharedDesc(width, height, format);
        const D3D11_SUBRESOURCE_DATA initial = {pixels, pitch, 0};
        ID3D11Texture2D* raw = nullptr;
        EXPECT_EQ(device->CreateTexture2D(&desc, &initial, &raw), S_OK);
        return ComPtr<ID3D11Texture2D>(raw);
    }

    // Tightly packed rows of a texture, read the way the CPU copy mode reads: a staging twin,
    // CopyResource, Map.
    std::vector<unsigned char> ReadThroughStaging(ID3D11Texture2D* texture, size_t bytesPerPixel) {
        D3D11_TEXTURE2D_DESC desc = {};
        texture->GetDesc(&desc);
        const D3D11_TEXTURE2D_DESC stagingDesc = StagingDesc(desc.Width, desc.Height, desc.Format);
        ID3D11Texture2D* staging = nullptr;
        if (FAILED(device->CreateTexture2D(&stagingDesc, nullptr, &staging))) return {};
        context->CopyResource(staging, texture);
        D3D11_MAPPED_SUBRESOURCE mapped = {};
        std::vector<unsigned char> pixels;
        if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
            const unsigned char* rows = static_cast<const unsigned char*>(mapped.pData);
            for (UINT row = 0; row < desc.Height; ++row)
                pixels.insert(pixels.end(), rows + row * mapped.RowPitch,
                              rows + row * mapped.RowPitch + desc.Width * bytesPerPixel);
            context->Unmap(staging, 0);
        }
        staging->Release();
        return pixels;
    }

    EglPbufferContext gl{16, 16};
    ComPtr<ID3D11Device> device;
    ID3D11DeviceContext* context = nullptr;
};

// The descriptor handover sockets in this test's objects folder.
std::vector<std::string> HandoverSockets() {
    std::vector<std::string> names;
    const char* folder = std::getenv("VELTO_OBJECTS_DIR");
    DIR* listing = folder != nullptr ? opendir(folder) : nullptr;
    if (listing == nullptr) return {"(the objects folder cannot be listed)"};
    while (const dirent* entry = readdir(listing))
        if (std::strncmp(entry->d_name, "@gpu-memory.", 12) == 0) names.push_back(entry->d_name);
    closedir(listing);
    return names;
}

std::string HandleText(HANDLE handle) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", LowBits(handle));
    return text;
}

HANDLE HandleFrom(const std::string& answer) {
    const uint32_t low = static_cast<uint32_t>(std::strtoul(answer.c_str() + 3, nullptr, 0));
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(low)));
}

// Pattern() for pixels of `bytesPerPixel` bytes, with floats that stay as they are: halves and
// floats with a clear exponent, so no NaN is canonicalised on the way.
std::vector<unsigned char> PixelPattern(size_t pixels, size_t bytesPerPixel, unsigned seed) {
    std::vector<unsigned char> pattern = Pattern(pixels * bytesPerPixel, seed);
    if (bytesPerPixel == 8)
        for (size_t i = 1; i < pattern.size(); i += 2) pattern[i] = 0x3C;
    if (bytesPerPixel == 16)
        for (size_t i = 3; i < pattern.size(); i += 4) pattern[i] = 0x3F;
    return pattern;
}

// Every format of the stand-in keeps its Direct3D bytes through the Vulkan image, whatever
// order the image holds them in: written as initial data, read back through a staging texture.
TEST_F(GpuTextureTest, EveryFormatKeepsItsBytesThroughTheCpuPaths) {
    struct Case {
        DXGI_FORMAT format;
        size_t bytesPerPixel;
    };
    const Case cases[] = {{DXGI_FORMAT_B8G8R8A8_UNORM, 4},      {DXGI_FORMAT_R8G8B8A8_UNORM, 4},
                          {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4}, {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4},
                          {DXGI_FORMAT_R10G10B10A2_UNORM, 4},   {DXGI_FORMAT_R16G16B16A16_FLOAT, 8},
                          {DXGI_FORMAT_R32G32B32A32_FLOAT, 16}};
    const UINT width = 67, height = 5;  // rows that Direct3D pads
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        std::vector<unsigned char> pattern = Pattern(width * c.bytesPerPixel * height, 3);
        if (c.bytesPerPixel == 8)  // halves with a clear exponent: no NaN to be canonicalised
            for (size_t i = 1; i < pattern.size(); i += 2) pattern[i] = 0x3C;
        if (c.bytesPerPixel == 16)
            for (size_t i = 3; i < pattern.size(); i += 4) pattern[i] = 0x3F;
        ComPtr<ID3D11Texture2D> texture =
            CreateShared(width, height, c.format, pattern.data(), width * c.bytesPerPixel);
        ASSERT_TRUE(texture);
        RequireResident(texture.get());
        EXPECT_EQ(ReadThroughStaging(texture.get(), c.bytesPerPixel), pattern);
    }
}

// The CPU copy mode's round trip, staging texture to shared texture to another staging texture,
// keeps every byte of every format, with padded rows and with rows of exactly their pixels (the
// copies go straight between the staging texture's memory and the image).
TEST_F(GpuTextureTest, EveryFormatKeepsItsBytesFromStagingToStaging) {
    struct Case {
        DXGI_FORMAT format;
        UINT bytesPerPixel;
    };
    const Case cases[] = {{DXGI_FORMAT_B8G8R8A8_UNORM, 4},      {DXGI_FORMAT_B8G8R8X8_UNORM, 4},
                          {DXGI_FORMAT_R8G8B8A8_UNORM, 4},      {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4},
                          {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4}, {DXGI_FORMAT_R10G10B10A2_UNORM, 4},
                          {DXGI_FORMAT_R16G16B16A16_FLOAT, 8},  {DXGI_FORMAT_R32G32B32A32_FLOAT, 16}};
    const UINT height = 13;  // rows that the copies split into bands of unequal height
    for (const Case& c : cases) {
        for (const UINT width : {67u, 256u / c.bytesPerPixel * 3}) {
            SCOPED_TRACE(std::to_string(c.format) + " at width " + std::to_string(width));
            const std::vector<unsigned char> pattern = PixelPattern(width * height, c.bytesPerPixel, 5);
            const D3D11_TEXTURE2D_DESC sharedDesc = SharedDesc(width, height, c.format);
            const D3D11_TEXTURE2D_DESC stagingDesc = StagingDesc(width, height, c.format);
            ID3D11Texture2D* rawShared = nullptr;
            ID3D11Texture2D* rawStaging = nullptr;
            ASSERT_EQ(device->CreateTexture2D(&sharedDesc, nullptr, &rawShared), S_OK);
            ComPtr<ID3D11Texture2D> shared(rawShared);
            RequireResident(rawShared);
            ASSERT_EQ(device->CreateTexture2D(&stagingDesc, nullptr, &rawStaging), S_OK);
            ComPtr<ID3D11Texture2D> staging(rawStaging);
            D3D11_MAPPED_SUBRESOURCE mapped = {};
            ASSERT_EQ(context->Map(rawStaging, 0, D3D11_MAP_WRITE, 0, &mapped), S_OK);
            const size_t rowBytes = static_cast<size_t>(width) * c.bytesPerPixel;
            for (UINT row = 0; row < height; ++row)
                std::memcpy(static_cast<unsigned char*>(mapped.pData) + row * mapped.RowPitch,
                            pattern.data() + row * rowBytes, rowBytes);
            context->Unmap(rawStaging, 0);
            context->CopyResource(rawShared, rawStaging);
            EXPECT_EQ(ReadThroughStaging(rawShared, c.bytesPerPixel), pattern);
        }
    }
}

// Direct3D 9's copies meet the same image: a part of a system-memory surface lands where it
// belongs, and the render target reads back whole.
TEST_F(GpuTextureTest, Direct3D9SurfaceCopiesReachTheImage) {
    ComPtr<IDirect3D9Ex> d3d;
    ComPtr<IDirect3DDevice9Ex> device9 = MakeDevice9(d3d);
    ASSERT_TRUE(device9);
    const UINT width = 9, height = 4;
    HANDLE handle = nullptr;
    IDirect3DTexture9* raw = nullptr;
    ASSERT_EQ(device9->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &raw,
                                     &handle),
              D3D_OK);
    ComPtr<IDirect3DTexture9> texture(raw);
    RequireResident(raw);
    IDirect3DSurface9* rawLevel = nullptr;
    ASSERT_EQ(raw->GetSurfaceLevel(0, &rawLevel), D3D_OK);
    ComPtr<IDirect3DSurface9> level(rawLevel);
    IDirect3DSurface9* rawSurface = nullptr;
    ASSERT_EQ(device9->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &rawSurface,
                                                   nullptr),
              D3D_OK);
    ComPtr<IDirect3DSurface9> surface(rawSurface);
    const std::vector<unsigned char> pattern = Pattern(width * 4 * height, 9);
    D3DLOCKED_RECT locked = {};
    ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
    for (UINT row = 0; row < height; ++row)
        std::memcpy(static_cast<unsigned char*>(locked.pBits) + row * locked.Pitch, &pattern[row * width * 4],
                    width * 4);
    surface->UnlockRect();

    const RECT part = {2, 1, 5, 3};
    const POINT at = {6, 2};
    ASSERT_EQ(device9->UpdateSurface(surface.get(), &part, level.get(), &at), D3D_OK);
    std::vector<unsigned char> expected(width * 4 * height, 0);
    for (LONG row = 0; row < part.bottom - part.top; ++row)
        std::memcpy(&expected[((at.y + row) * width + at.x) * 4], &pattern[((part.top + row) * width + part.left) * 4],
                    (part.right - part.left) * 4);
    ASSERT_EQ(device9->GetRenderTargetData(level.get(), surface.get()), D3D_OK);
    ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<unsigned char> read;
    for (UINT row = 0; row < height; ++row) {
        const unsigned char* line = static_cast<const unsigned char*>(locked.pBits) + row * locked.Pitch;
        read.insert(read.end(), line, line + width * 4);
    }
    surface->UnlockRect();
    EXPECT_EQ(read, expected);
}

// The memory is handed from holder to holder: after its creator is killed, a third process
// still opens the texture through this one (which opened it twice and let one go), and the
// texture goes with its last holder.
TEST_F(GpuTextureTest, OutlivesItsKilledCreatorAndDiesWithItsLastHolder) {
    ChildProcess creator, latecomer;
    ASSERT_TRUE(creator.StartHelper());
    ASSERT_EQ(creator.Command("gl_current"), "ok");
    const std::vector<unsigned char> pattern = Pattern(5 * 4 * 3, 4);
    const std::string made = creator.Command("d3d11_create_shared 5 3 87 " + Hex(pattern));
    ASSERT_EQ(made.compare(0, 3, "ok "), 0) << made;
    const HANDLE handle = HandleFrom(made);

    void* opened = nullptr;
    ASSERT_EQ(device->OpenSharedResource(handle, IID_ID3D11Texture2D, &opened), S_OK);
    ComPtr<ID3D11Texture2D> held(static_cast<ID3D11Texture2D*>(opened));
    RequireResident(held.get());
    EXPECT_EQ(ReadThroughStaging(held.get(), 4), pattern);

    ASSERT_EQ(creator.Command("die"), "");
    ASSERT_TRUE(creator.Wait());
    // Opened twice here and released once: this process still hands the memory over.
    ASSERT_EQ(device->OpenSharedResource(handle, IID_ID3D11Texture2D, &opened), S_OK);
    ComPtr<ID3D11Texture2D> again(static_cast<ID3D11Texture2D*>(opened));
    held.reset();
    ASSERT_TRUE(latecomer.StartHelper());
    EXPECT_EQ(latecomer.Command("d3d11_open_read " + HandleText(handle)), "ok 5 3 87 " + Hex(pattern));
    EXPECT_EQ(latecomer.Command("d3d_release"), "ok");

    again.reset();
    HRESULT result = device->OpenSharedResource(handle, IID_ID3D11Texture2D, &opened);
    EXPECT_EQ(result, E_INVALIDARG) << "nobody holds it any more";
    // The killed creator's socket went when the latecomer began to hand the memory over; the
    // others' went with their last texture.
    EXPECT_EQ(HandoverSockets(), std::vector<std::string>());
}

// A connection to this process's hand-over socket that sends nothing, or half a request, as a
// peer that is idle or stopped (SIGSTOP, a debugger) leaves it.
int IdleConnection(const std::string& folder, size_t bytesSent) {
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s/@gpu-memory.%d", folder.c_str(),
                  static_cast<int>(getpid()));
    if (connection < 0 || connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (connection >= 0) close(connection);
        return -1;
    }
    const char request[8] = {'V', 'G', 'F', 'D'};
    if (bytesSent > 0) (void)!send(connection, request, bytesSent, MSG_NOSIGNAL);
    return connection;
}

// Peers that connect to the hand-over socket and never finish a request hold up neither this
// process's texture creation and release nor another process's open of its texture.
TEST_F(GpuTextureTest, IdlePeersHoldUpNeitherTextureCreationNorOtherPeers) {
    const std::vector<unsigned char> pattern = Pattern(4 * 4 * 2, 6);
    ComPtr<ID3D11Texture2D> offered = CreateShared(4, 2, DXGI_FORMAT_B8G8R8A8_UNORM, pattern.data(), 16);
    RequireResident(offered.get());
    const HANDLE handle = SharedHandleOf(offered.get());
    ASSERT_NE(handle, nullptr);
    ChildProcess latecomer;
    ASSERT_TRUE(latecomer.StartHelper());
    std::vector<int> idle;
    for (size_t sent : {0, 0, 0, 4, 0, 4, 0, 0}) idle.push_back(IdleConnection(environment.objectsDir(), sent));
    EXPECT_EQ(std::count(idle.begin(), idle.end(), -1), 0);

    // One second per idle peer, answered one at a time, was more than the command's wait.
    EXPECT_EQ(latecomer.Command("d3d11_open_read " + HandleText(handle)), "ok 4 2 87 " + Hex(pattern));
    long longestMs = 0;
    for (int round = 0; round < 8; ++round) {
        const auto started = std::chrono::steady_clock::now();
        ComPtr<ID3D11Texture2D> made = CreateShared(4, 2, DXGI_FORMAT_B8G8R8A8_UNORM, pattern.data(), 16);
        made.reset();
        const auto took = std::chrono::steady_clock::now() - started;
        longestMs = std::max<long>(longestMs, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        idle.push_back(IdleConnection(environment.objectsDir(), round % 2 == 0 ? 0 : 4));
    }
    RecordProperty("longest_creation_ms", static_cast<int>(longestMs));
    // Far above a creation's few milliseconds, far below the second a busy hand-over cost.
    EXPECT_LT(longestMs, 500) << "the longest creation and release took " << longestMs << " ms";
    EXPECT_EQ(latecomer.Command("d3d_release"), "ok");
    for (int fd : idle)
        if (fd >= 0) close(fd);
}

// A server round that fails (a poll out of memory, say) is said once, and the next rounds answer.
TEST_F(GpuTextureTest, TheHandOverGoesOnAfterAFailedRound) {
    const std::vector<unsigned char> pattern = Pattern(4 * 4 * 2, 8);
    ComPtr<ID3D11Texture2D> offered = CreateShared(4, 2, DXGI_FORMAT_B8G8R8A8_UNORM, pattern.data(), 16);
    RequireResident(offered.get());
    const HANDLE handle = SharedHandleOf(offered.get());
    ASSERT_NE(handle, nullptr);
    ChildProcess latecomer;
    ASSERT_TRUE(latecomer.StartHelper());
    ::testing::internal::CaptureStderr();
    TestD3DFailCall("HandoverPoll", E_OUTOFMEMORY, 3);
    EXPECT_EQ(latecomer.Command("d3d11_open_read " + HandleText(handle)), "ok 4 2 87 " + Hex(pattern));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(TestD3DCallCount("HandoverPoll"), 4u);
    EXPECT_NE(said.find("texture-memory hand-over: poll failed"), std::string::npos) << said;
    EXPECT_EQ(latecomer.Command("d3d_release"), "ok");
}

// A directory planted at this process's socket name goes, as planted entries go for objects.
TEST_F(GpuTextureTest, ADirectoryPlantedAtTheSocketNameIsSweptAway) {
    const std::string planted = environment.objectsDir() + "/@gpu-memory." + std::to_string(getpid());
    ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((planted + "/inner").c_str(), 0700), 0);
    std::ofstream(planted + "/inner/file") << "planted";
    const std::vector<unsigned char> pattern = Pattern(4 * 4 * 2, 7);
    ComPtr<ID3D11Texture2D> offered = CreateShared(4, 2, DXGI_FORMAT_B8G8R8A8_UNORM, pattern.data(), 16);
    ASSERT_TRUE(offered);
    RequireResident(offered.get());
    struct stat info;
    ASSERT_EQ(lstat(planted.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

TEST_F(GpuTextureTest, ForcedCpuTexturesLiveInCpuMemory) {
    ScopedEnvironment forced("VELTO_CPU_TEXTURES", "1");
    const std::vector<unsigned char> pattern = Pattern(4 * 4 * 2, 5);
    ComPtr<ID3D11Texture2D> texture = CreateShared(4, 2, DXGI_FORMAT_B8G8R8A8_UNORM, pattern.data(), 16);
    ASSERT_TRUE(texture);
    D3DSharedStorage storage = {};
    ASSERT_TRUE(ReachD3DSharedStorage(texture.get(), storage));
    EXPECT_FALSE(storage.resident);
    EXPECT_NE(storage.pixels, nullptr);
}

}  // namespace

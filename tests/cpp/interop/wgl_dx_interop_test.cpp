// The WGL_NV_DX_interop stand-in, reached through the loader's pointers as the engine reaches it.
#include <functional>

#include "../../../platform/d3d/d3d_shared_storage.h"
#include "interop_fixture.h"
#include "platform/testing/d3d.h"
#include "support/scoped_environment.h"

namespace {

const int kWidth = 8;
const int kHeight = 4;

class DxInteropStandInTest : public GlInteropTest {
protected:
    void SetUp() override {
        GlInteropTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        device = CreateWarpDevice();
        ASSERT_NE(device, nullptr);
        initial = RgbaToBgra(MakeRgbaPattern(kWidth, kHeight, 1));
        texture = CreateSharedBgraTexture(device, kWidth, kHeight, &initial);
        ASSERT_NE(texture, nullptr);
        glGenTextures(1, &glTexture);
        interopDevice = wglDXOpenDeviceNV(device);
        ASSERT_NE(interopDevice, nullptr);
        object = wglDXRegisterObjectNV(interopDevice, texture, glTexture, GL_TEXTURE_2D, WGL_ACCESS_READ_WRITE_NV);
        ASSERT_NE(object, nullptr);
    }

    void TearDown() override {
        if (interopDevice != nullptr) wglDXCloseDeviceNV(interopDevice);
        if (glTexture != 0) glDeleteTextures(1, &glTexture);
        if (texture != nullptr) texture->Release();
        if (device != nullptr) device->Release();
    }

    bool Lock() { return wglDXLockObjectsNV(interopDevice, 1, &object) == TRUE; }
    bool Unlock() { return wglDXUnlockObjectsNV(interopDevice, 1, &object) == TRUE; }
    // A second registration of the texture, into a new GL texture, by a context that cannot import
    // memory (so it copies through the CPU).
    HANDLE RegisterWithoutMemoryImport(GLuint& copied) {
        glGenTextures(1, &copied);
        ScopedEnvironment hidden("VELTO_GL_HIDE", "glImportMemoryFdEXT");
        return wglDXRegisterObjectNV(interopDevice, texture, copied, GL_TEXTURE_2D, WGL_ACCESS_READ_WRITE_NV);
    }
    void WriteGl(const std::vector<uint8_t>& rgba) {
        glBindTexture(GL_TEXTURE_2D, glTexture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    ID3D11Device* device = nullptr;
    ID3D11Texture2D* texture = nullptr;
    std::vector<uint8_t> initial;
    GLuint glTexture = 0;
    HANDLE interopDevice = nullptr;
    HANDLE object = nullptr;
};

TEST_F(DxInteropStandInTest, LockShowsTheDirect3DPixelsAndUnlockWritesGlBack) {
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, glTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);

    ASSERT_TRUE(Lock());
    EXPECT_EQ(ReadRgbaTexture(glTexture, kWidth, kHeight), MakeRgbaPattern(kWidth, kHeight, 1));
    const std::vector<uint8_t> drawn = MakeRgbaPattern(kWidth, kHeight, 2);
    WriteGl(drawn);
    ASSERT_TRUE(Unlock());
    EXPECT_EQ(ReadD3D11Texture(device, texture), RgbaToBgra(drawn));
}

TEST_F(DxInteropStandInTest, UploadIsSkippedWhileTheDirect3DPixelsAreUnchanged) {
    ASSERT_TRUE(Lock());
    ASSERT_TRUE(Unlock());
    // GL changes outside a lock; a lock without any Direct3D write since must not copy over it.
    const std::vector<uint8_t> outside = MakeRgbaPattern(kWidth, kHeight, 3);
    WriteGl(outside);
    ASSERT_TRUE(Lock());
    EXPECT_EQ(ReadRgbaTexture(glTexture, kWidth, kHeight), outside);
    ASSERT_TRUE(Unlock());

    // A Direct3D write is seen at the next lock.
    ID3D11Texture2D* source = CreateSharedBgraTexture(device, kWidth, kHeight, &initial);
    ASSERT_NE(source, nullptr);
    ID3D11DeviceContext* context = nullptr;
    device->GetImmediateContext(&context);
    context->CopyResource(texture, source);
    context->Release();
    source->Release();
    ASSERT_TRUE(Lock());
    EXPECT_EQ(ReadRgbaTexture(glTexture, kWidth, kHeight), MakeRgbaPattern(kWidth, kHeight, 1));
    ASSERT_TRUE(Unlock());
}

// A texture's level 0 in GL's layout, read with the default pack state.
std::vector<uint8_t> ReadGlTexture(GLuint texture, GLenum type) {
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, type, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// Pixel-store state a caller may leave behind; each value would shift, pad, swap or redirect a
// copy that honoured it.
struct PixelStore {
    GLenum name;
    GLint leftover;
    GLint standard;
};
const PixelStore kPixelStores[] = {
    {GL_UNPACK_ALIGNMENT, 8, 4},   {GL_UNPACK_ROW_LENGTH, 13, 0}, {GL_UNPACK_SKIP_ROWS, 2, 0},
    {GL_UNPACK_SKIP_PIXELS, 3, 0}, {GL_UNPACK_SWAP_BYTES, 1, 0},  {GL_UNPACK_IMAGE_HEIGHT, 9, 0},
    {GL_UNPACK_SKIP_IMAGES, 1, 0}, {GL_PACK_ALIGNMENT, 8, 4},     {GL_PACK_ROW_LENGTH, 13, 0},
    {GL_PACK_SKIP_ROWS, 2, 0},     {GL_PACK_SKIP_PIXELS, 3, 0},   {GL_PACK_SWAP_BYTES, 1, 0},
    {GL_PACK_IMAGE_HEIGHT, 9, 0},  {GL_PACK_SKIP_IMAGES, 1, 0},
};

void SetPixelStores(bool leftovers) {
    for (const PixelStore& store : kPixelStores) glPixelStorei(store.name, leftovers ? store.leftover : store.standard);
}

TEST_F(DxInteropStandInTest, CallersPixelStateNeitherReachesTheCopiesNorChanges) {
    // A packed 10-bit texture as well: swapped bytes garble it, where bytes of 8-bit pixels hide it.
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    desc.Format = DXGI_FORMAT_R10G10B10A2_UNORM;
    const std::vector<uint8_t> packedInitial = MakeRgbaPattern(kWidth, kHeight, 4);
    const D3D11_SUBRESOURCE_DATA data = {packedInitial.data(), kWidth * 4, 0};
    ID3D11Texture2D* packed = nullptr;
    ASSERT_EQ(device->CreateTexture2D(&desc, &data, &packed), S_OK);
    GLuint glPacked = 0, callersTexture = 0, buffers[2] = {};
    glGenTextures(1, &glPacked);
    glGenTextures(1, &callersTexture);
    HANDLE objects[2] = {object, nullptr};
    objects[1] = wglDXRegisterObjectNV(interopDevice, packed, glPacked, GL_TEXTURE_2D, WGL_ACCESS_READ_WRITE_NV);
    ASSERT_NE(objects[1], nullptr);
    // Pixel buffers left bound would turn the copies' pointers into offsets into them.
    glGenBuffers(2, buffers);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
    glBufferData(GL_PIXEL_PACK_BUFFER, 16, nullptr, GL_STREAM_READ);
    glBindTexture(GL_TEXTURE_2D, callersTexture);

    auto expectCallersState = [&](const char* when) {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << when;
        for (const PixelStore& store : kPixelStores) {
            GLint value = -1;
            glGetIntegerv(store.name, &value);
            EXPECT_EQ(value, store.leftover) << when << ": pixel store 0x" << std::hex << store.name;
        }
        GLint bound[3] = {};
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound[0]);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound[1]);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound[2]);
        EXPECT_EQ(bound[0], static_cast<GLint>(callersTexture)) << when;
        EXPECT_EQ(bound[1], static_cast<GLint>(buffers[0])) << when;
        EXPECT_EQ(bound[2], static_cast<GLint>(buffers[1])) << when;
    };
    // The caller's state is set aside only while the test itself reads and writes.
    auto withStandardState = [&](const std::function<void()>& step) {
        SetPixelStores(false);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        step();
        SetPixelStores(true);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
        glBindTexture(GL_TEXTURE_2D, callersTexture);
    };

    SetPixelStores(true);
    for (int drained = 0; drained < 64 && glGetError() != GL_NO_ERROR; ++drained) {
    }
    ASSERT_TRUE(wglDXLockObjectsNV(interopDevice, 2, objects));
    expectCallersState("after lock");
    const std::vector<uint8_t> drawn = MakeRgbaPattern(kWidth, kHeight, 5);
    const std::vector<uint8_t> packedDrawn = MakeRgbaPattern(kWidth, kHeight, 6);
    withStandardState([&] {
        EXPECT_EQ(ReadGlTexture(glTexture, GL_UNSIGNED_BYTE), MakeRgbaPattern(kWidth, kHeight, 1));
        EXPECT_EQ(ReadGlTexture(glPacked, GL_UNSIGNED_INT_2_10_10_10_REV), packedInitial);
        WriteGl(drawn);
        glBindTexture(GL_TEXTURE_2D, glPacked);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV,
                        packedDrawn.data());
    });
    ASSERT_TRUE(wglDXUnlockObjectsNV(interopDevice, 2, objects));
    expectCallersState("after unlock");
    EXPECT_EQ(ReadD3D11Texture(device, texture), RgbaToBgra(drawn));
    EXPECT_EQ(ReadD3D11Texture(device, packed), packedDrawn);

    SetPixelStores(false);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteBuffers(2, buffers);
    ASSERT_TRUE(wglDXUnregisterObjectNV(interopDevice, objects[1]));
    glDeleteTextures(1, &glPacked);
    glDeleteTextures(1, &callersTexture);
    packed->Release();
}

// A registered GL texture that the caller gives new storage or deletes no longer is the Direct3D
// texture's GL side: no copy may touch it, above all no read-back of a larger image into
// buffers of the registered size. (A texture that GL links to GPU-resident memory cannot be
// given new storage at all; the case below covers it.)
TEST_F(DxInteropStandInTest, TextureGivenNewStorageOrDeletedByTheCallerIsNeverCopied) {
    ScopedEnvironment cpuTextures("VELTO_CPU_TEXTURES", "1");
    texture->Release();
    texture = CreateSharedBgraTexture(device, kWidth, kHeight, &initial);
    ASSERT_NE(texture, nullptr);
    struct Case {
        const char* what;
        int width;  // 0: deleted
        int height;
    };
    const Case cases[] = {{"larger", kWidth * 4, kHeight * 4}, {"smaller", kWidth / 2, kHeight / 2}, {"deleted", 0, 0}};
    for (const Case& c : cases) {
        GLuint name = 0;
        glGenTextures(1, &name);
        HANDLE registered =
            wglDXRegisterObjectNV(interopDevice, texture, name, GL_TEXTURE_2D, WGL_ACCESS_READ_WRITE_NV);
        ASSERT_NE(registered, nullptr) << c.what;
        ASSERT_TRUE(wglDXLockObjectsNV(interopDevice, 1, &registered)) << c.what;
        const std::vector<uint8_t> callers = MakeRgbaPattern(c.width, c.height, 7);
        if (c.width == 0) {
            glDeleteTextures(1, &name);
        } else {
            glBindTexture(GL_TEXTURE_2D, name);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, c.width, c.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, callers.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        EXPECT_TRUE(wglDXUnlockObjectsNV(interopDevice, 1, &registered)) << c.what;
        EXPECT_EQ(ReadD3D11Texture(device, texture), initial) << c.what;

        SetLastError(0xdeadbeef);
        EXPECT_FALSE(wglDXLockObjectsNV(interopDevice, 1, &registered)) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_FAILED)) << c.what;
        if (c.width == 0)
            EXPECT_FALSE(glIsTexture(name)) << "a deleted name stays deleted";
        else
            EXPECT_EQ(ReadRgbaTexture(name, c.width, c.height), callers) << c.what;
        EXPECT_TRUE(wglDXUnregisterObjectNV(interopDevice, registered)) << c.what;
        if (c.width != 0) glDeleteTextures(1, &name);
    }
}

// A GL texture linked to GPU-resident memory keeps that storage: GL refuses the caller's new
// glTexImage2D of it, so the texture still shows, and writes, the Direct3D pixels.
TEST_F(DxInteropStandInTest, TextureLinkedToGpuMemoryKeepsItsStorage) {
    D3DSharedStorage storage = {};
    ASSERT_TRUE(ReachD3DSharedStorage(texture, storage));
    if (!storage.resident) GTEST_SKIP() << "shared textures live in CPU memory here";
    ASSERT_TRUE(Lock());
    const std::vector<uint8_t> callers = MakeRgbaPattern(kWidth * 2, kHeight * 2, 7);
    glBindTexture(GL_TEXTURE_2D, glTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth * 2, kHeight * 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, callers.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    glBindTexture(GL_TEXTURE_2D, 0);
    const std::vector<uint8_t> drawn = MakeRgbaPattern(kWidth, kHeight, 8);
    WriteGl(drawn);
    ASSERT_TRUE(Unlock());
    EXPECT_EQ(ReadD3D11Texture(device, texture), RgbaToBgra(drawn));
}

// A context that cannot import memory (or runs on another device) still reaches a GPU-resident
// texture: its registration copies through the CPU, and what it writes, an imported one sees.
TEST_F(DxInteropStandInTest, GpuTextureWithoutMemoryImportIsCopiedThroughTheCpu) {
    D3DSharedStorage storage = {};
    ASSERT_TRUE(ReachD3DSharedStorage(texture, storage));
    if (!storage.resident) GTEST_SKIP() << "shared textures live in CPU memory here";
    GLuint copied = 0;
    HANDLE copying = RegisterWithoutMemoryImport(copied);
    ASSERT_NE(copying, nullptr);
    ASSERT_TRUE(wglDXLockObjectsNV(interopDevice, 1, &copying));
    EXPECT_EQ(ReadRgbaTexture(copied, kWidth, kHeight), MakeRgbaPattern(kWidth, kHeight, 1));
    const std::vector<uint8_t> drawn = MakeRgbaPattern(kWidth, kHeight, 9);
    glBindTexture(GL_TEXTURE_2D, copied);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(wglDXUnlockObjectsNV(interopDevice, 1, &copying));
    EXPECT_EQ(ReadD3D11Texture(device, texture), RgbaToBgra(drawn));
    ASSERT_TRUE(Lock());
    EXPECT_EQ(ReadRgbaTexture(glTexture, kWidth, kHeight), drawn);
    ASSERT_TRUE(Unlock());
    EXPECT_TRUE(wglDXUnregisterObjectNV(interopDevice, copying));
    glDeleteTextures(1, &copied);
}

// A copy between GPU memory and the CPU image of a registration that cannot import fails once:
// the lock (or unlock) says so, nothing is marked synced or written, and the next try moves the
// pixels. Reported as success, the receiver would keep showing stale pixels of a frame it counts
// as delivered, and a sender's frame would reach nobody.
TEST_F(DxInteropStandInTest, FailedCopyOfGpuTextureFailsTheLockAndTheNextLockRetries) {
    D3DSharedStorage storage = {};
    ASSERT_TRUE(ReachD3DSharedStorage(texture, storage));
    if (!storage.resident) GTEST_SKIP() << "shared textures live in CPU memory here";
    GLuint copied = 0;
    HANDLE copying = RegisterWithoutMemoryImport(copied);
    ASSERT_NE(copying, nullptr);
    HANDLE both[2] = {object, copying};

    TestD3DFailCall("ReadResidentPixels", E_FAIL, 1);
    SetLastError(0);
    EXPECT_FALSE(wglDXLockObjectsNV(interopDevice, 2, both));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_FAILED));
    EXPECT_FALSE(wglDXUnlockObjectsNV(interopDevice, 2, both)) << "a failed lock left an object locked";
    ASSERT_TRUE(wglDXLockObjectsNV(interopDevice, 1, &copying));
    EXPECT_EQ(ReadRgbaTexture(copied, kWidth, kHeight), MakeRgbaPattern(kWidth, kHeight, 1));

    const std::vector<uint8_t> lost = MakeRgbaPattern(kWidth, kHeight, 10);
    glBindTexture(GL_TEXTURE_2D, copied);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, lost.data());
    const uint64_t versionBefore = storage.version->load();
    TestD3DFailCall("WriteResidentPixels", E_FAIL, 1);
    SetLastError(0);
    EXPECT_FALSE(wglDXUnlockObjectsNV(interopDevice, 1, &copying));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_FAILED));
    EXPECT_EQ(storage.version->load(), versionBefore) << "no holder may sync to pixels that are not there";
    ASSERT_TRUE(wglDXLockObjectsNV(interopDevice, 1, &copying)) << "the failed unlock left the object locked";
    EXPECT_EQ(ReadRgbaTexture(copied, kWidth, kHeight), MakeRgbaPattern(kWidth, kHeight, 1))
        << "the next lock must show the Direct3D pixels again, not what failed to reach them";

    const std::vector<uint8_t> drawn = MakeRgbaPattern(kWidth, kHeight, 11);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(wglDXUnlockObjectsNV(interopDevice, 1, &copying));
    EXPECT_GT(storage.version->load(), versionBefore);
    EXPECT_EQ(ReadD3D11Texture(device, texture), RgbaToBgra(drawn));
    EXPECT_TRUE(wglDXUnregisterObjectNV(interopDevice, copying));
    glDeleteTextures(1, &copied);
    TestD3DReset();
}

// A name that is a texture of another target cannot be bound as 2D: registering it must fail
// instead of giving storage to whichever 2D texture the caller has bound.
TEST_F(DxInteropStandInTest, TextureOfAnotherTargetIsRefusedAndTheBoundOneKept) {
    GLuint volume = 0, callersTexture = 0;
    glGenTextures(1, &volume);
    glBindTexture(GL_TEXTURE_3D, volume);
    glBindTexture(GL_TEXTURE_3D, 0);
    glGenTextures(1, &callersTexture);
    const std::vector<uint8_t> callers = MakeRgbaPattern(2, 2, 8);
    glBindTexture(GL_TEXTURE_2D, callersTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, callers.data());

    SetLastError(0xdeadbeef);
    EXPECT_EQ(wglDXRegisterObjectNV(interopDevice, texture, volume, GL_TEXTURE_2D, WGL_ACCESS_READ_WRITE_NV), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    for (int drained = 0; drained < 64 && glGetError() != GL_NO_ERROR; ++drained) {
    }
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(callersTexture));
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(ReadRgbaTexture(callersTexture, 2, 2), callers);
    glDeleteTextures(1, &volume);
    glDeleteTextures(1, &callersTexture);
}

TEST_F(DxInteropStandInTest, FailuresSetTheErrorCodesTheEngineMaps) {
    HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234));
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    };
    ASSERT_TRUE(Lock());
    const std::vector<Case> lockedCases = {
        {"lock of a locked object", [&] { return wglDXLockObjectsNV(interopDevice, 1, &object); }, ERROR_BUSY},
        {"lock with a bad object", [&] { return wglDXLockObjectsNV(interopDevice, 1, &bogus); }, ERROR_INVALID_DATA},
        {"lock with a bad device", [&] { return wglDXLockObjectsNV(bogus, 1, &object); }, ERROR_INVALID_DATA},
        {"unlock with a bad object", [&] { return wglDXUnlockObjectsNV(interopDevice, 1, &bogus); },
         ERROR_INVALID_DATA},
        {"unregister with a bad device", [&] { return wglDXUnregisterObjectNV(bogus, object); }, ERROR_INVALID_DATA},
    };
    for (const Case& c : lockedCases) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    ASSERT_TRUE(Unlock());
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Unlock());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

    {
        // Without a current context the GL side cannot be reached.
        NoCurrentContext none;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(wglDXLockObjectsNV(interopDevice, 1, &object));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_FAILED));
    }

    ASSERT_TRUE(wglDXUnregisterObjectNV(interopDevice, object));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Lock()) << "an unregistered object";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

}  // namespace

// The WGL_NV_DX_interop stand-in, reached through the loader's pointers as the engine reaches it.
#include <functional>

#include "interop_fixture.h"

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

// What the engine's tests share: an isolated objects folder and hive, a current GL context with
// the extension entry points loaded, a Direct3D 11 device, and pixels in and out of textures.
#pragma once

#include <gtest/gtest.h>

#define EGL_NO_X11 1
#include <EGL/egl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "glext/velto_glext.h"
#include "platform/d3d.h"
#include "platform/gl.h"
#include "support/gl_context.h"
#include "support/isolated_environment.h"

// Writes a DWORD setting under the library's key of this test's hive.
inline void SetHiveDword(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quorrin\\Velto", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// RGBA bytes (GL order) as the BGRA bytes Direct3D keeps for format 87.
inline std::vector<uint8_t> RgbaToBgra(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> bgra(rgba);
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    return bgra;
}

// The rows of a tightly packed 4-byte image in reverse order.
inline std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& image, int width, int height) {
    std::vector<uint8_t> flipped(image.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::copy(image.begin() + y * row, image.begin() + (y + 1) * row, flipped.begin() + (height - 1 - y) * row);
    return flipped;
}

// A shared BGRA texture of the Direct3D 11 stand-in, optionally filled with tightly packed bytes.
inline ID3D11Texture2D* CreateSharedBgraTexture(ID3D11Device* device, int width, int height,
                                                const std::vector<uint8_t>* bgra = nullptr) {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    D3D11_SUBRESOURCE_DATA data = {};
    if (bgra != nullptr) {
        data.pSysMem = bgra->data();
        data.SysMemPitch = static_cast<UINT>(width) * 4;
    }
    ID3D11Texture2D* texture = nullptr;
    if (device->CreateTexture2D(&desc, bgra != nullptr ? &data : nullptr, &texture) != S_OK) return nullptr;
    return texture;
}

// Copies a texture through a staging texture into tightly packed bytes (its own layout, row 0
// first); empty when any step fails.
inline std::vector<uint8_t> ReadD3D11Texture(ID3D11Device* device, ID3D11Texture2D* texture,
                                             unsigned bytesPerPixel = 4) {
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    if (device->CreateTexture2D(&desc, nullptr, &staging) != S_OK) return {};
    ID3D11DeviceContext* context = nullptr;
    device->GetImmediateContext(&context);
    context->CopyResource(staging, texture);
    std::vector<uint8_t> pixels;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
        const size_t row = static_cast<size_t>(desc.Width) * bytesPerPixel;
        pixels.resize(row * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y)
            std::copy(static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch,
                      static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch + row, pixels.begin() + y * row);
        context->Unmap(staging, 0);
    }
    context->Release();
    staging->Release();
    return pixels;
}

inline ID3D11Device* CreateWarpDevice() {
    ID3D11Device* device = nullptr;
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    ID3D11DeviceContext* context = nullptr;
    if (D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device, &level,
                          &context) != S_OK)
        return nullptr;
    if (context != nullptr) context->Release();
    return device;
}

// Leaves the thread without a current context for its lifetime, then makes the earlier one
// current again.
class NoCurrentContext {
public:
    NoCurrentContext()
        : display_(eglGetCurrentDisplay()),
          draw_(eglGetCurrentSurface(EGL_DRAW)),
          read_(eglGetCurrentSurface(EGL_READ)),
          context_(eglGetCurrentContext()) {
        if (display_ != EGL_NO_DISPLAY) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    ~NoCurrentContext() {
        if (display_ != EGL_NO_DISPLAY) eglMakeCurrent(display_, draw_, read_, context_);
    }
    NoCurrentContext(const NoCurrentContext&) = delete;
    NoCurrentContext& operator=(const NoCurrentContext&) = delete;

private:
    EGLDisplay display_;
    EGLSurface draw_;
    EGLSurface read_;
    EGLContext context_;
};

// Captures what the system prints on standard output between Start and Stop.
class StdoutCapture {
public:
    void Start() {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        capturing_ = true;
    }
    std::string Stop() {
        if (!capturing_) return {};
        std::fflush(stdout);
        capturing_ = false;
        return ::testing::internal::GetCapturedStdout();
    }
    ~StdoutCapture() { Stop(); }

private:
    bool capturing_ = false;
};

// Captures standard output and the message boxes' standard-error lines in the order in which
// they happened, between Start and Stop.
class TranscriptCapture {
public:
    void Start() {
        std::fflush(stdout);
        std::fflush(stderr);
        file_ = std::tmpfile();
        if (file_ == nullptr) return;
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        dup2(fileno(file_), 1);
        dup2(fileno(file_), 2);
    }
    std::string Stop() {
        if (file_ == nullptr) return {};
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(file_);
        file_ = nullptr;
        return text;
    }
    ~TranscriptCapture() { Stop(); }

private:
    FILE* file_ = nullptr;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

// A transcript without the device layer's own box lines, whose texts carry Direct3D's wording.
inline std::string WithoutDeviceBoxes(const std::string& transcript) {
    std::string kept;
    size_t start = 0;
    while (start < transcript.size()) {
        size_t end = transcript.find('\n', start);
        end = end == std::string::npos ? transcript.size() : end + 1;
        const std::string line = transcript.substr(start, end - start);
        // The device boxes and the stand-in's own lines (where shared textures live) are not the engine's.
        if (line.compare(0, 14, "VeltoDirectX: ") != 0 && line.compare(0, 10, "Stand-in: ") != 0) kept += line;
        start = end;
    }
    return kept;
}

// An isolated test with a current pbuffer context and the extension entry points loaded.
class GlInteropTest : public IsolatedTest {
protected:
    void SetUp() override {
        VELTO_REQUIRE_CONTEXT(gl);
        capabilities = loadExtensionGroups();
        ASSERT_NE(capabilities & EXTCAP_DX_INTEROP, 0) << "capabilities " << capabilities;
    }

    EglPbufferContext gl{64, 64};
    int capabilities = 0;
};

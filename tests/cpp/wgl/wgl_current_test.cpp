// The current context, device context and window, as the system sees them through WGL.
#include <gtest/gtest.h>

#include <memory>

#include "platform/gl.h"
#include "platform/testing/wgl.h"
#include "platform/win32.h"
#include "support/gl_context.h"

namespace {

// Checks that the WGL queries report whatever EGL or GLX has made current, and null when nothing
// is. Each test builds a context object, whose scope sets how long the context lasts, and then
// asks the wgl calls about it. Of the four kinds used, only the GLX window leads back to a window;
// pbuffers have a device context without one, and the surfaceless context has no device context.
// The last test sends a texture through each kind that is available.
TEST(WglCurrent, NothingIsCurrentWithoutAContext) {
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_EQ(wglGetCurrentDC(), nullptr);
    EXPECT_EQ(WindowFromDC(nullptr), nullptr);
}

TEST(WglCurrent, PbufferIsADeviceContextWithoutAWindow) {
    EglPbufferContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    EXPECT_EQ(wglGetCurrentContext(), static_cast<HGLRC>(gl.eglContext()));
    HDC deviceContext = wglGetCurrentDC();
    ASSERT_NE(deviceContext, nullptr);
    // Repeated queries must give the same handle, so that callers can compare device contexts by
    // value.
    EXPECT_EQ(wglGetCurrentDC(), deviceContext) << "one drawable, one device context";
    EXPECT_EQ(WindowFromDC(deviceContext), nullptr);
}

// The most common headless setup (a toolkit's standalone EGL context): its device context stands
// for the display, so the system can open a device for it.
TEST(WglCurrent, SurfacelessContextIsADeviceContextWithoutAWindow) {
    EglSurfacelessContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    EXPECT_EQ(wglGetCurrentContext(), static_cast<HGLRC>(gl.eglContext()));
    HDC deviceContext = wglGetCurrentDC();
    ASSERT_NE(deviceContext, nullptr);
    EXPECT_EQ(wglGetCurrentDC(), deviceContext);
    EXPECT_EQ(WindowFromDC(deviceContext), nullptr);
    EglPbufferContext pbuffer;
    VELTO_REQUIRE_CONTEXT(pbuffer);
    EXPECT_NE(wglGetCurrentDC(), deviceContext) << "a pbuffer of the same display is another drawable";
}

TEST(WglCurrent, TestsCanHideTheDeviceContext) {
    EglPbufferContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    TestWglHideDeviceContexts(true);
    EXPECT_EQ(wglGetCurrentDC(), nullptr);
    TestWglReset();
    EXPECT_NE(wglGetCurrentDC(), nullptr);
}

TEST(WglCurrent, GlxWindowDeviceContextHasTheXWindow) {
    GlxWindowContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    EXPECT_EQ(wglGetCurrentContext(), static_cast<HGLRC>(gl.glxContext()));
    HDC deviceContext = wglGetCurrentDC();
    ASSERT_NE(deviceContext, nullptr);
    EXPECT_EQ(WindowFromDC(deviceContext), gl.hwnd());
}

// A GLX drawable that is no X window: asking the server about it must fail quietly.
TEST(WglCurrent, GlxPbufferIsADeviceContextWithoutAWindow) {
    GlxPbufferContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    EXPECT_EQ(wglGetCurrentContext(), static_cast<HGLRC>(gl.glxContext()));
    HDC deviceContext = wglGetCurrentDC();
    ASSERT_NE(deviceContext, nullptr);
    EXPECT_EQ(WindowFromDC(deviceContext), nullptr);
}

TEST(WglCurrent, EachDrawableHasItsOwnDeviceContextAndEndsWithItsContext) {
    HDC first = nullptr;
    {
        EglPbufferContext gl;
        VELTO_REQUIRE_CONTEXT(gl);
        first = wglGetCurrentDC();
        // Created while the first context still exists, this one takes over as current. At the end
        // of the block it is destroyed first, being declared later, and then the first goes too,
        // so nothing is current afterwards.
        auto other = std::make_unique<EglPbufferContext>(16, 16);
        VELTO_REQUIRE_CONTEXT(*other);
        EXPECT_NE(wglGetCurrentDC(), first);
        EXPECT_EQ(wglGetCurrentContext(), static_cast<HGLRC>(other->eglContext()));
    }
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_EQ(wglGetCurrentDC(), nullptr);
    // The address of a local variable is readable memory but no device context, so it must be
    // turned down and not taken at face value.
    EXPECT_EQ(WindowFromDC(reinterpret_cast<HDC>(&first)), nullptr) << "not a device context of the stand-in";
}

// The fixtures every GL suite builds on: a texture reads back exactly what went in.
TEST(WglCurrent, TexturesRoundTripInEveryContextKind) {
    const std::vector<uint8_t> pattern = MakeRgbaPattern(13, 7, 5);  // odd rows: no 4-byte alignment
    auto roundTrip = [&](const TestGlContext& gl) {
        if (!gl.ok()) return;
        GLuint texture = CreateRgbaTexture(13, 7, pattern);
        ASSERT_NE(texture, 0u);
        EXPECT_EQ(ReadRgbaTexture(texture, 13, 7), pattern);
        glDeleteTextures(1, &texture);
    };
    {
        EglPbufferContext gl;
        ASSERT_TRUE(gl.ok()) << gl.error();
        roundTrip(gl);
    }
    {
        EglSurfacelessContext gl;
        roundTrip(gl);
    }
    {
        GlxWindowContext gl;
        roundTrip(gl);
    }
    {
        GlxPbufferContext gl;
        roundTrip(gl);
    }
}

}  // namespace

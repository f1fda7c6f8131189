// wglGetProcAddress: what a context really offers, the stand-in's own entry points, and names
// hidden through $VELTO_GL_HIDE.
// The platform headers come first: they define APIENTRY as Windows does, which GL then keeps.
#include "platform/gl.h"
#include "platform/testing/wgl.h"
#include "support/gl_context.h"

#include <EGL/egl.h>
#include <GL/glx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Looks entry points up by name under several kinds of current context, and calls some of them to
// see that they work. The context objects decide what a lookup sees, so each is built before the
// lookups and must outlive the use of what they return. Two pieces of process-wide state steer the
// answers: VELTO_GL_HIDE, which HiddenNames sets for its scope and then unsets rather than puts
// back, and the entry points registered with TestWglSetEntryPoint, which the WglProcAddress
// fixture clears after each test.
class HiddenNames {
public:
    explicit HiddenNames(const char* list) { setenv("VELTO_GL_HIDE", list, 1); }
    ~HiddenNames() { unsetenv("VELTO_GL_HIDE"); }
    HiddenNames(const HiddenNames&) = delete;
    HiddenNames& operator=(const HiddenNames&) = delete;
};

// Compared by address only; these tests never call it.
INT_PTR WINAPI FakeEntryPoint() { return 7; }

PROC Fake() { return &FakeEntryPoint; }

template <typename Function>
Function EntryPoint(const char* name) {
    // The step through void (*)() keeps compilers from warning about a cast between unrelated
    // function types. An absent name gives null, so callers check before calling.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(wglGetProcAddress(name)));
}

class WglProcAddress : public ::testing::Test {
protected:
    // gtest runs this even after a failed ASSERT, so a registered name cannot leak into the next
    // test.
    void TearDown() override { TestWglReset(); }
};

TEST_F(WglProcAddress, EveryNameIsAbsentWithoutAContext) {
    // Registered first, so its null below comes from the missing context and not from an unknown
    // name.
    TestWglSetEntryPoint("wglMadeUpEntryPointNV", Fake());
    for (const char* name :
         {"glBindFramebufferEXT", "glGenBuffers", "wglSwapIntervalEXT", "wglDXOpenDeviceNV", "wglMadeUpEntryPointNV"}) {
        EXPECT_EQ(wglGetProcAddress(name), nullptr) << name;
    }
}

TEST_F(WglProcAddress, OffersWhatTheContextSupportsAndNothingElse) {
    EglPbufferContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    // EGL hands out a stub for any name; the stand-in must not.
    ASSERT_NE(eglGetProcAddress("glMadeUpEntryPointEXT"), nullptr);
    EXPECT_EQ(wglGetProcAddress("glMadeUpEntryPointEXT"), nullptr);
    EXPECT_EQ(wglGetProcAddress("wglMadeUpEntryPointEXT"), nullptr);
    EXPECT_EQ(wglGetProcAddress(""), nullptr);
    EXPECT_EQ(wglGetProcAddress(nullptr), nullptr);

    auto genFramebuffers = EntryPoint<PFNGLGENFRAMEBUFFERSEXTPROC>("glGenFramebuffersEXT");
    ASSERT_NE(genFramebuffers, nullptr);
    GLuint framebuffer = 0;
    genFramebuffers(1, &framebuffer);
    EXPECT_NE(framebuffer, 0u) << "the entry point handed out is GL's real one";
    auto deleteFramebuffers = EntryPoint<PFNGLDELETEFRAMEBUFFERSEXTPROC>("glDeleteFramebuffersEXT");
    ASSERT_NE(deleteFramebuffers, nullptr);
    deleteFramebuffers(1, &framebuffer);
    for (const char* name : {"glBlitFramebufferEXT", "glGenBuffers", "glMapBuffer", "glBlitFramebuffer"}) {
        EXPECT_NE(wglGetProcAddress(name), nullptr) << name;
    }
}

TEST_F(WglProcAddress, HiddenNamesAreAbsentStandInOnesIncluded) {
    EglPbufferContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    TestWglSetEntryPoint("wglMadeUpEntryPointNV", Fake());
    // Shows that the name is found before it is hidden, so the null further down is the list's
    // doing.
    EXPECT_EQ(wglGetProcAddress("wglMadeUpEntryPointNV"), Fake());
    {
        // Spaces around a name are ignored and the empty item between two commas does no harm.
        // glGenBuffer is only the beginning of glGenBuffers and must not hide it.
        HiddenNames hidden(" glMapBuffer ,wglSwapIntervalEXT,,wglMadeUpEntryPointNV,glGenBuffer");
        EXPECT_EQ(wglGetProcAddress("glMapBuffer"), nullptr);
        EXPECT_EQ(wglGetProcAddress("wglSwapIntervalEXT"), nullptr);
        EXPECT_EQ(wglGetProcAddress("wglMadeUpEntryPointNV"), nullptr);
        EXPECT_NE(wglGetProcAddress("glGenBuffers"), nullptr) << "only whole names are hidden";
        EXPECT_NE(wglGetProcAddress("wglGetSwapIntervalEXT"), nullptr);
    }
    EXPECT_NE(wglGetProcAddress("glMapBuffer"), nullptr) << "the list is read on every call";
    // Registering null takes the entry point away again.
    TestWglSetEntryPoint("wglMadeUpEntryPointNV", nullptr);
    EXPECT_EQ(wglGetProcAddress("wglMadeUpEntryPointNV"), nullptr);
}

TEST_F(WglProcAddress, GlxContextsAreCheckedToo) {
    GlxWindowContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    EXPECT_NE(wglGetProcAddress("glBindFramebufferEXT"), nullptr);
    EXPECT_EQ(wglGetProcAddress("glMadeUpEntryPointEXT"), nullptr);
}

// WGL_EXT_swap_control where the surface can take an interval.
using SetInterval = PFNWGLSWAPINTERVALEXTPROC;
using GetInterval = PFNWGLGETSWAPINTERVALEXTPROC;

// EGL keeps an interval within the surface configuration's range, and so does the getter.
int ClampedToCurrentEglSurface(int interval) {
    EGLDisplay display = eglGetCurrentDisplay();
    EGLint id = 0, count = 0, lowest = 0, highest = 0;
    EGLConfig config = nullptr;
    eglQuerySurface(display, eglGetCurrentSurface(EGL_DRAW), EGL_CONFIG_ID, &id);
    // EGL ignores other attributes when a config id is given, so this finds exactly the config of
    // the current surface.
    const EGLint byId[] = {EGL_CONFIG_ID, id, EGL_NONE};
    eglChooseConfig(display, byId, &config, 1, &count);
    eglGetConfigAttrib(display, config, EGL_MIN_SWAP_INTERVAL, &lowest);
    eglGetConfigAttrib(display, config, EGL_MAX_SWAP_INTERVAL, &highest);
    // With a range of 0 to 1, for example, an interval of 3 gives 1, while 0 and 1 stay as they
    // are.
    return interval < lowest ? lowest : interval > highest ? highest : interval;
}

TEST(WglSwapControl, PbufferTakesAnIntervalAndReportsIt) {
    EglPbufferContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    auto setInterval = EntryPoint<SetInterval>("wglSwapIntervalEXT");
    auto getInterval = EntryPoint<GetInterval>("wglGetSwapIntervalEXT");
    ASSERT_NE(setInterval, nullptr);
    ASSERT_NE(getInterval, nullptr);
    EXPECT_EQ(getInterval(), ClampedToCurrentEglSurface(1)) << "EGL starts at 1";
    // 0 comes first because it differs from the initial 1, so a setter without effect is noticed
    // wherever the range includes 0.
    for (int interval : {0, 3, 1}) {
        EXPECT_TRUE(setInterval(interval));
        EXPECT_EQ(getInterval(), ClampedToCurrentEglSurface(interval)) << interval;
    }
    // A marker value, so that the error read below must come from the refused negative interval.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(setInterval(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST(WglSwapControl, AbsentWithoutASurface) {
    EglSurfacelessContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    // No surface is current that could hold an interval, so setter and getter are both missing.
    EXPECT_EQ(wglGetProcAddress("wglSwapIntervalEXT"), nullptr);
    EXPECT_EQ(wglGetProcAddress("wglGetSwapIntervalEXT"), nullptr);
}

// Present exactly when the X server's GLX offers a swap control; then it sets and reads back.
TEST(WglSwapControl, GlxWindowFollowsTheServersSwapControl) {
    GlxWindowContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    const std::string extensions = glXQueryExtensionsString(glXGetCurrentDisplay(), 0);
    // The added spaces let the first and last names match too, and force whole names:
    // GLX_EXT_swap_control_tear alone must not count as GLX_EXT_swap_control.
    const bool offered = (" " + extensions + " ").find(" GLX_EXT_swap_control ") != std::string::npos ||
                         (" " + extensions + " ").find(" GLX_MESA_swap_control ") != std::string::npos;
    auto setInterval = EntryPoint<SetInterval>("wglSwapIntervalEXT");
    auto getInterval = EntryPoint<GetInterval>("wglGetSwapIntervalEXT");
    EXPECT_EQ(setInterval != nullptr, offered);
    EXPECT_EQ(getInterval != nullptr, offered);
    // Both pointers are null here, so the calls below must not be reached.
    if (!offered) return;
    EXPECT_TRUE(setInterval(2));
    EXPECT_EQ(getInterval(), 2);
    EXPECT_TRUE(setInterval(0));
    EXPECT_EQ(getInterval(), 0);
}

// Having a drawable is not enough under GLX: unlike the EGL pbuffer above, this one is expected to
// offer no setter.
TEST(WglSwapControl, GlxPbufferHasNone) {
    GlxPbufferContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    EXPECT_EQ(wglGetProcAddress("wglSwapIntervalEXT"), nullptr);
}

}  // namespace

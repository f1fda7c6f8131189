// OpenGL contexts for tests, and texture helpers.
//
// Each context class creates its context and makes it current on the calling thread when it is
// constructed, and releases and destroys it when it is destroyed (nothing is current afterwards).
// Construction never throws: check ok(), and error() says what failed. Tests that cannot run
// without the context use VELTO_REQUIRE_CONTEXT(ctx), which fails the test when ok() is false,
// or skips it when the context kind is not available here (no $VELTO_TEST_XDISPLAY for GLX).
//
//   EglPbufferContext gl(64, 64);       // desktop OpenGL (compatibility), headless pbuffer
//   EglSurfacelessContext gl;           // desktop OpenGL, no surface at all
//   GlxWindowContext gl(64, 64);        // an X window on $VELTO_TEST_XDISPLAY, GLX context
//   GlxPbufferContext gl(64, 64);       // a GLX pbuffer on $VELTO_TEST_XDISPLAY (no window)
//
// EGL and GLX types stay out of this header so that tests including it see no X11 macros.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl.h"

class TestGlContext {
public:
    virtual ~TestGlContext() = default;
    bool ok() const { return ok_; }
    // True when the context kind cannot exist on this machine (the test should skip).
    bool unavailable() const { return unavailable_; }
    const std::string& error() const { return error_; }

protected:
    // Ends construction: an empty error means the context is current; `unavailable` says the
    // failure is that this machine cannot have such a context.
    void settle(const std::string& error, bool unavailable = false);

private:
    bool ok_ = false;
    bool unavailable_ = false;
    std::string error_;
};

class EglPbufferContext : public TestGlContext {
public:
    explicit EglPbufferContext(int width = 64, int height = 64);
    ~EglPbufferContext() override;
    EglPbufferContext(const EglPbufferContext&) = delete;
    EglPbufferContext& operator=(const EglPbufferContext&) = delete;

    void* eglContext() const;
    void* eglSurface() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

class EglSurfacelessContext : public TestGlContext {
public:
    EglSurfacelessContext();
    ~EglSurfacelessContext() override;
    EglSurfacelessContext(const EglSurfacelessContext&) = delete;
    EglSurfacelessContext& operator=(const EglSurfacelessContext&) = delete;

    void* eglContext() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

class GlxWindowContext : public TestGlContext {
public:
    explicit GlxWindowContext(int width = 64, int height = 64);
    ~GlxWindowContext() override;
    GlxWindowContext(const GlxWindowContext&) = delete;
    GlxWindowContext& operator=(const GlxWindowContext&) = delete;

    // The X window id, as the window handle the stand-in reports for it.
    unsigned long xWindow() const;
    HWND hwnd() const { return reinterpret_cast<HWND>(static_cast<uintptr_t>(xWindow())); }
    void* glxContext() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

class GlxPbufferContext : public TestGlContext {
public:
    explicit GlxPbufferContext(int width = 64, int height = 64);
    ~GlxPbufferContext() override;
    GlxPbufferContext(const GlxPbufferContext&) = delete;
    GlxPbufferContext& operator=(const GlxPbufferContext&) = delete;

    void* glxContext() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

#define VELTO_REQUIRE_CONTEXT(context)                                  \
    do {                                                                \
        if ((context).unavailable()) GTEST_SKIP() << (context).error(); \
        ASSERT_TRUE((context).ok()) << (context).error();               \
    } while (0)

// A 2D RGBA8 texture of width x height from tightly packed RGBA bytes (row 0 first, as GL
// stores it); null pixels leave it undefined. Returns 0 when GL refuses. Leaves texture 0 bound.
GLuint CreateRgbaTexture(int width, int height, const void* pixels);
GLuint CreateRgbaTexture(int width, int height, const std::vector<uint8_t>& pixels);

// The whole level 0 of a 2D texture as tightly packed RGBA bytes, row 0 first.
std::vector<uint8_t> ReadRgbaTexture(GLuint texture, int width, int height);

// A deterministic pattern of width x height RGBA pixels that differs with `seed`.
std::vector<uint8_t> MakeRgbaPattern(int width, int height, unsigned seed);

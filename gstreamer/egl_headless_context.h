// The elements' own OpenGL context: desktop GL on a headless EGL display, with a 1 x 1 pbuffer so
// that the library sees a device context (it refuses a context without one).
#pragma once

#include <EGL/egl.h>

#include <string>

class EglHeadlessContext {
public:
    EglHeadlessContext() = default;
    ~EglHeadlessContext();
    EglHeadlessContext(const EglHeadlessContext&) = delete;
    EglHeadlessContext& operator=(const EglHeadlessContext&) = delete;

    // False, with error telling the failed step, when no context can be made.
    bool Open(std::string& error);
    bool IsOpen() const { return context_ != EGL_NO_CONTEXT; }

    // Makes the context current on the calling thread for the life of the scope, then gives the
    // thread back whatever was current before (an application's own context included).
    class Current {
    public:
        explicit Current(EglHeadlessContext& owner);
        ~Current();
        Current(const Current&) = delete;
        Current& operator=(const Current&) = delete;
        bool ok() const { return ok_; }

    private:
        EGLenum previousApi_;
        EGLDisplay previousDisplay_;
        EGLSurface previousDraw_;
        EGLSurface previousRead_;
        EGLContext previousContext_;
        bool ok_ = false;
        bool switched_ = false;
    };

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext context_ = EGL_NO_CONTEXT;
};

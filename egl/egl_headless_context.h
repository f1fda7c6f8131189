// This process's own OpenGL context, for the companion package's extension module and the
// GStreamer plugin: desktop GL on the headless EGL display (headless_display.h), with a small
// pbuffer so that the library sees a device context (it refuses a context without one).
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
    bool IsCurrent() const { return IsOpen() && eglGetCurrentContext() == context_ && eglQueryAPI() == EGL_OPENGL_API; }

    // Binds desktop OpenGL and makes the context current on the calling thread; false when it
    // cannot be (EGL_NOT_INITIALIZED: someone terminated the display, and this context with it).
    bool MakeCurrent();
    // Leaves the calling thread with no EGL context current.
    void ReleaseCurrent();

    // Makes the context current on the calling thread for the life of the scope, then gives the
    // thread back whatever EGL context was current before (an application's own included).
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

// The "%s failed with EGL error 0x..." text of the last EGL error, for a failed step.
std::string EglFailure(const char* step);

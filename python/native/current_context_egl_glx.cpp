// CurrentContext over EGL (looked at first, as the WGL stand-in does) and GLX.
#include "current_context.h"

#include <EGL/egl.h>
#include <GL/glx.h>

struct CurrentContext::Egl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface draw = EGL_NO_SURFACE;
    EGLSurface read = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    // The API bound on the thread is separate state from the current context, so it is kept
    // alongside it.
    EGLenum api = EGL_OPENGL_API;
};

struct CurrentContext::Glx {
    Display* display = nullptr;
    GLXDrawable draw = 0;
    GLXDrawable read = 0;
    GLXContext context = nullptr;
};

// These are defaulted here, not in the header, because unique_ptr needs the complete Egl and Glx
// types to delete them.
CurrentContext::CurrentContext() = default;
CurrentContext::~CurrentContext() = default;
CurrentContext::CurrentContext(CurrentContext&&) noexcept = default;
CurrentContext& CurrentContext::operator=(CurrentContext&&) noexcept = default;

CurrentContext CurrentContext::Take() {
    CurrentContext taken;
    const EGLenum api = eglQueryAPI();
    // At most one of the two pointers gets set: GLX is asked only when EGL has no current context.
    // With neither, the result is empty, and Release and Restore do nothing.
    if (EGLContext context = eglGetCurrentContext(); context != EGL_NO_CONTEXT) {
        taken.egl_.reset(new Egl{eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ),
                                 context, api});
    } else if (GLXContext context = glXGetCurrentContext(); context != nullptr) {
        taken.glx_.reset(
            new Glx{glXGetCurrentDisplay(), glXGetCurrentDrawable(), glXGetCurrentReadDrawable(), context});
    }
    return taken;
}

bool CurrentContext::Any() const { return egl_ != nullptr || glx_ != nullptr; }

// The saved handles are left untouched, so Restore can follow.
void CurrentContext::Release() const {
    if (egl_) eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (glx_) glXMakeContextCurrent(glx_->display, None, None, nullptr);
}

void CurrentContext::Restore() const {
    if (egl_) {
        // Code run since Take may have bound another API, which later EGL calls such as
        // eglGetCurrentContext go by.
        eglBindAPI(egl_->api);
        eglMakeCurrent(egl_->display, egl_->draw, egl_->read, egl_->context);
    }
    if (glx_) glXMakeContextCurrent(glx_->display, glx_->draw, glx_->read, glx_->context);
}

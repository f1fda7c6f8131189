/*
 * Builds one desktop GL context with a small pbuffer on the headless display and lends it to the
 * calling thread. Open does the building, MakeCurrent binds the result, and a Current scope binds
 * it and later restores the thread's earlier EGL state. The context handle is set last and alone
 * decides whether the object is open, so MakeCurrent and Current switch nothing before Open has
 * succeeded.
 */
#include "egl_headless_context.h"

#include <cstdio>

#include "headless_display.h"

namespace {

// 16 x 16 rather than 1 x 1: a caller that sizes anything by the drawable gets a usable size.
const EGLint kPbufferSide = 16;

}  // namespace

// Reading the error also resets it to EGL_SUCCESS, so a second call for the same failure would
// print 0x3000.
std::string EglFailure(const char* step) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed with EGL error 0x%04X", step, static_cast<unsigned>(eglGetError()));
    return text;
}

bool EglHeadlessContext::Open(std::string& error) {
    // Opening again is harmless: the existing context is kept and no second one is made.
    if (IsOpen()) return true;
    display_ = HeadlessEglDisplay();
    if (display_ == EGL_NO_DISPLAY) {
        error = "no headless EGL display (no EGL device, no surfaceless platform, no default display)";
        return false;
    }
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                       EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_ALPHA_SIZE,
                                       8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display_, configAttributes, &config, 1, &count) || count != 1) {
        error = EglFailure("eglChooseConfig");
        return false;
    }
    const EGLint size[] = {EGL_WIDTH, kPbufferSide, EGL_HEIGHT, kPbufferSide, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display_, config, size);
    if (surface_ == EGL_NO_SURFACE) {
        error = EglFailure("eglCreatePbufferSurface");
        return false;
    }
    // The bound API is state of the calling thread, and eglCreateContext follows it. Desktop GL is
    // bound just for the creation, then the caller's API is put back, on failure too.
    const EGLenum previousApi = eglQueryAPI();
    const bool bound = eglBindAPI(EGL_OPENGL_API);
    if (bound) context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
    eglBindAPI(previousApi);
    if (context_ == EGL_NO_CONTEXT) {
        error = EglFailure(bound ? "eglCreateContext" : "eglBindAPI(EGL_OPENGL_API)");
        eglDestroySurface(display_, surface_);
        // Reset so that the destructor does not destroy the surface a second time.
        surface_ = EGL_NO_SURFACE;
        return false;
    }
    return true;
}

EglHeadlessContext::~EglHeadlessContext() {
    if (context_ != EGL_NO_CONTEXT) {
        // EGL puts off destroying a context while it is current, so it is released from this
        // thread first.
        if (eglGetCurrentContext() == context_) ReleaseCurrent();
        eglDestroyContext(display_, context_);
    }
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
}

bool EglHeadlessContext::MakeCurrent() {
    return IsOpen() && eglBindAPI(EGL_OPENGL_API) && eglMakeCurrent(display_, surface_, surface_, context_);
}

void EglHeadlessContext::ReleaseCurrent() { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

// The initializers record the thread's API, display, surfaces and context before the body changes
// any of them.
EglHeadlessContext::Current::Current(EglHeadlessContext& owner)
    : previousApi_(eglQueryAPI()),
      previousDisplay_(eglGetCurrentDisplay()),
      previousDraw_(eglGetCurrentSurface(EGL_DRAW)),
      previousRead_(eglGetCurrentSurface(EGL_READ)),
      previousContext_(eglGetCurrentContext()) {
    if (!owner.IsOpen()) return;
    // Nothing to switch, so nothing to restore: a scope nested in another leaves the outer one's
    // binding in place when it ends.
    if (owner.IsCurrent()) {
        ok_ = true;
        return;
    }
    // Set before the attempt, because a MakeCurrent that fails may already have changed the bound
    // API, which the destructor then restores.
    switched_ = true;
    ok_ = owner.MakeCurrent();
}

EglHeadlessContext::Current::~Current() {
    if (!switched_) return;
    if (previousContext_ != EGL_NO_CONTEXT) {
        // The previous context belongs to the API that was bound with it.
        eglBindAPI(previousApi_);
        eglMakeCurrent(previousDisplay_, previousDraw_, previousRead_, previousContext_);
    } else {
        // The release acts on the API bound at that moment, so it comes before the earlier API is
        // restored; the other way round, this object's context could stay current.
        eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglBindAPI(previousApi_);
    }
}

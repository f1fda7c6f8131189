// The EGL backend. EGL cannot tell which native window a window surface draws to, and a
// pbuffer or a surfaceless context has none, so every EGL device context is one without a window.
#include "wgl/wgl_backend.h"
#include "wgl/wgl_device_context.h"

#include <EGL/egl.h>

#include <algorithm>

namespace {

void* CurrentEglContext() {
    EGLContext context = eglGetCurrentContext();
    return context != EGL_NO_CONTEXT ? context : nullptr;
}

EGLSurface CurrentDrawSurface() { return eglGetCurrentSurface(EGL_DRAW); }

HDC CurrentEglDeviceContext() {
    // A surfaceless context draws only into framebuffer objects, as the system does: its device
    // context stands for the display (drawable 0), one without a window, like a pbuffer's.
    EGLSurface surface = CurrentDrawSurface();
    return InternWglDeviceContext(WglSurfaceApi::Egl, eglGetCurrentDisplay(), reinterpret_cast<uintptr_t>(surface),
                                  nullptr);
}

PROC LookUpEglEntryPoint(const char* name) { return reinterpret_cast<PROC>(eglGetProcAddress(name)); }

bool CanSetEglSwapInterval() { return CurrentDrawSurface() != EGL_NO_SURFACE; }

// EGL silently clamps the interval to the surface's configuration; the getter reports what it kept.
int ClampToSurfaceConfig(EGLDisplay display, EGLSurface surface, int interval) {
    EGLint configId = 0, count = 0, lowest = 0, highest = 0;
    EGLConfig config = nullptr;
    if (!eglQuerySurface(display, surface, EGL_CONFIG_ID, &configId)) return interval;
    EGLint byId[] = {EGL_CONFIG_ID, configId, EGL_NONE};
    if (!eglChooseConfig(display, byId, &config, 1, &count) || count != 1) return interval;
    if (!eglGetConfigAttrib(display, config, EGL_MIN_SWAP_INTERVAL, &lowest) ||
        !eglGetConfigAttrib(display, config, EGL_MAX_SWAP_INTERVAL, &highest) || lowest > highest) {
        return interval;
    }
    return std::clamp(interval, static_cast<int>(lowest), static_cast<int>(highest));
}

bool SetEglSwapInterval(int interval) {
    EGLDisplay display = eglGetCurrentDisplay();
    EGLSurface surface = CurrentDrawSurface();
    if (surface == EGL_NO_SURFACE || !eglSwapInterval(display, interval)) return false;
    RememberSwapInterval(CurrentEglDeviceContext(), ClampToSurfaceConfig(display, surface, interval));
    return true;
}

// EGL has no query of the interval: the one set last, else EGL's initial interval of 1.
int EglSwapInterval() {
    EGLSurface surface = CurrentDrawSurface();
    if (surface == EGL_NO_SURFACE) return 0;
    int interval = 0;
    if (RememberedSwapInterval(CurrentEglDeviceContext(), interval)) return interval;
    return ClampToSurfaceConfig(eglGetCurrentDisplay(), surface, 1);
}

}  // namespace

const WglBackend wglEglBackend = {
    "EGL",
    CurrentEglContext,
    CurrentEglDeviceContext,
    LookUpEglEntryPoint,
    CanSetEglSwapInterval,
    SetEglSwapInterval,
    EglSwapInterval,
};

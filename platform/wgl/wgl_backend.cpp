// wglGetCurrentContext and wglGetCurrentDC over whichever window system holds the current context.
#include "wgl/wgl_backend.h"

const WglBackend* CurrentWglBackend() {
    // EGL first: a process that drives both sees the context it made current last in EGL,
    // which is how headless callers run.
    if (wglEglBackend.currentContext() != nullptr) return &wglEglBackend;
    if (wglGlxBackend.currentContext() != nullptr) return &wglGlxBackend;
    return nullptr;
}

extern "C" HGLRC WINAPI wglGetCurrentContext(void) {
    const WglBackend* backend = CurrentWglBackend();
    return backend != nullptr ? static_cast<HGLRC>(backend->currentContext()) : nullptr;
}

extern "C" HDC WINAPI wglGetCurrentDC(void) {
    const WglBackend* backend = CurrentWglBackend();
    return backend != nullptr ? backend->currentDeviceContext() : nullptr;
}

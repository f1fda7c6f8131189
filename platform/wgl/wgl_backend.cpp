// wglGetCurrentContext and wglGetCurrentDC over whichever window system holds the current context.
#include "wgl/wgl_backend.h"

#include <atomic>

#include "platform/testing/wgl.h"

namespace {
std::atomic<bool> deviceContextsHidden{false};
}  // namespace

void TestWglHideDeviceContexts(bool hidden) { deviceContextsHidden = hidden; }

const WglBackend* CurrentWglBackend() {
    // EGL first: headless callers, the usual case here, draw through EGL; a thread that had
    // contexts of both current at once would mean its EGL one.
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
    if (deviceContextsHidden) return nullptr;
    return backend != nullptr ? backend->currentDeviceContext() : nullptr;
}

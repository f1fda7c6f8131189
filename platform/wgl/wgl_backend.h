// The window systems below WGL. A WGL context here is an EGL or a GLX context; each backend
// answers for the context that is current on the calling thread in its own API.
#pragma once

#include "platform/gl.h"

struct WglBackend {
    const char* name;
    void* (*currentContext)();                   // null when this API has no current context
    HDC (*currentDeviceContext)();               // the current draw surface's device context, or null
    PROC (*lookUpEntryPoint)(const char* name);  // the window system's own GL lookup (hands out stubs)
    bool (*canSetSwapInterval)();                // a swap interval means something for the current surface
    bool (*setSwapInterval)(int interval);
    int (*swapInterval)();
};

extern const WglBackend wglEglBackend;
extern const WglBackend wglGlxBackend;

// The backend whose context is current on this thread, EGL first; null when none is.
const WglBackend* CurrentWglBackend();

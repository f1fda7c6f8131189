// The headless context over EGL, on the process's headless display (see headless_display.h). A
// pbuffer rather than no surface: without a surface there would be no
// device context, and the library opens its graphics side through one.
#include "headless_context.h"

#include <EGL/egl.h>

#include <cstdio>
#include <mutex>

#include "headless_display.h"

namespace {

struct Headless {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    std::string error;
};

std::string EglError(const char* step) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s failed (EGL error 0x%04X)", step, eglGetError());
    return text;
}

Headless MakeHeadless() {
    Headless made;
    made.display = HeadlessEglDisplay();
    if (made.display == EGL_NO_DISPLAY) {
        made.error = EglError("opening a headless EGL display");
        return made;
    }
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                             EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(made.display, wanted, &config, 1, &count) || count < 1) {
        made.error = EglError("choosing a pbuffer configuration with desktop OpenGL");
        return made;
    }
    const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    made.surface = eglCreatePbufferSurface(made.display, config, size);
    if (made.surface == EGL_NO_SURFACE) {
        made.error = EglError("eglCreatePbufferSurface");
        return made;
    }
    eglBindAPI(EGL_OPENGL_API);
    made.context = eglCreateContext(made.display, config, EGL_NO_CONTEXT, nullptr);
    if (made.context == EGL_NO_CONTEXT) made.error = EglError("eglCreateContext");
    return made;
}

// Made once; it lives as long as the process.
const Headless& TheHeadless() {
    static std::once_flag once;
    static Headless headless;
    std::call_once(once, [] { headless = MakeHeadless(); });
    return headless;
}

}  // namespace

HeadlessScope::HeadlessScope() : caller_(CurrentContext::Take()) {
    const Headless& headless = TheHeadless();
    if (!headless.error.empty()) {
        error_ = "no headless OpenGL context: " + headless.error;
        return;
    }
    caller_.Release();
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(headless.display, headless.surface, headless.surface, headless.context)) {
        // EGL_NOT_INITIALIZED: someone terminated the display, and this context with it.
        error_ = EglError("making the headless OpenGL context current");
        caller_.Restore();
    }
}

HeadlessScope::~HeadlessScope() {
    if (!ok()) return;
    const Headless& headless = TheHeadless();
    eglMakeCurrent(headless.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    caller_.Restore();
}

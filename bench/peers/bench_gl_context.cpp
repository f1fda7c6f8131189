/*
 * Makes a GL context current for a process, through EGL with a pbuffer or through GLX with a
 * window, as the constructor's flag chooses. Both paths store a handle as soon as it is usable and
 * return early when a step fails, so the destructor releases just what was made. The context
 * counts as usable only after the last step, making it current, has succeeded. HaveX11Display
 * belongs before the GLX path, since it may set the DISPLAY variable that XOpenDisplay(nullptr)
 * reads.
 */
#include "bench_gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdlib>

BenchContext::BenchContext(bool window) { window ? OpenGlx() : OpenEgl(); }

BenchContext::~BenchContext() {
    if (eglDisplay_ != nullptr) {
        EGLDisplay display = static_cast<EGLDisplay>(eglDisplay_);
        // A context that is still current is only marked for deletion, so it is released before it
        // is destroyed.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (eglContext_ != nullptr) eglDestroyContext(display, static_cast<EGLContext>(eglContext_));
        if (eglSurface_ != nullptr) eglDestroySurface(display, static_cast<EGLSurface>(eglSurface_));
        eglTerminate(display);
    }
    if (x11_ != nullptr) {
        Display* x11 = static_cast<Display*>(x11_);
        glXMakeCurrent(x11, None, nullptr);
        if (glxContext_ != nullptr) glXDestroyContext(x11, static_cast<GLXContext>(glxContext_));
        if (window_ != 0) XDestroyWindow(x11, window_);
        XCloseDisplay(x11);
    }
}

void BenchContext::OpenEgl() {
    EGLDisplay display = EGL_NO_DISPLAY;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // The surfaceless platform needs no window system; the default display is the fallback when
    // the entry point is absent or yields no display.
    if (getPlatformDisplay != nullptr)
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return;
    // Stored only once initialized, so the destructor never terminates a display that failed to
    // start.
    eglDisplay_ = display;
    // EGL starts out bound to OpenGL ES; without this, eglCreateContext below would not make a
    // desktop GL context.
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attributes[] = {
        EGL_SURFACE_TYPE,    EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,  EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1) return;
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (surface != EGL_NO_SURFACE) eglSurface_ = surface;
    if (context != EGL_NO_CONTEXT) eglContext_ = context;
    ok_ = surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT && eglMakeCurrent(display, surface, surface, context);
}

void BenchContext::OpenGlx() {
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return;
    x11_ = x11;
    // GLX_RGBA and GLX_DOUBLEBUFFER are flags without a value here, unlike the sizes; None ends
    // the list.
    int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DOUBLEBUFFER, None};
    XVisualInfo* visual = glXChooseVisual(x11, DefaultScreen(x11), attributes);
    if (visual == nullptr) return;
    Window root = RootWindow(x11, visual->screen);
    XSetWindowAttributes windowAttributes = {};
    // A window's colormap must belong to the same visual as the window, and the root's may belong
    // to another.
    windowAttributes.colormap = XCreateColormap(x11, root, visual->visual, AllocNone);
    window_ = XCreateWindow(x11, root, 0, 0, 64, 64, 0, visual->depth, InputOutput, visual->visual, CWColormap,
                            &windowAttributes);
    XStoreName(x11, window_, "Velto Bench");
    GLXContext context = glXCreateContext(x11, visual, nullptr, True);
    glxContext_ = context;
    XFree(visual);
    ok_ = context != nullptr && glXMakeCurrent(x11, window_, context);
}

bool HaveX11Display() {
    // Only an unset DISPLAY is replaced; one that is set but unreachable makes the function return
    // false.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("VELTO_TEST_XDISPLAY") != nullptr)
        setenv("DISPLAY", std::getenv("VELTO_TEST_XDISPLAY"), 1);
    Display* display = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
    if (display != nullptr) XCloseDisplay(display);
    return display != nullptr;
}

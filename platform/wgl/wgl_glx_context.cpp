// The GLX backend. A drawable that is an X window is a device context with that window (its
// id is the HWND); pixmaps, pbuffers and GLX window objects are device contexts without one.
// The platform headers come first: they define APIENTRY as Windows does, which GL then keeps.
#include "wgl/wgl_backend.h"
#include "wgl/wgl_device_context.h"
#include "wgl/wgl_gl_support.h"

#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>

#include <mutex>

namespace {

// Xlib reports protocol errors through one process-wide handler; this catches the errors of the
// requests made while it exists, instead of letting Xlib's default handler end the process.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display) : lock_(mutex()), display_(display) {
        XSync(display_, False);
        caught() = false;
        previous_ = XSetErrorHandler(Record);
    }
    ~XErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    bool failed() {
        XSync(display_, False);
        return caught();
    }

private:
    static std::mutex& mutex() {
        static std::mutex trapMutex;
        return trapMutex;
    }
    static bool& caught() {
        static bool anyError = false;
        return anyError;
    }
    static int Record(Display*, XErrorEvent*) {
        caught() = true;
        return 0;
    }

    std::lock_guard<std::mutex> lock_;
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

bool IsXWindow(Display* display, GLXDrawable drawable) {
    XErrorTrap trap(display);
    XWindowAttributes attributes;
    const Status status = XGetWindowAttributes(display, drawable, &attributes);
    return status != 0 && !trap.failed();
}

void* CurrentGlxContext() { return glXGetCurrentContext(); }

HDC CurrentGlxDeviceContext() {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (display == nullptr || drawable == None) return nullptr;
    HWND window = IsXWindow(display, drawable) ? reinterpret_cast<HWND>(static_cast<uintptr_t>(drawable)) : nullptr;
    return InternWglDeviceContext(WglSurfaceApi::Glx, display, drawable, window);
}

PROC LookUpGlxEntryPoint(const char* name) {
    return reinterpret_cast<PROC>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

bool ScreenHasGlxExtension(const char* extension) {
    Display* display = glXGetCurrentDisplay();
    int screen = 0;
    if (display == nullptr || glXQueryContext(display, glXGetCurrentContext(), GLX_SCREEN, &screen) != Success) {
        return false;
    }
    return ListHasToken(glXQueryExtensionsString(display, screen), extension);
}

template <typename Function>
Function GlxFunction(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(LookUpGlxEntryPoint(name)));
}

// Swap intervals belong to windows; GLX refuses them for pixmaps and pbuffers.
bool CurrentDrawableIsWindow() {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    return display != nullptr && drawable != None && IsXWindow(display, drawable);
}

bool CanSetGlxSwapInterval() {
    return CurrentDrawableIsWindow() &&
           (ScreenHasGlxExtension("GLX_EXT_swap_control") || ScreenHasGlxExtension("GLX_MESA_swap_control"));
}

bool SetGlxSwapInterval(int interval) {
    if (!CurrentDrawableIsWindow()) return false;
    Display* display = glXGetCurrentDisplay();
    if (ScreenHasGlxExtension("GLX_EXT_swap_control")) {
        auto swapInterval = GlxFunction<PFNGLXSWAPINTERVALEXTPROC>("glXSwapIntervalEXT");
        XErrorTrap trap(display);
        swapInterval(display, glXGetCurrentDrawable(), interval);
        return !trap.failed();
    }
    if (ScreenHasGlxExtension("GLX_MESA_swap_control")) {
        auto swapInterval = GlxFunction<PFNGLXSWAPINTERVALMESAPROC>("glXSwapIntervalMESA");
        return swapInterval(static_cast<unsigned>(interval)) == 0;
    }
    return false;
}

int GlxSwapInterval() {
    if (!CurrentDrawableIsWindow()) return 0;
    Display* display = glXGetCurrentDisplay();
    if (ScreenHasGlxExtension("GLX_EXT_swap_control")) {
        unsigned int interval = 0;
        glXQueryDrawable(display, glXGetCurrentDrawable(), GLX_SWAP_INTERVAL_EXT, &interval);
        return static_cast<int>(interval);
    }
    if (ScreenHasGlxExtension("GLX_MESA_swap_control")) {
        return GlxFunction<PFNGLXGETSWAPINTERVALMESAPROC>("glXGetSwapIntervalMESA")();
    }
    return 0;
}

}  // namespace

const WglBackend wglGlxBackend = {
    "GLX",
    CurrentGlxContext,
    CurrentGlxDeviceContext,
    LookUpGlxEntryPoint,
    CanSetGlxSwapInterval,
    SetGlxSwapInterval,
    GlxSwapInterval,
};

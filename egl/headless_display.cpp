/*
 * Finds an EGL display that initialises and hands the same one to every caller. Initialised turns
 * a failed eglInitialize into EGL_NO_DISPLAY, so a candidate that exists but does not work falls
 * through to the next.
 */
#include "headless_display.h"

#include <EGL/eglext.h>

namespace {

EGLDisplay Initialised(EGLDisplay display) {
    return display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) ? display : EGL_NO_DISPLAY;
}

EGLDisplay OpenHeadlessDisplay() {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay != nullptr) {
        auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        EGLDeviceEXT device = nullptr;
        EGLint count = 0;
        // Asks for one device at most; success with a count of 0 means there is none.
        if (queryDevices != nullptr && queryDevices(1, &device, &count) && count > 0) {
            EGLDisplay display = Initialised(getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr));
            if (display != EGL_NO_DISPLAY) return display;
        }
        EGLDisplay display =
            Initialised(getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
        if (display != EGL_NO_DISPLAY) return display;
    }
    return Initialised(eglGetDisplay(EGL_DEFAULT_DISPLAY));
}

}  // namespace

EGLDisplay HeadlessEglDisplay() {
    // Initialised once, even with concurrent first calls. A failure is kept too: later calls do
    // not try again.
    static const EGLDisplay display = OpenHeadlessDisplay();
    return display;
}

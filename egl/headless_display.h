// The EGL display of this process's own headless OpenGL contexts (the companion package's and the
// GStreamer plugin's): one that needs no display server.
#pragma once

#include <EGL/egl.h>

// The first EGL device, else Mesa's surfaceless platform, else the default display; EGL_NO_DISPLAY
// when none initialises. The device comes first: its display is not the surfaceless one that
// headless programs (and their eglTerminate at exit) commonly use, and a terminated display would
// take every context on it along. Opened once and never terminated, for the same reason.
EGLDisplay HeadlessEglDisplay();

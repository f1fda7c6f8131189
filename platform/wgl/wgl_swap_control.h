// WGL_EXT_swap_control over the EGL or GLX swap interval. Reached only through wglGetProcAddress;
// the namespace keeps them apart from the system's process-wide pointers of the same names.
#pragma once

#include "platform/gl.h"

namespace wgl_swap_control {
// Whether the current context's surface can take a swap interval at all.
bool Present();
BOOL WINAPI wglSwapIntervalEXT(int interval);
int WINAPI wglGetSwapIntervalEXT(void);
}  // namespace wgl_swap_control

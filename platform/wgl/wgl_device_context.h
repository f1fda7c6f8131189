// Device contexts of the stand-in: one record per drawable that was ever current, so an HDC
// stays a valid, comparable handle for the life of the process and WindowFromDC can tell a
// window's device context from a pbuffer's.
#pragma once

#include <cstdint>

#include "platform/win32.h"

enum class WglSurfaceApi { Egl, Glx };

// Finds or makes the record of (api, display, drawable) and sets the window it draws to (null
// for pbuffers, pixmaps and surfaces whose window cannot be known).
HDC InternWglDeviceContext(WglSurfaceApi api, const void* display, uintptr_t drawable, HWND window);

// The swap interval that a backend without a query remembers per device context: true and the
// interval once one was remembered for it.
bool RememberedSwapInterval(HDC deviceContext, int& interval);
void RememberSwapInterval(HDC deviceContext, int interval);

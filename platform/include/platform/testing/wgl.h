// Test controls of the wgl stand-in. Every setting is per process and lasts until TestWglReset().
#pragma once

#include "platform/gl.h"

// Makes wglGetProcAddress hand out `entryPoint` for `name` while a context is current, ahead of
// the stand-in's own entry points and of GL's; $VELTO_GL_HIDE still hides it. A null entry point
// takes the name back. For entry points the stand-in does not offer (yet).
void TestWglSetEntryPoint(const char* name, PROC entryPoint);

// Makes wglGetCurrentDC answer null with a context current, as a Windows driver may for a context
// whose device context was released; every context here has one.
void TestWglHideDeviceContexts(bool hidden);

// Clears every setting above.
void TestWglReset();

// The WGL entry points that this stand-in implements itself, handed out by wglGetProcAddress.
#pragma once

#include "platform/gl.h"

// The stand-in's own entry point `name` when it is present for the current context, else null
// (also for names the stand-in does not implement). Entry points tests added come first.
PROC FindStandInEntryPoint(const char* name);

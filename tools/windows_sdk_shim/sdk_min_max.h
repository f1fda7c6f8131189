// Pre-included (-include) by the Windows checks with MinGW-w64. MinGW-w64's C++ runtime defines
// NOMINMAX for every program, which hides the min and max macros that the Visual Studio SDK
// defines; with that taken back, windef.h beside this file defines them as that SDK does, unless
// the code itself sets NOMINMAX before <windows.h> (as platform/win32.h does).
#pragma once
#include <bits/c++config.h>
#undef NOMINMAX

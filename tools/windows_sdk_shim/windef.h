// Put in front of MinGW-w64's own windef.h by the Windows checks: the Visual Studio SDK defines
// the min and max macros in C++ too, unless NOMINMAX is set, and MinGW-w64 does not. With them
// back, code that would break on that SDK (std::min, std::max) breaks here as well.
#include_next <windef.h>

#ifndef NOMINMAX
#ifndef max
#define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
#ifndef min
#define min(a, b) (((a) < (b)) ? (a) : (b))
#endif
#endif

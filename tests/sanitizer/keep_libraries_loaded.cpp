// Linked into every program of a sanitizer build. The Mesa driver is unloaded when its X display
// closes, and what it still held from its own globals then looks leaked, from frames no longer
// inside any library: LeakSanitizer can neither scan nor name them. Keeping every library loaded
// until exit (which POSIX allows dlclose to do) lets it see the driver's memory as the driver's.
#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) int dlclose(void*) noexcept { return 0; }

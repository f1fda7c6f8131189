/*
 * Asks for the current context's backend on each call and keeps no interval of its own, so
 * switching contexts switches which interval is read or set.
 */
#include "wgl/wgl_swap_control.h"

#include "wgl/wgl_backend.h"

namespace wgl_swap_control {

bool Present() {
    const WglBackend* backend = CurrentWglBackend();
    return backend != nullptr && backend->canSetSwapInterval();
}

BOOL WINAPI wglSwapIntervalEXT(int interval) {
    // Tested before the context, so -1 gives ERROR_INVALID_DATA even with none current; 0 passes.
    if (interval < 0) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const WglBackend* backend = CurrentWglBackend();
    if (backend == nullptr || !backend->setSwapInterval(interval)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int WINAPI wglGetSwapIntervalEXT(void) {
    const WglBackend* backend = CurrentWglBackend();
    // A result of 0 can also mean that no context is current.
    return backend != nullptr ? backend->swapInterval() : 0;
}

}  // namespace wgl_swap_control

// Window calls over X11. An HWND is the X window id. Without a display (or when the connection
// fails) nothing is found and nothing is done.
#include <time.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32.h"
#include "user/user_x11_display.h"

using velto_user::X11Display;

namespace {

HWND ToHandle(Window window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }
Window ToWindow(HWND handle) { return static_cast<Window>(reinterpret_cast<uintptr_t>(handle)); }

// Window titles compare without regard to case, as FindWindowA does.
bool SameTitle(const std::string& title, const char* wanted) {
    if (title.size() != strlen(wanted)) return false;
    for (size_t i = 0; i < title.size(); ++i) {
        char a = title[i];
        char b = wanted[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

long MonotonicMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Nothing may escape into the caller; a failed allocation is just a failed call.
template <typename Result, typename Call>
Result Guarded(Result failure, Call call) {
    try {
        return call();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failure;
    }
}

// Only shown windows count: toolkits keep unmapped windows of their own under the program's
// title (a client leader, say), and showing one of those would put a stray window on screen.
HWND FindTopLevel(LPCSTR title) {
    X11Display x;
    if (!x.connected()) return nullptr;
    for (Window window : x.TopLevelWindows()) {
        std::string text;
        if (title != nullptr && (!x.Title(window, text) || !SameTitle(text, title))) continue;
        if (x.IsShown(window)) return ToHandle(window);
    }
    return nullptr;
}

BOOL BringToFront(HWND handle) {
    X11Display x;
    const Window window = ToWindow(handle);
    if (!x.connected() || !x.WindowExists(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (x.WindowManagerRunning()) x.RequestActivation(window);
    XRaiseWindow(x.display(), window);
    if (x.IsShown(window)) XSetInputFocus(x.display(), window, RevertToParent, CurrentTime);
    return x.CheckErrors() ? TRUE : FALSE;
}

void Restack(X11Display& x, Window window, HWND insertAfter) {
    if (insertAfter == HWND_TOPMOST) {
        x.RequestAbove(window, 1);
        XRaiseWindow(x.display(), window);
    } else if (insertAfter == HWND_NOTOPMOST) {
        x.RequestAbove(window, 0);
    } else if (insertAfter == HWND_TOP) {
        XRaiseWindow(x.display(), window);
    } else if (insertAfter == reinterpret_cast<HWND>(1)) {  // HWND_BOTTOM
        XLowerWindow(x.display(), window);
    } else {
        XWindowChanges changes = {};
        changes.sibling = ToWindow(insertAfter);
        changes.stack_mode = Below;
        XReconfigureWMWindow(x.display(), window, DefaultScreen(x.display()), CWSibling | CWStackMode, &changes);
    }
}

BOOL PlaceWindow(HWND handle, HWND insertAfter, int left, int top, int width, int height, UINT flags) {
    X11Display x;
    const Window window = ToWindow(handle);
    if (!x.connected() || !x.WindowExists(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool move = (flags & SWP_NOMOVE) == 0;
    const bool resize = (flags & SWP_NOSIZE) == 0;
    const unsigned int w = static_cast<unsigned int>(std::max(width, 1));
    const unsigned int h = static_cast<unsigned int>(std::max(height, 1));
    if (move && resize)
        XMoveResizeWindow(x.display(), window, left, top, w, h);
    else if (move)
        XMoveWindow(x.display(), window, left, top);
    else if (resize)
        XResizeWindow(x.display(), window, w, h);
    if (flags & SWP_SHOWWINDOW) XMapWindow(x.display(), window);
    if ((flags & SWP_NOZORDER) == 0) Restack(x, window, insertAfter);
    if (x.CheckErrors()) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

LRESULT CopyWindowText(HWND handle, WPARAM capacity, char* buffer, UINT timeoutMs, PDWORD_PTR result) {
    X11Display x;
    const Window window = ToWindow(handle);
    if (!x.connected()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The X server answers for the window, so a hung program cannot hold this call; a reply
    // that still comes later than the caller allowed counts as a time-out.
    const long started = MonotonicMilliseconds();
    std::string title;
    if (!x.Title(window, title)) {
        if (!x.WindowExists(window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        title.clear();  // a window without a title has an empty text
    }
    if (MonotonicMilliseconds() - started > static_cast<long>(timeoutMs)) {
        SetLastError(ERROR_TIMEOUT);
        return 0;
    }
    size_t copied = 0;
    if (buffer != nullptr && capacity > 0) {
        copied = std::min(title.size(), static_cast<size_t>(capacity - 1));
        memcpy(buffer, title.data(), copied);
        buffer[copied] = '\0';
    }
    if (result != nullptr) *result = copied;
    return 1;
}

// Sends an Expose for the rectangle (the whole window when null), so the window repaints.
BOOL ExposeWindow(HWND handle, const RECT* rect) {
    if (handle == nullptr) return TRUE;  // the whole desktop: nothing of ours to repaint
    X11Display x;
    if (!x.connected()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const Window window = ToWindow(handle);
    XWindowAttributes attributes;
    const Status got = XGetWindowAttributes(x.display(), window, &attributes);
    if (!x.CheckErrors() || got == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    int left = 0;
    int top = 0;
    int right = attributes.width;
    int bottom = attributes.height;
    if (rect != nullptr) {
        left = std::max(left, static_cast<int>(rect->left));
        top = std::max(top, static_cast<int>(rect->top));
        right = std::min(right, static_cast<int>(rect->right));
        bottom = std::min(bottom, static_cast<int>(rect->bottom));
    }
    if (right <= left || bottom <= top) return TRUE;
    x.SendExpose(window, left, top, right - left, bottom - top);
    return x.CheckErrors() ? TRUE : FALSE;
}

}  // namespace

extern "C" {

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
    return Guarded<HWND>(nullptr, [&] { return FindTopLevel(lpWindowName); });
}

HWND WINAPI GetForegroundWindow(void) {
    return Guarded<HWND>(nullptr, [] {
        X11Display x;
        return x.connected() ? ToHandle(x.ActiveWindow()) : nullptr;
    });
}

BOOL WINAPI SetForegroundWindow(HWND hWnd) {
    return Guarded<BOOL>(FALSE, [&] { return BringToFront(hWnd); });
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    return Guarded<BOOL>(FALSE, [&] { return PlaceWindow(hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags); });
}

LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                                   PDWORD_PTR lpdwResult) {
    if (lpdwResult != nullptr) *lpdwResult = 0;
    // Only a window's text can be asked of a window that another program owns here.
    if (Msg != WM_GETTEXT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Guarded<LRESULT>(0, [&] {
        return CopyWindowText(hWnd, wParam, reinterpret_cast<char*>(lParam), uTimeout, lpdwResult);
    });
}

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    return Guarded<BOOL>(FALSE, [&] { return ExposeWindow(hWnd, lpRect); });
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
    if ((flags & (RDW_INVALIDATE | RDW_INTERNALPAINT)) == 0) return TRUE;
    return Guarded<BOOL>(FALSE, [&] { return ExposeWindow(hWnd, lprcUpdate); });
}

}  // extern "C"

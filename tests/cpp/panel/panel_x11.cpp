/*
 * Watches an X display from outside the program under test and types keys into its window. The
 * window searches start from the root's children, listed bottom first, and look at what the server
 * reports as viewable. Open has to succeed before the other calls, which use the connection it
 * stores. The destructor removes the covering window before it closes that connection.
 */
#include "panel_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <vector>

namespace {

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

// The root's children, bottom first.
std::vector<Window> StackingOrder(Display* display) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> order;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return order;
    order.assign(children, children + count);
    // Xlib hands this list to the caller, so it is freed here, after its contents have been copied
    // into order.
    if (children != nullptr) XFree(children);
    return order;
}

bool IsMapped(Display* display, Window window) {
    XWindowAttributes attributes;
    // IsViewable asks for more than a mapped window: its ancestors have to be mapped as well.
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool HasTitle(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    bool same = XFetchName(display, window, &name) != 0 && name != nullptr && title == name;
    if (name != nullptr) XFree(name);
    return same;
}

}  // namespace

X11Probe::~X11Probe() {
    if (display_ == nullptr) return;
    if (cover_ != 0) XDestroyWindow(AsDisplay(display_), cover_);
    XCloseDisplay(AsDisplay(display_));
}

bool X11Probe::Open(const std::string& displayName) {
    display_ = XOpenDisplay(displayName.c_str());
    return display_ != nullptr;
}

unsigned long X11Probe::FindViewable(const std::string& title) {
    Display* display = AsDisplay(display_);
    for (Window window : StackingOrder(display))
        if (IsMapped(display, window) && HasTitle(display, window, title)) return window;
    return 0;
}

unsigned long X11Probe::MapCoveringWindow() {
    Display* display = AsDisplay(display_);
    cover_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0);
    XStoreName(display, cover_, "cover");
    XMapRaised(display, cover_);
    // XSync waits until the server has handled the requests, so a stacking query that follows
    // already sees the cover.
    XSync(display, False);
    return cover_;
}

int X11Probe::StackPosition(unsigned long window) {
    std::vector<Window> order = StackingOrder(AsDisplay(display_));
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == window) return static_cast<int>(i);
    return -1;
}

bool X11Probe::IsTopmostViewable(unsigned long window) {
    Display* display = AsDisplay(display_);
    std::vector<Window> order = StackingOrder(display);
    // Walks down from the top past windows that are not viewable: with A, B and an unmapped C on
    // top, B is compared. Counting i from size to 1 keeps the unsigned index from wrapping.
    for (size_t i = order.size(); i > 0; --i)
        if (IsMapped(display, order[i - 1])) return order[i - 1] == window;
    return false;
}

bool X11Probe::HasInputFocus(unsigned long window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(AsDisplay(display_), &focus, &revert);
    return focus == window;
}

bool X11Probe::PressKey(unsigned long window, unsigned long keysym) {
    // Synthetic events sent to a window do not reach GTK's input devices; XTest's do.
    typedef int (*FakeKeyEvent)(Display*, unsigned int, int, unsigned long);
    // Loaded once and kept. Without the library or its function, the call returns false before the
    // focus is touched.
    static void* xtest = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    FakeKeyEvent fake = xtest ? reinterpret_cast<FakeKeyEvent>(dlsym(xtest, "XTestFakeKeyEvent")) : nullptr;
    if (fake == nullptr) return false;
    Display* display = AsDisplay(display_);
    // XTest keys go to whichever window has the focus, so it has to be set before the key is
    // pressed.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    unsigned int keycode = XKeysymToKeycode(display, keysym);
    fake(display, keycode, True, 0);
    // Without the release the server would treat the key as still held down.
    fake(display, keycode, False, 0);
    XSync(display, False);
    return true;
}

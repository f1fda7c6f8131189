/*
 * Opens one X connection per X11Display object and uses it to read window properties, walk the
 * window tree and send events. Xlib reports a failed request late and through a process-wide
 * handler, so that handler marks the connection in a shared, locked list, and CheckErrors waits
 * for the server and then takes the mark. Property reads check themselves this way, while the
 * methods that send events leave their last request to the caller's CheckErrors. Without a usable
 * display the constructor leaves display_ null, which callers must rule out before using the other
 * methods.
 */
#include "user/user_x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <stdlib.h>

#include <algorithm>
#include <mutex>

namespace velto_user {

namespace {

// Titles longer than this are cut; window texts of the system are 260 bytes.
const long kMaxTitleBytes = 4096;
// Levels searched below a window: its children, their children and one level more.
const int kFrameSearchDepth = 3;
const long kMaxAtoms = 64;

// Xlib's error handler is process-wide. Ours records errors for the connections this file
// opened and hands every other display's errors to whichever handler was there before.
struct ErrorTrap {
    // Guards both fields below; errors can arrive on whichever thread is using Xlib.
    std::mutex mutex;
    // The flag is true when an error has arrived since TakeError last looked.
    std::vector<std::pair<Display*, bool>> connections;
    XErrorHandler previous = nullptr;
};

ErrorTrap& Trap() {
    static ErrorTrap trap;
    return trap;
}

int RecordError(Display* display, XErrorEvent* event) {
    // A handler installed after ours may chain back to us: answer such a round trip once.
    static thread_local bool handling = false;
    if (handling) return 0;
    ErrorTrap& trap = Trap();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(trap.mutex);
        for (auto& connection : trap.connections) {
            if (connection.first == display) {
                connection.second = true;
                return 0;
            }
        }
        // Copied here and called after the lock is released, so foreign code never runs while
        // other threads wait for the mutex.
        previous = trap.previous;
    }
    if (previous == nullptr) return 0;
    handling = true;
    const int result = previous(display, event);
    handling = false;
    return result;
}

// A lost server must not end the process: the connection just stops answering.
void KeepRunningAfterLostServer(Display*, void*) {}

// Installs the handler again for each connection, since another library may have replaced it
// meanwhile. The lock spans the swap, so RecordError cannot run between the new handler and the
// updated list.
void Watch(Display* display) {
    ErrorTrap& trap = Trap();
    std::lock_guard<std::mutex> lock(trap.mutex);
    XErrorHandler current = XSetErrorHandler(RecordError);
    // If ours was still installed, storing it would lose the real earlier handler.
    if (current != RecordError) trap.previous = current;
    trap.connections.emplace_back(display, false);
}

void Unwatch(Display* display) {
    ErrorTrap& trap = Trap();
    std::lock_guard<std::mutex> lock(trap.mutex);
    auto& connections = trap.connections;
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [display](const std::pair<Display*, bool>& c) { return c.first == display; }),
                      connections.end());
}

// Reads and clears the mark, so one error fails one check only.
bool TakeError(Display* display) {
    ErrorTrap& trap = Trap();
    std::lock_guard<std::mutex> lock(trap.mutex);
    for (auto& connection : trap.connections) {
        if (connection.first == display) {
            bool failed = connection.second;
            connection.second = false;
            return failed;
        }
    }
    return false;
}

}  // namespace

X11Display::X11Display() {
    const char* name = getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') return;
    display_ = XOpenDisplay(name);
    if (display_ == nullptr) return;
    XSetIOErrorExitHandler(display_, KeepRunningAfterLostServer, nullptr);
    Watch(display_);
    root_ = DefaultRootWindow(display_);
}

X11Display::~X11Display() {
    if (display_ == nullptr) return;
    XSync(display_, False);  // errors of the last requests still reach our handler
    // Must come before the close: a later connection may get the same Display address and would
    // match the old entry.
    Unwatch(display_);
    XCloseDisplay(display_);
}

// XSync returns once the server has handled all requests sent so far, so their errors have
// arrived. The mark covers everything since the last check: an error from an earlier unchecked
// request makes this one return false.
bool X11Display::CheckErrors() {
    XSync(display_, False);
    return !TakeError(display_);
}

Atom X11Display::Intern(const char* name) { return XInternAtom(display_, name, False); }

bool X11Display::WindowExists(Window window) {
    if (window == 0) return false;
    XWindowAttributes attributes;
    const Status got = XGetWindowAttributes(display_, window, &attributes);
    // CheckErrors stands first so that it runs even when got is 0; otherwise a missing window's
    // error would stay marked and fail the next check.
    return CheckErrors() && got != 0;
}

bool X11Display::IsShown(Window window) {
    XWindowAttributes attributes;
    const Status got = XGetWindowAttributes(display_, window, &attributes);
    // IsViewable also needs every ancestor mapped, so a mapped client inside an unmapped frame is
    // not shown.
    return CheckErrors() && got != 0 && attributes.map_state == IsViewable;
}

// True means the request worked, not that the property exists: a missing one gives type None and
// no data, and one of another type gives its real type and no data. Callers therefore test
// value.type. maxLongs counts units of four bytes, whatever the format.
bool X11Display::ReadProperty(Window window, Atom property, Atom type, long maxLongs, Property& value) {
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int result = XGetWindowProperty(display_, window, property, 0, maxLongs, False, type, &value.type,
                                          &value.format, &items, &remaining, &data);
    if (result == Success && data != nullptr) {
        if (value.format == 8) {
            value.bytes.assign(reinterpret_cast<const char*>(data), items);
        } else if (value.format == 32) {
            const unsigned long* longs = reinterpret_cast<const unsigned long*>(data);  // Xlib widens to long
            value.longs.assign(longs, longs + items);
        }
    }
    if (data != nullptr) XFree(data);
    return CheckErrors() && result == Success;
}

bool X11Display::HasProperty(Window window, Atom property) {
    Property value;
    // Reading zero units still reports the type, which is enough to tell whether the property is
    // there.
    return ReadProperty(window, property, AnyPropertyType, 0, value) && value.type != None;
}

Window X11Display::WindowProperty(Window window, Atom property) {
    Property value;
    // The size test rejects an empty property and one that is not in 32-bit format.
    if (!ReadProperty(window, property, XA_WINDOW, 1, value) || value.type != XA_WINDOW || value.longs.size() != 1)
        return 0;
    return static_cast<Window>(value.longs[0]);
}

// Tries _NET_WM_NAME first, then the older WM_NAME. A property that exists but is empty counts as
// a title; on false, title keeps its old value.
bool X11Display::Title(Window window, std::string& title) {
    const Atom names[] = {Intern("_NET_WM_NAME"), XA_WM_NAME};
    for (Atom name : names) {
        Property value;
        // 4096 / 4 asks for 1024 units, which is 4096 bytes.
        if (!ReadProperty(window, name, AnyPropertyType, kMaxTitleBytes / 4, value)) return false;
        if (value.type != None && value.format == 8) {
            title = value.bytes;
            return true;
        }
    }
    return false;
}

// Window managers put WM_STATE on the client window, not on the frame they wrap around it, so that
// property identifies the client. Returns 0 when none is found within depth levels.
Window X11Display::ClientInside(Window frame, int depth) {
    if (depth == 0) return 0;
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, frame, &rootReturn, &parent, &children, &count) == 0 || !CheckErrors()) return 0;
    const Atom wmState = Intern("WM_STATE");
    Window client = 0;
    // XQueryTree lists children bottom to top, so counting down meets the topmost first. All
    // direct children are tried before the next loop goes deeper.
    for (unsigned int i = count; i-- > 0 && client == 0;)
        if (HasProperty(children[i], wmState)) client = children[i];
    for (unsigned int i = count; i-- > 0 && client == 0;) client = ClientInside(children[i], depth - 1);
    if (children != nullptr) XFree(children);
    return client;
}

// Gives one entry per child of the root, topmost first, so a caller that stops at the first match
// gets the front window. A child without a client, as when no manager runs, stands for itself.
std::vector<Window> X11Display::TopLevelWindows() {
    std::vector<Window> windows;
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, root_, &rootReturn, &parent, &children, &count) == 0 || !CheckErrors()) return windows;
    const Atom wmState = Intern("WM_STATE");
    for (unsigned int i = count; i-- > 0;) {
        Window client = HasProperty(children[i], wmState) ? children[i] : ClientInside(children[i], kFrameSearchDepth);
        windows.push_back(client != 0 ? client : children[i]);
    }
    if (children != nullptr) XFree(children);
    return windows;
}

// Climbs to the root's direct child, then looks down again for the client. With focus in a text
// field inside a framed program, the climb ends at the frame and ClientInside returns the
// program's window.
Window X11Display::TopLevelOf(Window window) {
    Window current = window;
    while (current != 0 && current != root_) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        const Status queried = XQueryTree(display_, current, &rootReturn, &parent, &children, &count);
        if (children != nullptr) XFree(children);
        if (queried == 0 || !CheckErrors()) return 0;
        // Stops before stepping onto the root, so current stays the top-level window.
        if (parent == root_) break;
        current = parent;
    }
    if (current == 0 || current == root_) return 0;
    if (HasProperty(current, Intern("WM_STATE"))) return current;
    const Window client = ClientInside(current, kFrameSearchDepth);
    return client != 0 ? client : current;
}

bool X11Display::WindowManagerRunning() {
    const Window check = WindowProperty(root_, Intern("_NET_SUPPORTING_WM_CHECK"));
    // The property can outlive a manager that has ended, so the window it names must still exist.
    return check != 0 && WindowExists(check);
}

Window X11Display::ActiveWindow() {
    if (WindowManagerRunning()) {
        const Window active = WindowProperty(root_, Intern("_NET_ACTIVE_WINDOW"));
        if (active != 0) return active;
    }
    // Without an answer from a manager, the input focus decides. It may be on an inner window,
    // hence TopLevelOf; None and PointerRoot are special values, not windows.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (!CheckErrors() || focus == None || focus == PointerRoot) return 0;
    return TopLevelOf(focus);
}

// An action of 1 adds the state and 0 removes it. A running manager owns the property, so it is
// asked by a message to the root window instead of being overwritten.
void X11Display::RequestAbove(Window window, long action) {
    const Atom state = Intern("_NET_WM_STATE");
    const Atom above = Intern("_NET_WM_STATE_ABOVE");
    if (WindowManagerRunning()) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = action;
        event.xclient.data.l[1] = static_cast<long>(above);
        event.xclient.data.l[3] = 1;  // from a normal application
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        return;
    }
    // Nobody manages the window: keep the state in the property, where a manager that starts
    // later looks for it.
    std::vector<Atom> states = AtomList(window, state);
    // Removing first keeps the atom from appearing twice: with above already listed, action 1
    // leaves it once and action 0 leaves it out.
    states.erase(std::remove(states.begin(), states.end(), above), states.end());
    if (action == 1) states.push_back(above);
    // Format 32 data is passed to Xlib as an array of longs, which is the size of Atom, so the
    // vector goes in unconverted.
    XChangeProperty(display_, window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}

// A missing property, a wrong type and a failed read all give an empty list.
std::vector<Atom> X11Display::AtomList(Window window, Atom property) {
    Property value;
    if (!ReadProperty(window, property, XA_ATOM, kMaxAtoms, value) || value.type != XA_ATOM) return {};
    return std::vector<Atom>(value.longs.begin(), value.longs.end());
}

// This only asks: the manager decides whether to activate the window.
void X11Display::RequestActivation(Window window) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = Intern("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // as a pager: the user asked for it
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void X11Display::SendExpose(Window window, int x, int y, int width, int height) {
    XEvent event = {};
    event.xexpose.type = Expose;
    event.xexpose.window = window;
    event.xexpose.x = x;
    event.xexpose.y = y;
    event.xexpose.width = width;
    event.xexpose.height = height;
    // Zero says that no further Expose follows, so a program that waits for the last of a series
    // repaints now.
    event.xexpose.count = 0;
    // With this mask the event goes to clients that selected Exposure on the window, and False
    // keeps it from passing to ancestors.
    XSendEvent(display_, window, False, ExposureMask, &event);
}

}  // namespace velto_user

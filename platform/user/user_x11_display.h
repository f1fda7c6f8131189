// One call's connection to the X display named by $DISPLAY, with X errors recorded instead of
// ending the process, and the window queries the window calls are built from.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace velto_user {

class X11Display {
public:
    // Connects to $DISPLAY as it is now; without one (or when the connection fails) the
    // object is not connected and every window call finds nothing.
    X11Display();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    bool connected() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    Window root() const { return root_; }

    // Waits for the server to process what was sent; false if any request since the last
    // check failed (a vanished window, a bad argument).
    bool CheckErrors();

    bool WindowExists(Window window);
    bool IsShown(Window window);
    // The window's title: _NET_WM_NAME, else WM_NAME; false when it has none.
    bool Title(Window window, std::string& title);
    // Top-level windows from the top of the stacking order down: children of the root, or
    // for a window manager's frame the client window inside it.
    std::vector<Window> TopLevelWindows();
    // The top-level window that holds window (itself, or the client of its frame).
    Window TopLevelOf(Window window);
    Window ActiveWindow();
    bool WindowManagerRunning();
    // Asks a window manager to change _NET_WM_STATE_ABOVE: action 1 adds, 0 removes.
    void RequestAbove(Window window, long action);
    std::vector<Atom> AtomList(Window window, Atom property);
    void RequestActivation(Window window);
    void SendExpose(Window window, int x, int y, int width, int height);

private:
    // One window property as read: its type (None when absent), and its items by format.
    struct Property {
        Atom type = None;
        int format = 0;
        std::string bytes;
        std::vector<unsigned long> longs;
    };
    bool ReadProperty(Window window, Atom property, Atom type, long maxLongs, Property& value);
    Atom Intern(const char* name);
    bool HasProperty(Window window, Atom property);
    Window ClientInside(Window frame, int depth);
    Window WindowProperty(Window window, Atom property);

    Display* display_ = nullptr;
    Window root_ = 0;
};

}  // namespace velto_user

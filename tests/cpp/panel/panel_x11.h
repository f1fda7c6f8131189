// A test's own view of an X display: the top-level windows in stacking order, and a window of
// the test's own to cover others with. Kept apart so that no test file sees the X11 headers.
#pragma once

#include <string>

class X11Probe {
public:
    X11Probe() = default;
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool Open(const std::string& displayName);
    // The viewable top-level window of that title; 0 when there is none.
    unsigned long FindViewable(const std::string& title);
    // Maps a window of the test's own on top of all others.
    unsigned long MapCoveringWindow();
    // Position from the bottom of the stacking order among the root's children; -1 when absent.
    int StackPosition(unsigned long window);
    bool IsTopmostViewable(unsigned long window);
    bool HasInputFocus(unsigned long window);
    // Types one key (an X keysym) into the window, which gets the input focus; false when the
    // display offers no way to.
    bool PressKey(unsigned long window, unsigned long keysym);

private:
    void* display_ = nullptr;
    unsigned long cover_ = 0;
};

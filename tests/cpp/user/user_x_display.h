// X11 pieces for the window tests: windows made with plain Xlib on a private X server, and
// bounded waits for their events.
#pragma once

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <string>

#include "support/private_x_server.h"
#include "support/scoped_environment.h"

// Waits at most ms for an event of the given type on window; other events are dropped.
inline bool WaitForEvent(Display* display, Window window, int type, int ms, XEvent* found = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == type && event.xany.window == window) {
                if (found != nullptr) *found = event;
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd readable = {ConnectionNumber(display), POLLIN, 0};
        poll(&readable, 1, static_cast<int>(left.count()));
    }
}

// Drops every event of that type on window that is queued once this connection has synced; true
// when there was one. The server queues what a request causes before it answers any later one,
// and the stand-in's window calls return only after the server has taken them, so after the
// sync nothing that those calls or this connection's own requests caused is still to come.
inline bool DropQueuedEvents(Display* display, Window window, int type) {
    XSync(display, False);
    XEvent event;
    bool dropped = false;
    while (XCheckTypedWindowEvent(display, window, type, &event)) dropped = true;
    return dropped;
}

// A top-level window of the test's own connection, shown and titled, destroyed with the object.
class TestWindow {
public:
    TestWindow(Display* display, const std::string& title, int x = 10, int y = 10, int width = 64, int height = 48,
               bool show = true)
        : display_(display) {
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, 0);
        XStoreName(display, window_, title.c_str());
        XSelectInput(display, window_, StructureNotifyMask | ExposureMask);
        if (show) XMapWindow(display, window_);
        mapped_ = show ? WaitForEvent(display, window_, MapNotify, 5000) : (XSync(display, False), false);
    }
    ~TestWindow() { Destroy(); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    void Destroy() {
        if (window_ == 0) return;
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        window_ = 0;
    }
    Window id() const { return window_; }
    bool mapped() const { return mapped_; }

private:
    Display* display_;
    Window window_ = 0;
    bool mapped_ = false;
};

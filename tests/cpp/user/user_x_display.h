// X11 pieces for the window tests: the shared test display or a private X server, windows made
// with plain Xlib, and bounded waits for their events.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/scoped_environment.h"

extern char** environ;

// An Xvfb of the test's own, for checks (the input focus) that other programs on a shared
// display could change under the test. Ended and reaped when the object goes.
class PrivateXServer {
public:
    PrivateXServer() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), const_cast<char*>("-noreset"), const_cast<char*>("-screen"),
                        const_cast<char*>("0"), const_cast<char*>("640x480x24"), nullptr};
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        if (pid_ > 0) display_ = ReadDisplayNumber(ends[0]);
        close(ends[0]);
    }
    ~PrivateXServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            struct timespec pause = {0, 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", or empty when the server could not start.
    const std::string& display() const { return display_; }

private:
    static std::string ReadDisplayNumber(int fd) {
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (number.empty() || number.back() != '\n') {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            struct pollfd readable = {fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return std::string();
            char c = 0;
            if (read(fd, &c, 1) != 1) return std::string();
            number.push_back(c);
        }
        number.pop_back();
        return ":" + number;
    }

    pid_t pid_ = -1;
    std::string display_;
};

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

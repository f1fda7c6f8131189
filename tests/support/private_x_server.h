// An X server of the test's own, for tests that watch the input focus, the stacking order or
// Expose events: on a display shared with other tests, their windows come and go (uncovering
// ours, taking the focus) and such checks turn flaky.
//
//   PrivateXServer server;                      // started here, ended and reaped when it goes
//   if (server.display().empty()) GTEST_SKIP() << "Xvfb could not start";
//   ScopedEnvironment display("DISPLAY", server.display().c_str());
#pragma once

#include <sys/types.h>

#include <string>

class PrivateXServer {
public:
    // Starts Xvfb on a display it picks itself and waits (bounded) for its number.
    PrivateXServer();
    // Terminates the server (a terminated Xvfb removes its socket and lock file) and reaps it.
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", or empty when Xvfb is missing or did not come up in time.
    const std::string& display() const { return display_; }

private:
    void Stop();

    pid_t pid_ = -1;
    std::string display_;
};

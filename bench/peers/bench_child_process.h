// A process that a benchmark starts and talks to in lines: its standard input and output are
// pipes to the parent. It is always ended and reaped: asked to quit, killed when it does not.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class BenchChild {
public:
    // words[0] is the program: a path, or a name looked up on PATH.
    explicit BenchChild(const std::vector<std::string>& words, bool quietErrors = false);
    ~BenchChild();
    BenchChild(const BenchChild&) = delete;
    BenchChild& operator=(const BenchChild&) = delete;

    bool started() const { return pid_ > 0; }
    // One line of output within timeoutMs; false on timeout or end of output.
    bool ReadLine(std::string& line, int timeoutMs);
    // Skips other lines (the library's console lines) until an expected one, within timeoutMs.
    bool WaitForLine(const std::function<bool(const std::string&)>& expected, int timeoutMs,
                     std::string* found = nullptr);
    bool Send(const std::string& line);
    // Sends "quit", waits at most timeoutMs for the end, kills it otherwise.
    void Quit(int timeoutMs = 5000);
    // Ends it now (`signal`, then SIGKILL after timeoutMs). Programs that clean up only on an
    // interrupt (gst-launch-1.0 removing its shared memory) are stopped with SIGINT.
    void Stop(int timeoutMs = 2000, int signal = SIGTERM);
    // Sends a signal, for programs that end cleanly on one (and flush their output then).
    void Signal(int signal);

private:
    bool Reap(int timeoutMs);

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
};

// Whether `program` is found on PATH.
bool ProgramOnPath(const char* program);

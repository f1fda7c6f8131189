// Lines that arrive on a FIFO or on standard input, read without blocking the panel.
#pragma once

#include <cstddef>
#include <string>

// Milliseconds of the monotonic clock, for deadlines.
long MonotonicMs();

// Longer lines are cut: no sender name, number or command comes near this.
const size_t kMaxLineBytes = 1024;

class LineSource {
public:
    LineSource() = default;
    ~LineSource();
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // "-" is standard input; any other path must name a FIFO.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    enum class Result { Line, Pending, Closed };
    // A whole line that an earlier read left behind.
    bool TakeBufferedLine(std::string& line) { return TakeLine(line); }
    // One read of what is there (call when fd() is readable); Line when a whole line is complete.
    Result ReadAvailable(std::string& line);
    // Waits at most timeoutMs (< 0: no limit) for a whole line.
    Result WaitLine(std::string& line, long timeoutMs);

private:
    bool TakeLine(std::string& line);

    int fd_ = -1;
    bool owned_ = false;
    bool closed_ = false;
    size_t lineBytes_ = 0;  // of the line being read; longer lines are cut
    std::string pending_;
};

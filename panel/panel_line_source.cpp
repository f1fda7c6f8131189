/*
 * Turns the bytes of a FIFO or of standard input into single lines. ReadAvailable appends what one
 * read brings to pending_, and TakeLine cuts the oldest complete line off its front, so several
 * lines from one read are handed out one by one. WaitLine wraps both in a poll loop with a
 * deadline. Open has to succeed before anything can be read.
 */
#include "panel_line_source.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

long MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 2 s and 500000000 ns give 2500.
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

LineSource::~LineSource() {
    if (owned_ && fd_ >= 0) close(fd_);
}

bool LineSource::Open(const std::string& path, std::string& error) {
    if (path == "-") {
        // owned_ stays false here, so the destructor leaves standard input open.
        fd_ = STDIN_FILENO;
        return true;
    }
    // Read-write keeps the FIFO open without a writer: opening never blocks and the end of one
    // writer is no end of input.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    struct stat info;
    // Checks the opened descriptor, not the path, so the file tested is the one that is read.
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        close(fd);
        error = path + " is not a FIFO";
        return false;
    }
    fd_ = fd;
    owned_ = true;
    return true;
}

bool LineSource::TakeLine(std::string& line) {
    size_t end = pending_.find('\n');
    if (end == std::string::npos) return false;
    line.assign(pending_, 0, end);
    // "Cam\r\n" yields "Cam". An empty line also counts as a line and returns true.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pending_.erase(0, end + 1);
    return true;
}

LineSource::Result LineSource::ReadAvailable(std::string& line) {
    // Buffered lines go out before the closed check, so those received before the end are still
    // delivered.
    if (TakeLine(line)) return Result::Line;
    if (fd_ < 0 || closed_) return Result::Closed;
    char chunk[256];
    ssize_t got = read(fd_, chunk, sizeof(chunk));
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) return Result::Pending;
        closed_ = true;
        return Result::Closed;
    }
    if (got == 0) {
        // The last line may lack its line feed.
        closed_ = true;
        if (pending_.empty()) return Result::Closed;
        line.swap(pending_);
        pending_.clear();
        return Result::Line;
    }
    for (ssize_t i = 0; i < got; ++i) {
        if (chunk[i] == '\n') {
            pending_ += '\n';
            // The count restarts at each line feed and outlasts the call, so a line spread over
            // several reads is still cut at kMaxLineBytes; the rest of it is dropped up to its
            // line feed.
            lineBytes_ = 0;
        } else if (lineBytes_ < kMaxLineBytes) {
            pending_ += chunk[i];
            ++lineBytes_;
        }
    }
    return TakeLine(line) ? Result::Line : Result::Pending;
}

LineSource::Result LineSource::WaitLine(std::string& line, long timeoutMs) {
    long deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        // Must come before poll, which cannot report bytes that already sit in pending_.
        if (TakeLine(line)) return Result::Line;
        long left = timeoutMs < 0 ? -1 : deadline - MonotonicMs();
        if (timeoutMs >= 0 && left <= 0) return Result::Pending;
        pollfd watch = {fd_, POLLIN, 0};
        int ready = poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return Result::Closed;
        // A timeout or a signal goes round again, where the time left is computed anew from the
        // fixed deadline.
        if (ready <= 0) continue;
        Result result = ReadAvailable(line);
        if (result != Result::Pending) return result;
    }
}

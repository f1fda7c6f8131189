/*
 * Starts a program with its standard input and output tied to two pipes, exchanges newline-ended
 * text with it and sees to its end. The constructor keeps one end of each pipe and the child's
 * pid; pid_ is positive only while a child is still to be reaped, and Reap, Quit and Stop put it
 * back to -1. Output gathers in pending_, so bytes read past one line wait there for the next
 * ReadLine, on which WaitForLine is built.
 */
#include "bench_child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

double MillisecondsFrom(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

BenchChild::BenchChild(const std::vector<std::string>& words, bool quietErrors) {
    if (words.empty()) return;
    int toChild[2], fromChild[2];
    // Close-on-exec keeps these descriptors out of other children; a sibling holding a write end
    // would hide the end of output. The copies made by dup2 in the child do not carry the flag.
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    if (quietErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv needs writable strings, and they must live until the spawn call returns.
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& word : copies) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: while the parent itself held the write end, read would
    // never report end of output.
    close(toChild[0]);
    close(fromChild[1]);
    toChild_ = toChild[1];
    fromChild_ = fromChild[0];
}

BenchChild::~BenchChild() {
    if (toChild_ >= 0) close(toChild_);
    if (fromChild_ >= 0) close(fromChild_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// With "a\nbc" pending, this returns "a" and keeps "bc"; if "d\n" arrives next, the following call
// returns "bcd". A line already buffered is returned even with a timeout of 0.
bool BenchChild::ReadLine(std::string& line, int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        // Worked out anew on each pass, so output that trickles in without a newline cannot
        // stretch the timeout.
        const int left = timeoutMs - static_cast<int>(MillisecondsFrom(start));
        if (left <= 0 || fromChild_ < 0) return false;
        pollfd output = {fromChild_, POLLIN, 0};
        if (poll(&output, 1, left) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(fromChild_, buffer, sizeof(buffer));
        if (got <= 0) return false;
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

bool BenchChild::WaitForLine(const std::function<bool(const std::string&)>& expected, int timeoutMs,
                             std::string* found) {
    const auto start = std::chrono::steady_clock::now();
    std::string line;
    for (;;) {
        // All skipped lines share one budget: after 300 of 1000 ms, the next ReadLine gets 700.
        const int left = timeoutMs - static_cast<int>(MillisecondsFrom(start));
        if (left <= 0 || !ReadLine(line, left)) return false;
        if (expected(line)) {
            if (found != nullptr) *found = line;
            return true;
        }
    }
}

bool BenchChild::Send(const std::string& line) {
    if (toChild_ < 0) return false;
    const std::string text = line + "\n";
    return write(toChild_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Checks at least once, then every 10 ms. WNOHANG gives 0 while the child runs; any other result
// ends the wait and clears pid_.
bool BenchChild::Reap(int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (MillisecondsFrom(start) > timeoutMs) return false;
        usleep(10000);
    }
    pid_ = -1;
    return true;
}

void BenchChild::Quit(int timeoutMs) {
    if (pid_ <= 0) return;
    Send("quit");
    if (Reap(timeoutMs)) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void BenchChild::Stop(int timeoutMs, int signal) {
    // The guard matters because kill treats 0 and negative pids as groups of processes, and -1 as
    // every process the caller may signal.
    if (pid_ <= 0) return;
    kill(pid_, signal);
    if (Reap(timeoutMs)) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void BenchChild::Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

bool ProgramOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string folders = path;
    size_t start = 0;
    // For "/bin:/usr/bin" the parts start at 0 and 5; start then becomes 14, past the size of 13,
    // and the loop ends. Empty parts are skipped.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

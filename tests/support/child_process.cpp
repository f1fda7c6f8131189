/*
 * Runs one child program at a time through posix_spawn and talks to it over two pipes. Start
 * stores the pid and the parent's pipe ends, WriteLine feeds the input pipe, and ReadLine gathers
 * output in a buffer shared between calls until it holds a newline. Wait reaps the child and
 * resets the pid, which is what running() tests; the destructor kills and waits if that has not
 * happened yet. Time limits become deadlines on the monotonic clock, so changes of the system time
 * do not move them.
 */
#include "support/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

long long NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A passed deadline gives 0, not a negative number, because poll takes a negative time-out as
// waiting without limit.
int RemainingMs(long long deadline) {
    long long left = deadline - NowMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A write to a child that died must fail with EPIPE, not kill the test with SIGPIPE.
void IgnoreBrokenPipes() {
    static const bool ignored = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// The descriptor becomes -1 once closed, so a second call does nothing and cannot close an
// unrelated file that was given the same number.
void CloseQuietly(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (running()) {
        Kill();
        Wait(10000);
    }
    CloseDescriptors();
}

std::string ChildProcess::HelperPath() { return VELTO_TEST_HELPER_PATH; }

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
    if (running()) return false;
    IgnoreBrokenPipes();
    int toChild[2], fromChild[2];
    // Without close-on-exec the child would inherit the write end of its own input pipe and would
    // not see end of input after CloseInput.
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must be complete before this loop and
    // outlive the spawn.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so these two survive the exec while the
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // the child gets the usual SIGPIPE back
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends: if it kept the write end of the output pipe, ReadLine
    // would not see end of output when the child exits.
    close(toChild[0]);
    close(fromChild[1]);
    if (result != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return false;
    }
    pid_ = pid;
    input_ = toChild[1];
    output_ = fromChild[0];
    buffered_.clear();
    return true;
}

bool ChildProcess::WriteLine(const std::string& line) {
    if (input_ < 0) return false;
    std::string text = line + "\n";
    size_t written = 0;
    // A pipe may take only part of the text, so the loop goes on from what was written.
    while (written < text.size()) {
        ssize_t count = write(input_, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
    long long deadline = NowMs() + timeoutMs;
    for (;;) {
        // One read may bring several lines: after "a\nb\n" arrives, this call returns "a" and the
        // next finds "b" here without touching the pipe.
        size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            *line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return true;
        }
        if (output_ < 0) return false;
        pollfd ready{output_, POLLIN, 0};
        int polled = poll(&ready, 1, RemainingMs(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        char chunk[4096];
        ssize_t count = read(output_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            CloseQuietly(&output_);  // end of output: what is buffered has no newline
            return false;
        }
        buffered_.append(chunk, static_cast<size_t>(count));
    }
}

std::string ChildProcess::Command(const std::string& line, int timeoutMs) {
    std::string answer;
    if (!WriteLine(line) || !ReadLine(&answer, timeoutMs)) return std::string();
    return answer;
}

void ChildProcess::CloseInput() { CloseQuietly(&input_); }

void ChildProcess::Kill() {
    // The check matters because kill with pid -1 would signal every process this user may signal.
    if (running()) kill(pid_, SIGKILL);
}

bool ChildProcess::Wait(int timeoutMs, int* status) {
    if (!running()) return true;
    long long deadline = NowMs() + timeoutMs;
    // A process descriptor becomes readable when the child ends, so the wait needs no polling.
    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    int waitStatus = 0;
    pid_t reaped = 0;
    // Reaping is tried before the time left is looked at, so a child that has already ended is
    // collected even with a time-out of 0.
    while ((reaped = waitpid(pid_, &waitStatus, WNOHANG)) == 0) {
        int left = RemainingMs(deadline);
        if (left == 0) break;
        if (pidFd >= 0) {
            pollfd ended{pidFd, POLLIN, 0};
            if (poll(&ended, 1, left) < 0 && errno != EINTR) break;
        } else {
            timespec tick{0, 1000000};  // kernels without process descriptors: poll each ms
            nanosleep(&tick, nullptr);
        }
    }
    if (pidFd >= 0) close(pidFd);
    // On time-out the pid is kept, so the caller can kill the child and wait again.
    if (reaped == 0) return false;
    if (status != nullptr) *status = waitStatus;
    pid_ = -1;
    CloseInput();  // its last output stays readable
    return true;
}

void ChildProcess::CloseDescriptors() {
    CloseQuietly(&input_);
    CloseQuietly(&output_);
    buffered_.clear();
}

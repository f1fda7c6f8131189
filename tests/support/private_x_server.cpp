#include "support/private_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

const int kServerFd = 3;  // where the server writes its display number (-displayfd)
const auto kStartLimit = std::chrono::seconds(10);
const auto kStopLimit = std::chrono::seconds(5);

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The number the server writes once it accepts connections, up to its newline; empty when it
// ends or stays silent until the deadline.
std::string ReadDisplayNumber(int fd, Clock::time_point deadline) {
    std::string number;
    while (true) {
        struct pollfd readable = {fd, POLLIN, 0};
        const int wait = MillisecondsUntil(deadline);
        if (wait == 0 || poll(&readable, 1, wait) <= 0) return std::string();
        char c = 0;
        if (read(fd, &c, 1) != 1) return std::string();
        if (c == '\n') return number;
        number.push_back(c);
    }
}

// Xvfb's full path from PATH, found before the fork: the child may only make async-signal-safe calls.
std::string FindServerProgram() {
    const char* path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t begin = 0; begin <= folders.size();) {
        size_t end = folders.find(':', begin);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(begin, end - begin) + "/Xvfb";
        if (end > begin && access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return std::string();
}

pid_t SpawnServer(int numberFd) {
    const std::string program = FindServerProgram();
    if (program.empty()) return -1;
    const std::string fd = std::to_string(kServerFd);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-noreset",   "-nolisten",
                          "tcp",  "-screen",    "0",        "800x600x24", nullptr};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;  // the parent, or -1
    // A test that crashes must not leave its server running: it ends with the test.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    // Test processes ignore SIGPIPE and may block signals: the server gets the usual ones.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (numberFd == kServerFd)
        fcntl(numberFd, F_SETFD, 0);  // dup2 onto itself keeps close-on-exec
    else if (dup2(numberFd, kServerFd) != kServerFd)
        _exit(127);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(127);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, stream);
    // Only the number pipe passes on: an inherited descriptor would keep the test's named
    // objects' locks alive for as long as the server runs.
    close_range(kServerFd + 1, ~0u, 0);
    execv(program.c_str(), const_cast<char* const*>(argv));
    _exit(127);
}

// Reaps pid, waiting at most until deadline; true once it has ended.
bool Reap(pid_t pid, Clock::time_point deadline) {
    while (true) {
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || done < 0) return true;
        if (Clock::now() >= deadline) return false;
        struct timespec pause = {0, 1000000L};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

PrivateXServer::PrivateXServer() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    pid_ = SpawnServer(ends[1]);
    close(ends[1]);  // so that a server that dies ends our read at once
    if (pid_ > 0) display_ = ReadDisplayNumber(ends[0], Clock::now() + kStartLimit);
    close(ends[0]);
    if (!display_.empty())
        display_ = ":" + display_;
    else
        Stop();
}

PrivateXServer::~PrivateXServer() { Stop(); }

void PrivateXServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!Reap(pid_, Clock::now() + kStopLimit)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

#include "support/private_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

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

pid_t SpawnServer(int numberFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, numberFd, kServerFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Test processes ignore SIGPIPE and may block signals: the server gets the usual ones.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string fd = std::to_string(kServerFd);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp",
                          "-screen", "0", "800x600x24", nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "Xvfb", &actions, &attributes, const_cast<char* const*>(argv), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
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
    if (!display_.empty()) display_ = ":" + display_;
    else Stop();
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

/*
 * Drives real VeltoPanel processes and reads back what they leave behind. RunPanelRound ties the
 * pieces together: the controller launches a panel, WaitFor polls until a check has seen it, a
 * line on the FIFO lets it answer, PanelMutexExists tells when it is gone, and repeated checks
 * count the answers. The order matters, because a panel released before it was seen could close
 * unnoticed. The registry helpers share one key under the current user, and EndChildPanels kills
 * and reaps the panels that remain.
 */
#include "panel_test_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

const char kPanelKey[] = "Software\\Quorrin\\VeltoPanel";
const int kPanelStepMs = 10000;

long MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void SleepOneMs() {
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
}

}  // namespace

std::string BuiltPanelPath() { return std::string(VELTO_BUILD_DIR) + "/bin/VeltoPanel"; }

std::string SelfExecutablePath() {
    char path[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length; a
    // failure gives an empty string.
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    long deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        // Tested before the deadline, so the condition runs at least once even with a timeout of
        // 0.
        if (condition()) return true;
        if (MonotonicMs() >= deadline) return false;
        SleepOneMs();
    }
}

bool PanelMutexExists() {
    // Opening does not create the mutex, and closing the handle at once keeps this probe from
    // holding it alive after the panel has gone.
    HANDLE probe = OpenMutexA(SYNCHRONIZE, FALSE, "VeltoPanel");
    if (probe == nullptr) return false;
    CloseHandle(probe);
    return true;
}

void SetPanelValue(const char* valueName, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kPanelKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, valueName, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetPanelString(const char* valueName, const std::string& value) {
    SetPanelValue(valueName, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

void DeletePanelValue(const char* valueName) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPanelKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, valueName);
    RegCloseKey(key);
}

std::string PanelString(const char* valueName) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPanelKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>";
    char value[1024] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof(value) - 1;
    LSTATUS status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::string(value) : std::string("<none>");
}

void WriteTextFile(const std::string& path, const std::string& content, bool executable) {
    {
        // The inner block closes the file before it can be run; Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << content;
        ASSERT_TRUE(file.good()) << path;
    }
    if (executable) {
        ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
    }
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

PanelFifo::PanelFifo(const std::string& path, Make make) : path_(path) {
    if (make == Make::Create) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path << ": " << strerror(errno);
    }
    // On Linux, opening a FIFO for both reading and writing does not wait for a partner.
    // Close-on-exec keeps the descriptor out of the programs started later.
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    EXPECT_GE(fd_, 0) << path;
}

PanelFifo::~PanelFifo() {
    if (fd_ >= 0) close(fd_);
}

void PanelFifo::WriteLine(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

PanelRound RunPanelRound(Velto& velto, const std::string& message, PanelFifo& go,
                         const std::function<void()>& beforeCheck) {
    PanelRound round;
    round.selected = velto.SelectSenderPanel(message.c_str());
    // A request taken by a panel that was already running succeeds without a launch; such a round
    // ends here with seen still false.
    if (!round.selected || !velto.panelLaunched) return round;
    round.seen = WaitFor(
        [&] {
            velto.CheckPanelAnswer();
            return velto.panelSeen;
        },
        kPanelStepMs);
    if (!round.seen) return round;
    go.WriteLine("go");
    round.closed = WaitFor([] { return !PanelMutexExists(); }, kPanelStepMs);
    if (!round.closed) return round;
    if (beforeCheck) beforeCheck();
    // One true result and two false ones make 1; an answer delivered again would make 2 or 3.
    for (int i = 0; i < 3; ++i) round.answers += velto.CheckPanelAnswer() ? 1 : 0;
    return round;
}

std::string ReadAllOutput(ChildProcess& child, int timeoutMs) {
    // One deadline covers the whole output, so a child that keeps writing lines cannot stretch the
    // wait.
    long deadline = MonotonicMs() + timeoutMs;
    std::string output;
    std::string line;
    while (child.ReadLine(&line, static_cast<int>(std::max(0L, deadline - MonotonicMs())))) output += line + "\n";
    return output;
}

int ExitCodeOf(ChildProcess& child, int timeoutMs) {
    int status = 0;
    if (!child.Wait(timeoutMs, &status)) return -1;
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void EndChildPanels() {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return;
    const long self = static_cast<long>(getpid());
    while (dirent* entry = readdir(processes)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        // Names without a leading number, such as self, convert to 0 and are passed over.
        if (pid <= 0 || *end != 0) continue;
        char statPath[64];
        snprintf(statPath, sizeof(statPath), "/proc/%ld/stat", pid);
        FILE* stat = fopen(statPath, "r");
        if (stat == nullptr) continue;
        char command[64] = {};
        char state = 0;
        long parent = 0;
        int fields = fscanf(stat, "%*d (%63[^)]) %c %ld", command, &state, &parent);
        fclose(stat);
        // fscanf does not count the skipped process number, so a full match is 3. Requiring this
        // process as the parent leaves the panels of other test runs alone.
        if (fields == 3 && parent == self && strcmp(command, "VeltoPanel") == 0) {
            kill(static_cast<pid_t>(pid), SIGKILL);
            waitpid(static_cast<pid_t>(pid), nullptr, 0);
        }
    }
    closedir(processes);
}

// ShellExecuteExA with real children: exit codes, waits, parameters that reach the program
// untouched by any shell, failures, and no zombie left behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "platform/win32.h"
#include "support/isolated_environment.h"

namespace {

// Each test that launches fills a SHELLEXECUTEINFOA through LaunchInfo, passes it to
// ShellExecuteExA and watches the child from outside: through the handle in hProcess, or through
// /proc, where ChildEntries counts what the kernel still lists under this process. A test that
// needs a child to stay alive builds a StdinPipe before the launch, calls Restore after it and
// EndChild when the child may finish. The pipe replaces descriptor 0 of the whole test process, so
// anything launched before Restore inherits it. The /proc count covers the whole process too, so a
// child left by one test shows up in the next one's count.
class UserShellExecute : public IsolatedTest {};

// The structure starts zeroed, so verb, directory and hProcess are null unless a test sets them.
// Only the string pointers are stored, so the strings must outlive the launch.
SHELLEXECUTEINFOA LaunchInfo(const char* file, const char* parameters, ULONG mask = SEE_MASK_NOCLOSEPROCESS) {
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof(info);
    info.fMask = mask;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.nShow = SW_SHOW;
    return info;
}

// A process handle that is closed when the test ends, whatever happened.
struct ProcessHandle {
    HANDLE handle = nullptr;
    ~ProcessHandle() {
        if (handle != nullptr) CloseHandle(handle);
    }
};

// Lends the read end of a pipe to the children started meanwhile as their standard input, so
// a child such as cat runs exactly until the test closes the write end.
class StdinPipe {
public:
    StdinPipe() {
        int ends[2];
        // Close-on-exec keeps both pipe ends out of the child. A cat holding its own copy of the
        // write end would never see end of file. If pipe2 fails, the members stay -1 and the other
        // methods do nothing.
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        readEnd_ = ends[0];
        writeEnd_ = ends[1];
        savedStdin_ = dup(0);
        // The copy dup2 makes on descriptor 0 does not carry close-on-exec, so this one does reach
        // the child.
        dup2(readEnd_, 0);
    }
    // Gives our own standard input back once the child has started.
    void Restore() {
        if (savedStdin_ >= 0) dup2(savedStdin_, 0);
        if (savedStdin_ >= 0) close(savedStdin_);
        if (readEnd_ >= 0) close(readEnd_);
        // Marking both as closed makes the second call, from the destructor, harmless; otherwise
        // it could close descriptors that have since been reused.
        savedStdin_ = readEnd_ = -1;
    }
    // Closing the only write end gives the reading child end of file. Can be called more than
    // once.
    void EndChild() {
        if (writeEnd_ >= 0) close(writeEnd_);
        writeEnd_ = -1;
    }
    ~StdinPipe() {
        Restore();
        EndChild();
    }

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
    int savedStdin_ = -1;
};

// Children of this process that still have a process entry (running or zombie).
int ChildEntries() {
    int children = 0;
    DIR* proc = opendir("/proc");
    // -1 differs from 0, so an unreadable /proc fails the tests instead of passing as "no
    // children".
    if (proc == nullptr) return -1;
    const std::string self = std::to_string(getpid());
    while (struct dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself hold spaces or parentheses, so
        // parsing starts after the last one: "12 (a) b) S 7" gives state S and parent 7. A process
        // that vanished meanwhile leaves an empty line and is skipped.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && std::to_string(parent) == self)
            ++children;
    }
    closedir(proc);
    return children;
}

// Polls about every millisecond, because a child may be reaped slightly after the test has
// finished with it. The deadline is checked after a count, so at least one count is made.
bool NoChildLeftWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ChildEntries() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        struct timespec pause = {0, 1000000L};
        nanosleep(&pause, nullptr);
    }
    return true;
}

TEST_F(UserShellExecute, GivesTheExitCodeOfARealChild) {
    // The double quotes group the words after -c into one argument and are removed. In the last
    // row the started sh expands $$ to its own process id and kills itself; death by signal 9 is
    // expected as 128 + 9 = 137, the way shells report it.
    const struct {
        const char* file;
        const char* parameters;
        DWORD exitCode;
    } children[] = {
        {"/bin/true", nullptr, 0},
        {"false", "", 1},  // a bare name is looked up in PATH
        {"/bin/sh", "-c \"exit 7\"", 7},
        {"/bin/sh", "-c \"kill -9 $$\"", 128 + 9},
    };
    for (const auto& child : children) {
        SCOPED_TRACE(child.file + std::string(" ") + (child.parameters ? child.parameters : ""));
        SHELLEXECUTEINFOA info = LaunchInfo(child.file, child.parameters);
        ASSERT_TRUE(ShellExecuteExA(&info));
        ProcessHandle process{info.hProcess};
        ASSERT_NE(process.handle, nullptr);
        EXPECT_GT(reinterpret_cast<uintptr_t>(info.hInstApp), 32u);
        ASSERT_EQ(WaitForSingleObject(process.handle, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
        // No row expects this value, so a call that leaves code unwritten is caught.
        DWORD code = 0xdeadbeef;
        EXPECT_TRUE(GetExitCodeProcess(process.handle, &code));
        EXPECT_EQ(code, child.exitCode);
        // A finished process stays signalled: the first wait does not use the signal up.
        EXPECT_EQ(WaitForSingleObject(process.handle, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_TRUE(CloseHandle(process.handle));
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(GetExitCodeProcess(process.handle, &code));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // Already closed above; without this the destructor would close the same handle again.
        process.handle = nullptr;
    }
    EXPECT_TRUE(NoChildLeftWithin(std::chrono::seconds(2)));
}

TEST_F(UserShellExecute, RunningChildIsStillActiveUntilItEnds) {
    StdinPipe input;
    SHELLEXECUTEINFOA info = LaunchInfo("/bin/cat", nullptr);
    ASSERT_TRUE(ShellExecuteExA(&info));
    input.Restore();
    ProcessHandle process{info.hProcess};

    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.handle, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    const auto started = std::chrono::steady_clock::now();
    // The child cannot end yet, so the wait must run out. The lower bound allows 10 ms of slack
    // under the 60 asked for; the upper one catches a wait that ignores its limit.
    EXPECT_EQ(WaitForSingleObject(process.handle, 60), static_cast<DWORD>(WAIT_TIMEOUT));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(2));

    input.EndChild();
    ASSERT_EQ(WaitForSingleObject(process.handle, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    // code still holds STILL_ACTIVE from above, so the 0 expected next has to be written by this
    // call.
    EXPECT_TRUE(GetExitCodeProcess(process.handle, &code));
    EXPECT_EQ(code, 0u);
}

TEST_F(UserShellExecute, ParametersReachTheProgramUntouchedByAShell) {
    const std::string folder = environment.root() + "/made";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // touch creates one file per argument, so the folder listing shows how the string was split.
    // It yields eight arguments: \" becomes a plain quote inside c"d, and the three quotes in a
    // row become a single one. A shell would instead have run id and y, expanded * and redirected
    // into z.
    SHELLEXECUTEINFOA info = LaunchInfo("touch", "\"a b\" c\\\"d $(id) ;x * `y` \"\"\" >z");
    // The names are relative, so they land in this fresh folder and the comparison below also
    // catches extra files.
    info.lpDirectory = folder.c_str();
    ASSERT_TRUE(ShellExecuteExA(&info));
    ProcessHandle process{info.hProcess};
    ASSERT_EQ(WaitForSingleObject(process.handle, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(process.handle, &code));
    EXPECT_EQ(code, 0u);

    std::set<std::string> made;
    DIR* listing = opendir(folder.c_str());
    ASSERT_NE(listing, nullptr);
    while (struct dirent* entry = readdir(listing))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") made.insert(entry->d_name);
    closedir(listing);
    EXPECT_EQ(made, (std::set<std::string>{"a b", "c\"d", "$(id)", ";x", "*", "`y`", "\"", ">z"}));
}

TEST_F(UserShellExecute, NoZombieIsLeftWithOrWithoutAHandle) {
    // Without SEE_MASK_NOCLOSEPROCESS the caller gets no handle, so it has nothing to wait on and
    // reaping cannot depend on it.
    SHELLEXECUTEINFOA detached = LaunchInfo("/bin/true", nullptr, SEE_MASK_DEFAULT);
    ASSERT_TRUE(ShellExecuteExA(&detached));
    EXPECT_EQ(detached.hProcess, nullptr);

    StdinPipe input;
    SHELLEXECUTEINFOA running = LaunchInfo("/bin/cat", nullptr);
    ASSERT_TRUE(ShellExecuteExA(&running));
    input.Restore();
    // The handle goes while the child still runs; the child ends afterwards.
    EXPECT_TRUE(CloseHandle(running.hProcess));
    input.EndChild();
    EXPECT_TRUE(NoChildLeftWithin(std::chrono::seconds(2)));
}

TEST_F(UserShellExecute, FailuresAreReportedAndStartNothing) {
    const std::string plainFile = environment.root() + "/not-a-program";
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the execute permission is withheld below.
    std::ofstream(plainFile) << "#!/bin/sh\n";
    chmod(plainFile.c_str(), 0600);
    const std::string missingFolder = environment.root() + "/missing";

    const struct {
        const char* what;
        const char* file;
        const char* verb;
        const char* folder;
        DWORD cbSize;
        DWORD error;
    } failures[] = {
        {"missing path", "/no/such/VeltoPanel", nullptr, nullptr, sizeof(SHELLEXECUTEINFOA), ERROR_FILE_NOT_FOUND},
        {"missing name", "no-such-velto-program", nullptr, nullptr, sizeof(SHELLEXECUTEINFOA), ERROR_FILE_NOT_FOUND},
        {"empty file", "", nullptr, nullptr, sizeof(SHELLEXECUTEINFOA), ERROR_FILE_NOT_FOUND},
        {"a folder", "/", nullptr, nullptr, sizeof(SHELLEXECUTEINFOA), ERROR_ACCESS_DENIED},
        {"not executable", plainFile.c_str(), nullptr, nullptr, sizeof(SHELLEXECUTEINFOA), ERROR_ACCESS_DENIED},
        {"other verb", "/bin/true", "print", nullptr, sizeof(SHELLEXECUTEINFOA), ERROR_INVALID_PARAMETER},
        {"missing folder", "/bin/true", "open", missingFolder.c_str(), sizeof(SHELLEXECUTEINFOA), ERROR_PATH_NOT_FOUND},
        {"wrong size", "/bin/true", nullptr, nullptr, 4, ERROR_INVALID_PARAMETER},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.what);
        SHELLEXECUTEINFOA info = LaunchInfo(failure.file, nullptr);
        info.lpVerb = failure.verb;
        info.lpDirectory = failure.folder;
        info.cbSize = failure.cbSize;
        // A stale value that a failed launch must clear, so that a caller cannot mistake it for a
        // new process.
        info.hProcess = reinterpret_cast<HANDLE>(0x1234);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(ShellExecuteExA(&info));
        EXPECT_EQ(GetLastError(), failure.error);
        // With a wrong cbSize the layout is not agreed on, so nothing is expected of hProcess in
        // that row.
        if (failure.cbSize == sizeof(SHELLEXECUTEINFOA)) {
            EXPECT_EQ(info.hProcess, nullptr);
        }
    }
    // Counted once with no grace period: a failed launch may not leave even a child that is about
    // to be reaped.
    EXPECT_EQ(ChildEntries(), 0);

    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

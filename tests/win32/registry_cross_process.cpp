// The sender registry across real Windows processes (run under Wine here): children of this
// program, started with CreateProcessA, publish senders and hold or abandon the list's lock
// while this process checks what it sees. Prints "ok <check>" or "FAIL <check>: <why>" per
// check and ends with the number of failed checks.
#include "platform/win32.h"  // <windows.h>, without the min and max macros

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "registry/sender_info.h"
#include "registry/velto_sender_names.h"

namespace {

// Tests a sender registry shared between processes by playing both sides from one executable:
// without arguments it runs the checks, and with a mode word it acts as a child. A publishing or
// lock-holding child does its part, sets its ready event and stays until its quit event, which
// gives the parent a known state to inspect; other children report through their exit code alone.
// The checks share one registry object and build on one another, so their order matters: the first
// child's sender stays live throughout, and a later check expects it to take over as the active
// one.
const DWORD kWaitMs = 20000;  // every wait is bounded; a child that hangs fails its check
// Handed to the lock children on their command line. It has to be the name of the mutex that
// guards the registry's list, or they would lock something unrelated and the lock checks would
// fail.
const char kListMutex[] = "VeltoSenderNames_mutex";

std::string OwnPath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// The parent's process id keeps simultaneous runs apart, and the serial separates the children of
// one run, as in registry_check_ready_1234_1. The name has no spaces, so it can go on a command
// line unquoted.
std::string EventName(const char* role, int serial) {
    return std::string("registry_check_") + role + "_" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(serial);
}

// One child process with a "ready" and a "quit" event; ended (terminated if need be) when this
// object goes, so no check leaves a process behind.
class Child {
public:
    // Both events are created before the process starts, so the child can open them by name at
    // once. They are manual-reset: once set they stay set, so a signal sent before the other side
    // waits is not lost. If the process cannot be started, process_ stays null and the methods
    // that wait on it report failure.
    explicit Child(const std::string& arguments) {
        static int serial = 0;
        ++serial;
        readyName_ = EventName("ready", serial);
        quitName_ = EventName("quit", serial);
        ready_ = CreateEventA(nullptr, TRUE, FALSE, readyName_.c_str());
        quit_ = CreateEventA(nullptr, TRUE, FALSE, quitName_.c_str());
        // The path is quoted because it may contain spaces. The event names are added last, so
        // they raise the argument count of every mode by two. CreateProcessA takes a non-const
        // command line, hence the writable copy with its own terminator.
        std::string command = "\"" + OwnPath() + "\" " + arguments + " " + readyName_ + " " + quitName_;
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        STARTUPINFOA startup;
        std::memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        std::memset(&process, 0, sizeof process);
        if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            process_ = process.hProcess;
            CloseHandle(process.hThread);
        }
    }
    ~Child() {
        if (process_ != nullptr) {
            // Setting quit again after Quit does no harm, and a child that has already ended
            // satisfies the wait at once.
            SetEvent(quit_);
            if (WaitForSingleObject(process_, kWaitMs) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
            CloseHandle(process_);
        }
        CloseHandle(ready_);
        CloseHandle(quit_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True once the child has done its part; false if it failed or ended first.
    bool WaitReady() {
        if (process_ == nullptr) return false;
        // When several handles are signalled, the lowest index is returned. With ready first, a
        // child that signals and then ends still counts as ready, while one that only ends gives
        // WAIT_OBJECT_0 + 1 and so false.
        HANDLE both[2] = {ready_, process_};
        return WaitForMultipleObjects(2, both, FALSE, kWaitMs) == WAIT_OBJECT_0;
    }
    // The child's exit code once it has ended by itself; 9999 if it did not end in time.
    DWORD WaitExit() {
        if (process_ == nullptr || WaitForSingleObject(process_, kWaitMs) != WAIT_OBJECT_0) return 9999;
        DWORD code = 9999;
        GetExitCodeProcess(process_, &code);
        return code;
    }
    void Quit() { SetEvent(quit_); }
    // TerminateProcess only starts the ending; the wait makes sure the process is gone before the
    // caller looks at what it left behind.
    bool Terminate() {
        return process_ != nullptr && TerminateProcess(process_, 9) &&
               WaitForSingleObject(process_, kWaitMs) == WAIT_OBJECT_0;
    }

private:
    std::string readyName_;
    std::string quitName_;
    HANDLE ready_ = nullptr;
    HANDLE quit_ = nullptr;
    HANDLE process_ = nullptr;
};

int failures = 0;
int checks = 0;

void Report(const char* check, bool passed, const std::string& why = std::string()) {
    ++checks;
    if (passed) {
        std::printf("ok %s\n", check);
    } else {
        ++failures;
        std::printf("FAIL %s: %s\n", check, why.c_str());
    }
    std::fflush(stdout);
}

std::string ActiveName(veltoSenderNames& names) {
    char buffer[256] = {};
    return names.ReadActiveName(buffer) ? std::string(buffer) : std::string("(none)");
}

// Counter ticks divided by ticks per second: 670,000 ticks at 10,000,000 per second give 67 ms.
double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void CheckAnotherProcessesSenderIsReadHere(veltoSenderNames& names) {
    DWORD width = 0, height = 0, format = 0;
    HANDLE handle = nullptr;
    const bool read = names.QuerySenderInfo("Cam", width, height, handle, format);
    Report("a sender of another process is listed", names.IsNameListed("Cam"));
    Report("its record reads as published", read && width == 640 && height == 480 && format == 87,
           "width " + std::to_string(width) + " height " + std::to_string(height) + " format " +
               std::to_string(format));
    // The child was given 2147483664, which is 0x80000010. Its top bit is set, so read as a signed
    // 32-bit value it is -2147483632, and widening must keep that sign. Zero extension would give
    // a different pointer in a 64-bit build, which a smaller handle value would not reveal.
    Report("its share handle is widened by sign extension",
           reinterpret_cast<uintptr_t>(handle) == static_cast<uintptr_t>(INT64_C(-2147483632)));
    Report("it is the active sender", ActiveName(names) == "Cam", ActiveName(names));
    Report("its live name is refused here", !names.ListSenderName("Cam"));
    SenderInfo record;
    Report("and its record is left as it was", names.FetchSenderInfo("Cam", record) && record.width == 640);
}

// Uses a name with non-ASCII bytes, which must survive both the registry and the child's command
// line. The sender stays published on return, because the clean-up check later expects it among
// the live names.
void CheckThisProcessesSenderIsReadThere(veltoSenderNames& names) {
    const bool published = names.PublishSender("\xC3\xA9t\xC3\xA9", 8, 4, nullptr, 21);
    Report("a sender of this process publishes", published);
    Child reader("expect-listed \xC3\xA9t\xC3\xA9 8 4 21");
    const DWORD code = reader.WaitExit();
    Report("another process finds it listed with its record", code == 0, "exit code " + std::to_string(code));
}

void CheckATerminatedSenderIsCleanedUp(veltoSenderNames& names) {
    Child doomed("publish Gone 16 16 2147483664 87");
    if (!doomed.WaitReady()) {
        Report("a second child publishes", false, "it did not get ready");
        return;
    }
    Report("a sender that becomes active", ActiveName(names) == "Gone", ActiveName(names));
    Report("TerminateProcess ends it", doomed.Terminate());
    SenderInfo record;
    // The record and the listed name are checked before the clean-up, since the point is that they
    // part ways: the record goes with its process, while the name stays behind.
    Report("its record is gone with it", !names.FetchSenderInfo("Gone", record));
    Report("its name stays listed until a clean-up", names.IsNameListed("Gone"));
    SenderNameSet stillListed;
    names.UnlistDeadNames(stillListed);
    Report("the clean-up takes the dead name", !names.IsNameListed("Gone"));
    Report("and the live ones stay", names.IsNameListed("Cam") && names.IsNameListed("\xC3\xA9t\xC3\xA9"));
    // Cam was published before the other live name and also sorts before it by byte value, so this
    // result fits either order.
    Report("the active sender moves to the first live name", ActiveName(names) == "Cam", ActiveName(names));
}

void CheckAHeldLockTimesOut(veltoSenderNames& names) {
    Child holder(std::string("hold-lock ") + kListMutex);
    if (!holder.WaitReady()) {
        Report("a child takes the list's lock", false, "it did not get ready");
        return;
    }
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    // The child sets ready only after taking the mutex, so this attempt is sure to meet a held
    // lock. The bounds below leave room for an early timer wake-up and for a slow machine.
    const bool listed = names.ListSenderName("Late");
    QueryPerformanceCounter(&after);
    const double waited = Milliseconds(before, after);
    Report("a list held by another process refuses a change", !listed);
    Report("after the 67 ms wait", waited >= 50.0 && waited < 2000.0, std::to_string(waited) + " ms");
    Report("leaving nothing locked here", names.senderNamesBlock.LockCount() == 0);
    holder.Quit();
    // The holder releases the mutex before it exits, so waiting for its exit guarantees a free
    // lock for the retry. Late is then removed again to leave the list as it was.
    Report("the holder ends", holder.WaitExit() == 0);
    Report("then the change goes through", names.ListSenderName("Late"));
    names.UnlistSenderName("Late");
}

void CheckAnAbandonedLockFailsOneOperation(veltoSenderNames& names) {
    Child owner(std::string("abandon-lock ") + kListMutex);
    const DWORD code = owner.WaitExit();
    Report("an owner exits holding the list's lock", code == 0, "exit code " + std::to_string(code));
    // Windows reports an abandoned mutex to the next waiter alone and gives it ownership. That one
    // attempt is expected to fail and still release the lock, so that the second finds an ordinary
    // mutex. The mutex must stay open in some other process when its owner exits, or it would
    // vanish along with its abandoned state.
    Report("the next change fails (the list may be half written)", !names.ListSenderName("Next"));
    Report("the one after it goes through", names.ListSenderName("Next"));
    names.UnlistSenderName("Next");
}

// The longest name that publishes is the one whose block's mutex name ("_mutex" added) still
// fits the object names' limit: 253 bytes on the stand-in; Wine's CreateMutexA takes one byte
// more than its other calls (see win32_differences.txt), so it is printed, not checked.
void CheckTheLongestNames(veltoSenderNames& names) {
    size_t longest = 0;
    // Stops at the first length that fails, so longest ends an unbroken run from 250, or stays 0
    // if even that fails. Each name is unlisted before the next is tried.
    for (size_t length = 250; length <= 255; ++length) {
        const std::string name(length, 'n');
        if (!names.PublishSender(name.c_str(), 1, 1, nullptr, 87)) break;
        names.UnlistSenderName(name.c_str());
        longest = length;
    }
    std::printf("note: the longest name that publishes here has %zu bytes\n", longest);
    Report("a name of 253 bytes publishes", longest >= 253, std::to_string(longest));
    Report("a name of 255 bytes does not (its mutex name would have 261)", longest < 255);
    Report("nor does one of 256 (it fits no slot)",
           !names.PublishSender(std::string(256, 'n').c_str(), 1, 1, nullptr, 87));
}

int RunChecks() {
    veltoSenderNames names;
    // Lives until this function returns, as later checks count on Cam being live. If it never gets
    // ready, the rest would be meaningless, so the run ends with 1.
    Child camera("publish Cam 640 480 2147483664 87");
    if (!camera.WaitReady()) {
        Report("a child publishes a sender", false, "it did not get ready");
        return 1;
    }
    CheckAnotherProcessesSenderIsReadHere(names);
    CheckThisProcessesSenderIsReadThere(names);
    CheckATerminatedSenderIsCleanedUp(names);
    CheckAHeldLockTimesOut(names);
    CheckAnAbandonedLockFailsOneOperation(names);
    CheckTheLongestNames(names);
    std::printf("registry checks: %d of %d passed\n", checks - failures, checks);
    return failures;
}

// The children. The last two arguments are the ready and quit events' names.
HANDLE OpenEventNamed(const char* name) { return OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name); }

int Publish(char** argv) {
    static veltoSenderNames names;  // lives until the process ends: its senders with it
    const DWORD width = std::strtoul(argv[3], nullptr, 10), height = std::strtoul(argv[4], nullptr, 10);
    const DWORD handle = std::strtoul(argv[5], nullptr, 10), format = std::strtoul(argv[6], nullptr, 10);
    // A failure returns before ready is set, so the parent sees the process end and WaitReady
    // gives false.
    if (!names.PublishSender(argv[2], width, height, WidenShareHandle(handle), format)) return 1;
    HANDLE ready = OpenEventNamed(argv[7]), quit = OpenEventNamed(argv[8]);
    SetEvent(ready);
    // The bound lets an orphaned child end by itself. It also limits the parent, whose checks must
    // be done with this sender within 60 seconds.
    WaitForSingleObject(quit, 60000);
    return 0;
}

int ExpectListed(char** argv) {
    veltoSenderNames names;
    SenderInfo record;
    // The codes tell the failures apart: 1 when the name or its record is not found, 2 when the
    // record differs from the arguments.
    if (!names.IsNameListed(argv[2]) || !names.FetchSenderInfo(argv[2], record)) return 1;
    const bool same = record.width == std::strtoul(argv[3], nullptr, 10) &&
                      record.height == std::strtoul(argv[4], nullptr, 10) &&
                      record.format == std::strtoul(argv[5], nullptr, 10);
    return same ? 0 : 2;
}

int HoldLock(char** argv, bool abandon) {
    // Opens the mutex if it exists already. Ownership is not requested here, because that request
    // is ignored for an existing mutex; the wait below takes it in both cases.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[2]);
    if (mutex == nullptr || WaitForSingleObject(mutex, kWaitMs) != WAIT_OBJECT_0) return 1;
    if (abandon) ExitProcess(0);  // ends with the mutex taken
    HANDLE ready = OpenEventNamed(argv[3]), quit = OpenEventNamed(argv[4]);
    SetEvent(ready);
    WaitForSingleObject(quit, 60000);
    ReleaseMutex(mutex);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return RunChecks();
    const std::string mode = argv[1];
    // argc counts the program, the mode and the two event names as well: "publish Gone 16 16
    // 2147483664 87" is six words, which makes 9. A mismatch ends with 100, a code no mode
    // returns.
    if (mode == "publish" && argc == 9) return Publish(argv);
    if (mode == "expect-listed" && argc == 8) return ExpectListed(argv);
    if (mode == "hold-lock" && argc == 5) return HoldLock(argv, false);
    if (mode == "abandon-lock" && argc == 5) return HoldLock(argv, true);
    return 100;
}

// Kernel-object commands of velto_test_helper: named mappings (mapped whole on create/open),
// their bytes, named mutexes, holding a mutex for a while, and dying abruptly.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "helper/helper_commands.h"
#include "support/mutex_turns.h"
#include "platform/win32.h"

namespace {

// Lets a test drive named mappings and mutexes from a second process, one step per command. Create
// and open commands put handles into two tables keyed by name, later commands look them up there,
// and the close commands remove them, so a name must be created or opened before it is used. Since
// handles and mutex ownership outlast a single command, a test can lock in one command and unlock
// in another, or end the process in between with die.
struct HeldMapping {
    HANDLE handle;
    unsigned char* view;
    // The region size reported by VirtualQuery, not the size asked for. It is rounded up to whole
    // pages: with 4096-byte pages, a request for 100 bytes gives 4096.
    size_t size;
};

// Keyed by the decoded name, so the words "A" and "hex:41" reach the same entry. An entry owns
// both its handle and its view.
std::map<std::string, HeldMapping> mappings;
// An entry means that the helper has an open handle, not that it owns the mutex.
std::map<std::string, HANDLE> mutexes;

const char* WaitResultName(DWORD result) {
    switch (result) {
    case WAIT_OBJECT_0:
        return "WAIT_OBJECT_0";
    case WAIT_ABANDONED:
        return "WAIT_ABANDONED";
    case WAIT_TIMEOUT:
        return "WAIT_TIMEOUT";
    case WAIT_FAILED:
        return "WAIT_FAILED";
    default:
        return "WAIT_UNKNOWN";
    }
}

// Maps the whole mapping and keeps it under the name; answers "ok <created|existed> <size>".
std::string KeepMapping(const std::string& name, HANDLE handle, const char* how) {
    if (handle == nullptr) return HelperLastError();
    void* view = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    MEMORY_BASIC_INFORMATION info;
    if (view == nullptr || VirtualQuery(view, &info, sizeof info) == 0) {
        // The error is taken before the cleanup, whose own calls could replace the last error.
        std::string answer = HelperLastError();
        if (view != nullptr) UnmapViewOfFile(view);
        CloseHandle(handle);
        return answer;
    }
    mappings[name] = HeldMapping{handle, static_cast<unsigned char*>(view), info.RegionSize};
    return HelperOk(std::string(how) + " " + std::to_string(info.RegionSize));
}

HeldMapping* FindMapping(const std::string& name) {
    auto found = mappings.find(name);
    return found == mappings.end() ? nullptr : &found->second;
}

HANDLE FindMutex(const std::string& name) {
    auto found = mutexes.find(name);
    return found == mutexes.end() ? nullptr : found->second;
}

// A byte range inside the held view, or false.
bool InView(const HeldMapping& mapping, uint64_t offset, uint64_t count) {
    // Subtracting instead of adding avoids overflow: offset + count could wrap past 2^64 and look
    // small. With size 4096 and offset 4000, a count of 96 passes and 97 fails; offset 4096 passes
    // with count 0 alone.
    return offset <= mapping.size && count <= mapping.size - offset;
}

}  // namespace

VELTO_HELPER_COMMAND(create_mapping, "usage: create_mapping <name> <size>") {
    uint64_t size;
    if (arguments.size() != 2 || !HelperNumber(arguments[1], &size) || size > UINT32_MAX) return HelperUsage();
    std::string name = HelperBytes(arguments[0]);
    if (FindMapping(name)) return HelperError("already held");
    HANDLE handle =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), name.c_str());
    bool existed = handle != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    return KeepMapping(name, handle, existed ? "existed" : "created");
}

VELTO_HELPER_COMMAND(open_mapping, "usage: open_mapping <name>") {
    if (arguments.size() != 1) return HelperUsage();
    std::string name = HelperBytes(arguments[0]);
    if (FindMapping(name)) return HelperError("already held");
    return KeepMapping(name, OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()), "opened");
}

VELTO_HELPER_COMMAND(close_mapping, "usage: close_mapping <name>") {
    if (arguments.size() != 1) return HelperUsage();
    HeldMapping* mapping = FindMapping(HelperBytes(arguments[0]));
    if (mapping == nullptr) return HelperError("not held");
    UnmapViewOfFile(mapping->view);
    CloseHandle(mapping->handle);
    // Erased last, because `mapping` points into this entry and is invalid afterwards.
    mappings.erase(HelperBytes(arguments[0]));
    return HelperOk();
}

// The bytes are bare hex digits; a "hex:" prefix, as used in names, gives the usage error.
VELTO_HELPER_COMMAND(write, "usage: write <name> <offset> <hex bytes>") {
    uint64_t offset;
    std::string bytes;
    if (arguments.size() != 3 || !HelperNumber(arguments[1], &offset) || !HelperUnhex(arguments[2], &bytes))
        return HelperUsage();
    HeldMapping* mapping = FindMapping(HelperBytes(arguments[0]));
    if (mapping == nullptr) return HelperError("not held");
    if (!InView(*mapping, offset, bytes.size())) return HelperError("outside the view");
    memcpy(mapping->view + offset, bytes.data(), bytes.size());
    return HelperOk();
}

VELTO_HELPER_COMMAND(read, "usage: read <name> <offset> <count>") {
    uint64_t offset, count;
    if (arguments.size() != 3 || !HelperNumber(arguments[1], &offset) || !HelperNumber(arguments[2], &count))
        return HelperUsage();
    HeldMapping* mapping = FindMapping(HelperBytes(arguments[0]));
    if (mapping == nullptr) return HelperError("not held");
    if (!InView(*mapping, offset, count)) return HelperError("outside the view");
    return HelperOk(HelperHex(mapping->view + offset, count));
}

VELTO_HELPER_COMMAND(create_mutex, "usage: create_mutex <name> [owned]") {
    if (arguments.empty() || arguments.size() > 2 || (arguments.size() == 2 && arguments[1] != "owned"))
        return HelperUsage();
    std::string name = HelperBytes(arguments[0]);
    if (FindMutex(name)) return HelperError("already held");
    // Windows ignores the request for initial ownership when the mutex already exists, so after
    // "existed" the test still has to lock it.
    HANDLE handle = CreateMutexA(nullptr, arguments.size() == 2 ? TRUE : FALSE, name.c_str());
    if (handle == nullptr) return HelperLastError();
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    mutexes[name] = handle;
    return HelperOk(existed ? "existed" : "created");
}

VELTO_HELPER_COMMAND(open_mutex, "usage: open_mutex <name>") {
    if (arguments.size() != 1) return HelperUsage();
    std::string name = HelperBytes(arguments[0]);
    if (FindMutex(name)) return HelperError("already held");
    HANDLE handle = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (handle == nullptr) return HelperLastError();
    mutexes[name] = handle;
    return HelperOk("opened");
}

// The outcome of the wait is the result, so a timeout answers "ok WAIT_TIMEOUT" and not an error.
// WAIT_ABANDONED also gives ownership. 4294967295 is INFINITE and blocks the helper until the
// mutex is free.
VELTO_HELPER_COMMAND(lock, "usage: lock <name> <milliseconds>") {
    uint64_t milliseconds;
    if (arguments.size() != 2 || !HelperNumber(arguments[1], &milliseconds) || milliseconds > UINT32_MAX)
        return HelperUsage();
    HANDLE handle = FindMutex(HelperBytes(arguments[0]));
    if (handle == nullptr) return HelperError("not held");
    return HelperOk(WaitResultName(WaitForSingleObject(handle, static_cast<DWORD>(milliseconds))));
}

VELTO_HELPER_COMMAND(unlock, "usage: unlock <name>") {
    if (arguments.size() != 1) return HelperUsage();
    HANDLE handle = FindMutex(HelperBytes(arguments[0]));
    if (handle == nullptr) return HelperError("not held");
    // Fails when the helper's thread does not own the mutex, and the Win32 error is answered.
    return ReleaseMutex(handle) ? HelperOk() : HelperLastError();
}

// Locks the mutex (waiting at most 5 s), answers at once, keeps it for the given time and then
// releases it; the next command's answer comes after the release.
VELTO_HELPER_COMMAND(hold, "usage: hold <name> <milliseconds>") {
    uint64_t milliseconds;
    if (arguments.size() != 2 || !HelperNumber(arguments[1], &milliseconds) || milliseconds > 60000)
        return HelperUsage();
    HANDLE handle = FindMutex(HelperBytes(arguments[0]));
    if (handle == nullptr) return HelperError("not held");
    DWORD result = WaitForSingleObject(handle, 5000);
    // An abandoned mutex has been acquired too, so it is held and released like a normal one.
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return HelperOk(WaitResultName(result));
    printf("ok %s\n", WaitResultName(result));
    // Without the flush the answer could sit in the buffer until the mutex is free again.
    fflush(stdout);
    Sleep(static_cast<DWORD>(milliseconds));
    ReleaseMutex(handle);
    return std::string();  // already answered
}

VELTO_HELPER_COMMAND(close_mutex, "usage: close_mutex <name>") {
    if (arguments.size() != 1) return HelperUsage();
    std::string name = HelperBytes(arguments[0]);
    HANDLE handle = FindMutex(name);
    if (handle == nullptr) return HelperError("not held");
    // Closing a handle does not release ownership, so a locked mutex should be unlocked first if
    // others are to acquire it normally.
    CloseHandle(handle);
    mutexes.erase(name);
    return HelperOk();
}

VELTO_HELPER_COMMAND(pid, "usage: pid") {
    if (!arguments.empty()) return HelperUsage();
    return HelperOk(std::to_string(getpid()));
}

// Ends the process the hard way, holding whatever it holds: no destructor, no release.
VELTO_HELPER_COMMAND(die, "usage: die") {
    if (!arguments.empty()) return HelperUsage();
    // SIGKILL cannot be caught, so the test sees the output end instead of an answer line.
    kill(getpid(), SIGKILL);
    return HelperError("still alive");
}

// Plays the turn-taking game of support/mutex_turns.h on a held mutex, with the board at the
// start of a held mapping; answers "ok <turns of this party>".
VELTO_HELPER_COMMAND(take_turns, "usage: take_turns <mutex> <board mapping> <party 0|1> <total> <hold us>") {
    uint64_t party, total, hold;
    if (arguments.size() != 5 || !HelperNumber(arguments[2], &party) || party > 1 ||
        !HelperNumber(arguments[3], &total) || total > 100000 || !HelperNumber(arguments[4], &hold) || hold > 100000)
        return HelperUsage();
    // Both names must already be in the tables; the helper takes no other command until the game
    // returns.
    HANDLE mutex = FindMutex(HelperBytes(arguments[0]));
    HeldMapping* board = FindMapping(HelperBytes(arguments[1]));
    if (mutex == nullptr || board == nullptr) return HelperError("not held");
    if (board->size < sizeof(MutexTurnBoard)) return HelperError("board too small");
    int turns = TakeMutexTurns(mutex, *reinterpret_cast<MutexTurnBoard*>(board->view), static_cast<int>(party),
                               static_cast<uint32_t>(total), static_cast<int>(hold));
    return turns < 0 ? HelperError("wait failed") : HelperOk(std::to_string(turns));
}

// Kernel objects as the registry and the access mutex use them: named mappings and their views,
// VirtualQuery, named mutexes, waits, handles and the last error.
#include <cstring>
#include <string>
#include <vector>

#include "conformance_cases.h"
#include "conformance_report.h"
#include "conformance_thread.h"

namespace conformance {
namespace {

// Drives the Win32 calls for mappings, views, mutexes, events, waits and process handles and
// prints what came back; the cases hold no expected results and judge nothing themselves. The
// usual step is ArmLastError, the call under test, then a print of its result with the last error,
// so another API call slipped in between could spoil that line. RunKernelCases runs the groups in
// turn, each under object names of its own. Within a group the order of creates, opens and closes
// matters, because it decides whether a name still exists when the next line asks for it.
const char kArea[] = "kernel";

// INVALID_HANDLE_VALUE asks for memory backed by the system's paging file instead of a file on
// disk. The size goes in the low half only, the high half being 0. When the name already exists,
// Windows returns a handle to the existing mapping and sets ERROR_ALREADY_EXISTS, so a non-null
// result alone does not mean a new object.
HANDLE CreateBlock(const char* name, DWORD size) {
    return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
}

// Callers give each length a fill letter of its own where several names live at once, so two long
// names stay different even if they were cut to the same length.
std::string NameOf(char fill, size_t length) { return std::string(length, fill); }

// Which names the namespace takes, and what a second create of a name reports.
void NameCases() {
    // The name is a std::string because some entries are built at run time; c_str() is taken only
    // at the call, while the table is alive.
    struct NameCase {
        const char* label;
        std::string name;
    };
    // The order counts: the first entry makes conf_block, and the later spellings of it (other
    // case, Local and Global prefix) show by their last error whether they reached that same
    // object. The two long prefixed names count the prefix too: "Local\" is 6 bytes, so 253 more
    // make 259 in all and 254 more make 260, to be compared with the plain names of 259 and 260
    // bytes.
    const std::vector<NameCase> cases = {
        {"CreateFileMappingA(new name)", "conf_block"},
        {"CreateFileMappingA(same name again)", "conf_block"},
        {"CreateFileMappingA(same name, other case)", "CONF_BLOCK"},
        {"CreateFileMappingA(empty name)", ""},
        {"CreateFileMappingA(name of 259 bytes)", NameOf('a', 259)},
        {"CreateFileMappingA(name of 260 bytes)", NameOf('b', 260)},
        {"CreateFileMappingA(name of 261 bytes)", NameOf('c', 261)},
        {"CreateFileMappingA(name with a backslash)", "conf\\block"},
        {"CreateFileMappingA(Local prefix, existing name)", "Local\\conf_block"},
        {"CreateFileMappingA(Global prefix, existing name)", "Global\\conf_block"},
        {"CreateFileMappingA(lower-case local prefix)", "local\\conf_block"},
        {"CreateFileMappingA(Local prefix alone)", "Local\\"},
        {"CreateFileMappingA(Local prefix, 253 more bytes)", "Local\\" + NameOf('d', 253)},
        {"CreateFileMappingA(Local prefix, 254 more bytes)", "Local\\" + NameOf('e', 254)},
        {"CreateFileMappingA(leading backslash)", "\\conf_block"},
        {"CreateFileMappingA(name with a slash)", "conf/block"},
        {"CreateFileMappingA(name with bytes above 127)", "conf\xe9\xff"},
        {"CreateFileMappingA(name with spaces and dots)", "conf ../ block"},
    };
    // Handles stay open until the whole table has run. Closing each one at once would end
    // conf_block after the first case, and the repeated names would then look new.
    std::vector<HANDLE> held;
    for (const NameCase& test : cases) {
        ArmLastError();
        HANDLE handle = CreateBlock(test.name.c_str(), 280);
        PrintWithError(kArea, test.label, HandleText(handle));
        if (handle != nullptr) held.push_back(handle);
    }
    for (HANDLE handle : held) CloseHandle(handle);
}

// One name, two kinds: neither kind can take a name the other holds.
void KindCollisionCases() {
    // Both objects must stay open through the four attempts below, since a name is taken only
    // while its object exists. Each attempt uses the name of one kind with a call for the other,
    // once by create and once by open for either kind.
    HANDLE mapping = CreateBlock("conf_kinds_mapping", 280);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "conf_kinds_mutex");

    ArmLastError();
    HANDLE result = CreateMutexA(nullptr, FALSE, "conf_kinds_mapping");
    PrintWithError(kArea, "CreateMutexA(name of a mapping)", HandleText(result));
    if (result != nullptr) CloseHandle(result);

    ArmLastError();
    result = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "conf_kinds_mapping");
    PrintWithError(kArea, "OpenMutexA(name of a mapping)", HandleText(result));
    if (result != nullptr) CloseHandle(result);

    ArmLastError();
    result = CreateBlock("conf_kinds_mutex", 280);
    PrintWithError(kArea, "CreateFileMappingA(name of a mutex)", HandleText(result));
    if (result != nullptr) CloseHandle(result);

    ArmLastError();
    result = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "conf_kinds_mutex");
    PrintWithError(kArea, "OpenFileMappingA(name of a mutex)", HandleText(result));
    if (result != nullptr) CloseHandle(result);

    CloseHandle(mutex);
    CloseHandle(mapping);
}

// Covers sizes and names that a create or open may refuse or ignore: a size of 0, a second size
// for a name in use, names that nobody made and a null name.
void CreateArgumentCases() {
    ArmLastError();
    HANDLE handle = CreateBlock("conf_zero_size", 0);
    PrintWithError(kArea, "CreateFileMappingA(size 0)", HandleText(handle));
    if (handle != nullptr) CloseHandle(handle);

    // This handle is held while the second create runs, so that the name is found with its first
    // size of 1000 bytes.
    HANDLE first = CreateBlock("conf_sizes", 1000);
    ArmLastError();
    HANDLE second = CreateBlock("conf_sizes", 9000);
    PrintWithError(kArea, "CreateFileMappingA(existing name, larger size)", HandleText(second));
    // A length of 0 maps everything from the offset to the end, so the region shows which size
    // counted. With 4096-byte pages, 1000 bytes fill one page and give 4096, while 9000 bytes
    // would need three pages and give 12288.
    void* view = second != nullptr ? MapViewOfFile(second, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    MEMORY_BASIC_INFORMATION info = {};
    SIZE_T length = view != nullptr ? VirtualQuery(view, &info, sizeof info) : 0;
    Print(kArea, "VirtualQuery(view of a 1000-byte mapping opened as 9000)",
          length == 0 ? "0" : "RegionSize=" + Number(info.RegionSize));
    if (view != nullptr) UnmapViewOfFile(view);
    if (second != nullptr) CloseHandle(second);
    CloseHandle(first);

    ArmLastError();
    handle = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "conf_never_created");
    PrintWithError(kArea, "OpenFileMappingA(missing name)", HandleText(handle));
    if (handle != nullptr) CloseHandle(handle);

    ArmLastError();
    handle = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, nullptr);
    PrintWithError(kArea, "OpenFileMappingA(null name)", HandleText(handle));
    if (handle != nullptr) CloseHandle(handle);

    ArmLastError();
    handle = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "conf_never_created");
    PrintWithError(kArea, "OpenMutexA(missing name)", HandleText(handle));
    if (handle != nullptr) CloseHandle(handle);
}

// Describes the region around an address as offsets from the view's base, so that the text does
// not change with where the view happened to be mapped. VirtualQuery rounds the address down to
// its page and measures the region from there: for byte 5000 of a three-page view, the base is
// view+4096 and the size 12288 - 4096 = 8192. A return of 0 means failure, and then the last error
// is given instead.
std::string RegionText(const void* view, const void* address) {
    MEMORY_BASIC_INFORMATION info = {};
    ArmLastError();
    SIZE_T length = VirtualQuery(address, &info, sizeof info);
    if (length == 0) return "0 error=" + LastErrorText();
    const char* base = static_cast<const char*>(view);
    return "BaseAddress=view+" + Number(static_cast<const char*>(info.BaseAddress) - base) + " AllocationBase=view+" +
           Number(static_cast<const char*>(info.AllocationBase) - base) + " RegionSize=" + Number(info.RegionSize) +
           " State=" + Hex(info.State) + " Protect=" + Hex(info.Protect) + " Type=" + Hex(info.Type);
}

// Prints a fixed word because a view's address may differ from run to run.
std::string ViewText(const void* view) { return view != nullptr ? "view" : "null"; }

// Views are whole pages, and VirtualQuery tells how many; the bytes past the mapping's size up
// to the page's end read as zero and are shared like the rest.
void PageCases(HANDLE small, HANDLE large) {
    ArmLastError();
    char* view = static_cast<char*>(MapViewOfFile(small, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    PrintWithError(kArea, "MapViewOfFile(280-byte mapping, whole)", ViewText(view));
    if (view != nullptr) {
        Print(kArea, "VirtualQuery(view of 280 bytes)", RegionText(view, view));
        // Byte 279 is the last one inside the mapping's size, yet it lies in the first page, so
        // the region should be described just as for the view's base.
        Print(kArea, "VirtualQuery(view of 280 bytes, byte 279)", RegionText(view, view + 279));
        // Reads the last byte of the requested 280 and the last byte of the page. The cast to
        // unsigned char keeps a byte above 127 from printing as a negative number.
        Print(kArea, "bytes 279 and 4095 of a new 280-byte view",
              Number(static_cast<unsigned char>(view[279])) + " " + Number(static_cast<unsigned char>(view[4095])));
        // Byte 4000 lies past the 280 bytes but inside the page. It is written through the first
        // view and read through a second, read-only one, so a 7 there shows that both views share
        // the page's tail and not just the mapping's own bytes.
        view[4000] = 7;
        char* second = static_cast<char*>(MapViewOfFile(small, FILE_MAP_READ, 0, 0, 0));
        Print(kArea, "byte 4000 through a second view", second != nullptr ? Number(second[4000]) : "null");
        if (second != nullptr) UnmapViewOfFile(second);
        UnmapViewOfFile(view);
    }

    // 10000 bytes take three pages, 3 * 4096 = 12288, so byte 5000 falls in the second page and
    // byte 12287 is the last one that may be asked about as part of this view.
    view = static_cast<char*>(MapViewOfFile(large, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (view != nullptr) {
        Print(kArea, "VirtualQuery(view of 10000 bytes)", RegionText(view, view));
        Print(kArea, "VirtualQuery(view of 10000 bytes, byte 5000)", RegionText(view, view + 5000));
        Print(kArea, "VirtualQuery(view of 10000 bytes, byte 12287)", RegionText(view, view + 12287));
        MEMORY_BASIC_INFORMATION info = {};
        ArmLastError();
        // VirtualQuery returns the number of bytes it stored. A buffer size one below the
        // structure's tests whether it refuses the call, which shows as 0, or fills in what fits.
        SIZE_T length = VirtualQuery(view, &info, sizeof info - 1);
        PrintWithError(kArea, "VirtualQuery(buffer one byte short)", Number(length));
        UnmapViewOfFile(view);
    }
}

// A view may ask for any length up to the mapping's whole pages, and gets all of them.
void ViewLengthCases(HANDLE small, HANDLE large) {
    // The lengths sit on both sides of two limits. For the small mapping, 281 passes its size but
    // stays in its page, 4096 fills that page and 8192 needs a second one. For the large mapping,
    // 12288 is exactly its three pages and 12289 is one byte more.
    const struct {
        HANDLE mapping;
        const char* label;
        SIZE_T bytes;
    } lengths[] = {
        {small, "MapViewOfFile(280-byte mapping, 280 bytes)", 280},
        {small, "MapViewOfFile(280-byte mapping, 281 bytes)", 281},
        {small, "MapViewOfFile(280-byte mapping, 4096 bytes)", 4096},
        {small, "MapViewOfFile(280-byte mapping, 8192 bytes)", 8192},
        {large, "MapViewOfFile(10000-byte mapping, 12288 bytes)", 12288},
        {large, "MapViewOfFile(10000-byte mapping, 12289 bytes)", 12289},
    };
    for (const auto& test : lengths) {
        ArmLastError();
        void* sized = MapViewOfFile(test.mapping, FILE_MAP_ALL_ACCESS, 0, 0, test.bytes);
        // The error is turned into text before VirtualQuery and UnmapViewOfFile run, as either
        // could change it.
        std::string result = ViewText(sized) + " error=" + LastErrorText();
        if (sized != nullptr) {
            MEMORY_BASIC_INFORMATION info = {};
            VirtualQuery(sized, &info, sizeof info);
            result += " RegionSize=" + Number(info.RegionSize);
            UnmapViewOfFile(sized);
        }
        Print(kArea, test.label, result);
    }
}

// Needs ViewCases to hold conf_view_280 open, because it opens that mapping a second time by name
// to get a handle with read access only.
void ViewRefusalCases(HANDLE small) {
    HANDLE reader = OpenFileMappingA(FILE_MAP_READ, FALSE, "conf_view_280");
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "conf_view_mutex");
    // All four cases ask for a view with full access. The offset 100 is not a multiple of the
    // allocation granularity, 65536 on Windows, which a view's offset has to be; the other three
    // keep offset 0, so that the handle is what differs.
    const struct {
        const char* label;
        HANDLE mapping;
        DWORD offset;
    } refusals[] = {
        {"MapViewOfFile(offset 100)", small, 100},
        {"MapViewOfFile(write view through a read handle)", reader, 0},
        {"MapViewOfFile(null handle)", nullptr, 0},
        {"MapViewOfFile(mutex handle)", mutex, 0},
    };
    for (const auto& test : refusals) {
        ArmLastError();
        void* view = MapViewOfFile(test.mapping, FILE_MAP_ALL_ACCESS, 0, test.offset, 0);
        PrintWithError(kArea, test.label, ViewText(view));
        if (view != nullptr) UnmapViewOfFile(view);
    }
    CloseHandle(mutex);
    if (reader != nullptr) CloseHandle(reader);
}

// Owns the two mappings that the three view groups share, one smaller than a page and one that
// does not end on a page boundary. They are closed last, since the groups map them again and again
// and one reopens the small mapping by name.
void ViewCases() {
    HANDLE small = CreateBlock("conf_view_280", 280);
    HANDLE large = CreateBlock("conf_view_10000", 10000);
    PageCases(small, large);
    ViewLengthCases(small, large);
    ViewRefusalCases(small);
    CloseHandle(large);
    CloseHandle(small);
}

// Follows one mapping to its end: unmapping by different addresses, then a view that outlives the
// last handle, then a new mapping under the same name.
void UnmapCases() {
    HANDLE mapping = CreateBlock("conf_unmap", 280);
    char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ArmLastError();
    // Whether an address inside the view is accepted also shows in the next call: if this one
    // already removed the view, unmapping its base finds nothing left to unmap.
    BOOL unmapped = UnmapViewOfFile(view + 100);
    PrintWithError(kArea, "UnmapViewOfFile(address inside a view)", BoolText(unmapped));
    ArmLastError();
    unmapped = UnmapViewOfFile(view);
    PrintWithError(kArea, "UnmapViewOfFile(view base after that)", BoolText(unmapped));
    ArmLastError();
    unmapped = UnmapViewOfFile(nullptr);
    PrintWithError(kArea, "UnmapViewOfFile(null)", BoolText(unmapped));

    // A view keeps its mapping's memory, and its name, after the last handle is closed.
    view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    // Leaves a mark for the end of this method: byte 10 of the later mapping reads 0 if its memory
    // is new and 42 if the old block is still there.
    if (view != nullptr) view[10] = 42;
    // This closes the only handle while the view stays mapped, so the open that follows depends on
    // what the view alone keeps alive.
    CloseHandle(mapping);
    ArmLastError();
    HANDLE reopened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "conf_unmap");
    PrintWithError(kArea, "OpenFileMappingA(name whose handles are closed, view left)", HandleText(reopened));
    if (reopened != nullptr) CloseHandle(reopened);
    // The reopened handle and the view must both be gone before the next create, or that create
    // could find the old mapping instead of making a new one.
    if (view != nullptr) UnmapViewOfFile(view);

    ArmLastError();
    HANDLE fresh = CreateBlock("conf_unmap", 280);
    PrintWithError(kArea, "CreateFileMappingA(name after its last view and handle)", HandleText(fresh));
    char* again = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
    Print(kArea, "byte 10 of the new mapping", again != nullptr ? Number(again[10]) : "null");
    if (again != nullptr) UnmapViewOfFile(again);
    CloseHandle(fresh);
}

// Walks one mutex through creation, recursive ownership, release and abandonment, then tries name
// lengths and closed names. Ownership carries over from line to line, so every wait that succeeds
// needs its matching release before the next stage. The results written by the lambdas are read
// right after RunOnSecondThread, which therefore has to return only when its thread has finished.
void MutexCases() {
    ArmLastError();
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "conf_mutex");
    PrintWithError(kArea, "CreateMutexA(new name)", HandleText(mutex));
    ArmLastError();
    HANDLE second = CreateMutexA(nullptr, TRUE, "conf_mutex");
    PrintWithError(kArea, "CreateMutexA(same name, initial owner)", HandleText(second));

    // Opening an existing mutex with initial ownership does not take it.
    DWORD waited = WAIT_FAILED;
    // A zero wait from another thread is the test for ownership: WAIT_OBJECT_0 means the mutex was
    // free, WAIT_TIMEOUT that this thread holds it. If the probe gets the mutex it must release
    // it, or its thread would end as the owner and the next wait would report an abandoned mutex.
    RunOnSecondThread([&] {
        waited = WaitForSingleObject(mutex, 0);
        if (waited == WAIT_OBJECT_0) ReleaseMutex(mutex);
    });
    Print(kArea, "WaitForSingleObject(mutex, 0) on another thread", Hex(waited));

    ArmLastError();
    Print(kArea, "WaitForSingleObject(mutex, 0)", Hex(WaitForSingleObject(mutex, 0)) + " error=" + LastErrorText());
    // Waits through the other handle to the same mutex. Ownership belongs to the thread and the
    // mutex, not to a handle, so this raises the count from 1 to 2, which is why two releases
    // follow.
    Print(kArea, "WaitForSingleObject(mutex, 0) again (recursive)", Hex(WaitForSingleObject(second, 0)));
    // The lambda does not release anything because the wait should run out after 20 ms while this
    // thread is the owner.
    RunOnSecondThread([&] { waited = WaitForSingleObject(mutex, 20); });
    Print(kArea, "WaitForSingleObject(owned mutex, 20) on another thread", Hex(waited));

    BOOL released = TRUE;
    DWORD releaseError = 0;
    // The last error is kept per thread, so it is armed and read inside the lambda; read out here,
    // it would be this thread's value.
    RunOnSecondThread([&] {
        ArmLastError();
        released = ReleaseMutex(mutex);
        releaseError = GetLastError();
    });
    Print(kArea, "ReleaseMutex(owned by another thread)", BoolText(released) + " error=" + Number(releaseError));
    ArmLastError();
    PrintWithError(kArea, "ReleaseMutex(first of two)", BoolText(ReleaseMutex(mutex)));
    ArmLastError();
    PrintWithError(kArea, "ReleaseMutex(second of two)", BoolText(ReleaseMutex(mutex)));
    ArmLastError();
    // The two releases above brought the count from 2 to 0, so this third one comes from a thread
    // that no longer owns the mutex.
    PrintWithError(kArea, "ReleaseMutex(not owned)", BoolText(ReleaseMutex(mutex)));

    // A thread that ends holding the mutex abandons it; the next waiter owns it.
    RunOnSecondThread([&] { WaitForSingleObject(mutex, 0); });
    ArmLastError();
    // WAIT_ABANDONED also hands over ownership, so it needs a release like any other successful
    // wait. The limit of 1000 ms keeps the program from hanging if the mutex never becomes free.
    waited = WaitForSingleObject(mutex, 1000);
    PrintWithError(kArea, "WaitForSingleObject(abandoned mutex)", Hex(waited));
    ArmLastError();
    PrintWithError(kArea, "ReleaseMutex(after abandoned wait)", BoolText(ReleaseMutex(mutex)));
    // Shows whether the abandoned state is reported once only: after the release above, a normal
    // wait returns WAIT_OBJECT_0, or 0.
    Print(kArea, "WaitForSingleObject(mutex after abandonment)", Hex(WaitForSingleObject(mutex, 0)));
    ReleaseMutex(mutex);

    // The open is tried even when the create was refused, so each length shows both answers. The
    // created handle is held meanwhile, so a failed open cannot come from the name having gone.
    for (size_t length : {259, 260, 261}) {
        const std::string name = NameOf('m', length);
        ArmLastError();
        HANDLE created = CreateMutexA(nullptr, FALSE, name.c_str());
        PrintWithError(kArea, "CreateMutexA(name of " + Number(length) + " bytes)", HandleText(created));
        ArmLastError();
        HANDLE again = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
        PrintWithError(kArea, "OpenMutexA(name of " + Number(length) + " bytes, held)", HandleText(again));
        if (again != nullptr) CloseHandle(again);
        if (created != nullptr) CloseHandle(created);
    }

    ArmLastError();
    HANDLE opened = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "conf_mutex");
    PrintWithError(kArea, "OpenMutexA(existing name)", HandleText(opened));
    if (opened != nullptr) CloseHandle(opened);
    // These are the last two handles to conf_mutex, the opened one being closed already, so the
    // next open asks for a name without an object.
    CloseHandle(second);
    CloseHandle(mutex);

    ArmLastError();
    opened = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "conf_mutex");
    PrintWithError(kArea, "OpenMutexA(name whose handles are all closed)", HandleText(opened));
    if (opened != nullptr) CloseHandle(opened);

    HANDLE mapping = CreateBlock("conf_mutex_release", 280);
    ArmLastError();
    PrintWithError(kArea, "ReleaseMutex(mapping handle)", BoolText(ReleaseMutex(mapping)));
    CloseHandle(mapping);
}

// Waits on values that are no ordinary waitable handle, then uses a handle after its close, and
// last checks that the last error belongs to one thread.
void WaitAndHandleCases() {
    HANDLE mapping = CreateBlock("conf_wait", 280);
    struct WaitCase {
        const char* label;
        HANDLE handle;
    };
    // On Windows -2 is the pseudo-handle of the current thread, and INVALID_HANDLE_VALUE, which is
    // -1, has the same value as that of the current process. Waiting on either asks whether
    // something still running has ended. The zero timeout keeps such a wait from blocking forever.
    const WaitCase waits[] = {
        {"WaitForSingleObject(null, 0)", nullptr},
        {"WaitForSingleObject(INVALID_HANDLE_VALUE, 0)", INVALID_HANDLE_VALUE},
        {"WaitForSingleObject(current thread pseudo-handle, 0)", reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2))},
        {"WaitForSingleObject(mapping handle, 0)", mapping},
        {"WaitForSingleObject(never issued handle, 0)", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7FF0))},
    };
    for (const WaitCase& test : waits) {
        ArmLastError();
        const DWORD waited = WaitForSingleObject(test.handle, 0);
        PrintWithError(kArea, test.label, Hex(waited));
    }

    ArmLastError();
    // The next three calls use the same handle value, first valid and then closed. Do not create
    // an object between them: Windows may give a closed value out again, and the calls would then
    // reach the new object.
    PrintWithError(kArea, "CloseHandle(mapping handle)", BoolText(CloseHandle(mapping)));
    ArmLastError();
    PrintWithError(kArea, "CloseHandle(same handle again)", BoolText(CloseHandle(mapping)));
    ArmLastError();
    PrintWithError(kArea, "WaitForSingleObject(closed handle, 0)", Hex(WaitForSingleObject(mapping, 0)));
    ArmLastError();
    PrintWithError(kArea, "CloseHandle(null)", BoolText(CloseHandle(nullptr)));
    ArmLastError();
    PrintWithError(kArea, "CloseHandle(INVALID_HANDLE_VALUE)", BoolText(CloseHandle(INVALID_HANDLE_VALUE)));

    // Sets the error itself instead of arming it, as the value is read back here and again after
    // the other thread has set 77. With one value per thread, this thread still sees 1234 and the
    // other one 77.
    SetLastError(1234);
    Print(kArea, "GetLastError after SetLastError(1234)", Number(GetLastError()));
    DWORD other = 0;
    RunOnSecondThread([&] {
        SetLastError(77);
        other = GetLastError();
    });
    Print(kArea, "GetLastError on this thread after another thread set 77",
          Number(GetLastError()) + " other=" + Number(other));
    ArmLastError();
    Sleep(0);
    // Sleep returns nothing, so a fixed word stands for the result and the last error is the real
    // content of the line.
    PrintWithError(kArea, "Sleep(0)", "returned");
}

// Named events (a receiver's wake-up), process handles (a sender's or receiver's liveness) and
// the performance counter (frame times).
void EventCases() {
    ArmLastError();
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "conf_event");
    PrintWithError(kArea, "CreateEventA(new name, auto-reset)", HandleText(event));
    ArmLastError();
    // Asks for the opposite of the first create in both flags, manual reset and signaled, to see
    // whether an existing event keeps its own settings.
    HANDLE again = CreateEventA(nullptr, TRUE, TRUE, "conf_event");
    PrintWithError(kArea, "CreateEventA(same name, manual, signaled)", HandleText(again));
    ArmLastError();
    // EVENT_MODIFY_STATE is the right that SetEvent needs and SYNCHRONIZE the one a wait needs.
    HANDLE opened = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, "conf_event");
    PrintWithError(kArea, "OpenEventA(existing name)", HandleText(opened));
    ArmLastError();
    PrintWithError(kArea, "OpenEventA(missing name)", HandleText(OpenEventA(SYNCHRONIZE, FALSE, "conf_no_event")));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "conf_event_mutex");
    ArmLastError();
    PrintWithError(kArea, "CreateEventA(name of a mutex)",
                   HandleText(CreateEventA(nullptr, FALSE, FALSE, "conf_event_mutex")));
    ArmLastError();
    PrintWithError(kArea, "OpenEventA(name of a mutex)",
                   HandleText(OpenEventA(SYNCHRONIZE, FALSE, "conf_event_mutex")));
    ArmLastError();
    PrintWithError(kArea, "CreateMutexA(name of an event)", HandleText(CreateMutexA(nullptr, FALSE, "conf_event")));
    ArmLastError();
    PrintWithError(kArea, "SetEvent(mutex handle)", BoolText(SetEvent(mutex)));

    // The second create found the event: auto-reset and not signaled, whatever it asked for.
    ArmLastError();
    PrintWithError(kArea, "WaitForSingleObject(new auto-reset event, 0)", Hex(WaitForSingleObject(again, 0)));
    ArmLastError();
    // Sets the event through one handle and waits through another, since both name one object. An
    // auto-reset event lets a single wait through and then clears itself, so the first wait
    // returns 0 and the second times out.
    PrintWithError(kArea, "SetEvent(auto-reset event)", BoolText(SetEvent(opened)));
    Print(kArea, "WaitForSingleObject(signaled auto-reset event, 0)", Hex(WaitForSingleObject(event, 0)));
    Print(kArea, "WaitForSingleObject(auto-reset event, 0) again", Hex(WaitForSingleObject(event, 0)));
    // A manual-reset event stays signaled until ResetEvent, so both waits succeed. It has no name
    // and cannot meet the other events here.
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetEvent(manual);
    Print(kArea, "WaitForSingleObject(signaled manual-reset event, 0) twice",
          Hex(WaitForSingleObject(manual, 0)) + " " + Hex(WaitForSingleObject(manual, 0)));
    ArmLastError();
    PrintWithError(kArea, "ResetEvent(manual-reset event)", BoolText(ResetEvent(manual)));
    Print(kArea, "WaitForSingleObject(reset manual-reset event, 0)", Hex(WaitForSingleObject(manual, 0)));
    DWORD woken = WAIT_FAILED;
    // The thread may set the event before this one waits: the event stays signaled until a wait
    // consumes it, so the wake-up is not lost. The earlier waits left it cleared, so a success
    // here comes from this thread's SetEvent.
    RunOnSecondThread([&] { SetEvent(event); });
    woken = WaitForSingleObject(event, 1000);
    Print(kArea, "WaitForSingleObject(event set by another thread, 1000)", Hex(woken));
    // Three of these handles belong to conf_event, and all must be closed before the name is tried
    // again below.
    for (HANDLE handle : {event, again, opened, mutex, manual}) CloseHandle(handle);
    ArmLastError();
    PrintWithError(kArea, "OpenEventA(name whose last handle was closed)",
                   HandleText(OpenEventA(SYNCHRONIZE, FALSE, "conf_event")));
}

// Checks a process handle as a sign of life and the performance counter as a clock that moves
// forward.
void ProcessAndCounterCases() {
    ArmLastError();
    HANDLE self = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    PrintWithError(kArea, "OpenProcess(SYNCHRONIZE, own id)", HandleText(self));
    // A process handle becomes signaled when the process ends, so for the running program itself a
    // zero wait times out.
    Print(kArea, "WaitForSingleObject(own process handle, 0)", Hex(WaitForSingleObject(self, 0)));
    if (self != nullptr) CloseHandle(self);
    ArmLastError();
    PrintWithError(kArea, "OpenProcess(SYNCHRONIZE, id 0)", HandleText(OpenProcess(SYNCHRONIZE, FALSE, 0)));
    LARGE_INTEGER frequency = {}, first = {}, second = {};
    ArmLastError();
    const BOOL known = QueryPerformanceFrequency(&frequency);
    // Only the sign is printed, because the frequency may differ between machines. The counter
    // below is likewise reduced to "later" or "not later".
    PrintWithError(kArea, "QueryPerformanceFrequency",
                   BoolText(known) + (frequency.QuadPart > 0 ? " positive" : " not positive"));
    QueryPerformanceCounter(&first);
    // The pause gives the counter time to advance, so that the strict comparison does not depend
    // on two readings taken back to back.
    Sleep(2);
    ArmLastError();
    const BOOL counted = QueryPerformanceCounter(&second);
    PrintWithError(kArea, "QueryPerformanceCounter after Sleep(2)",
                   BoolText(counted) + (second.QuadPart > first.QuadPart ? " later" : " not later"));
}

}  // namespace

// The groups share no handles and no object names, so their order decides only the order of the
// printed lines.
void RunKernelCases() {
    NameCases();
    KindCollisionCases();
    CreateArgumentCases();
    ViewCases();
    UnmapCases();
    MutexCases();
    WaitAndHandleCases();
    EventCases();
    ProcessAndCounterCases();
}

}  // namespace conformance

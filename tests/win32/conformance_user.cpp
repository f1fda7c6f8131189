// User interface, shell, module path and CRT calls as the controller, the engine and the adapter
// names use them. Run without a display: no window exists to find or raise.
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "conformance_cases.h"
#include "conformance_report.h"

namespace conformance {
namespace {

// Runs window, path, module, string conversion and process launch calls with fixed inputs and
// prints the outcome as text, so that two platforms can be compared line by line. Where the last
// error matters, it is armed just before the call and read before another system call can change
// it. The launch cases start this same program again, and RunChild is the code that answers in the
// new process. The two sides agree through exit codes and a named mutex, so a change to a
// parameter string or a code on one side needs the same change on the other.
const char kArea[] = "user";

// The call under test stands inside the argument list of PrintWithError, so it has finished before
// that function reads the last error. Another system call put between arming and printing would
// spoil the error column.
void WindowCases() {
    ArmLastError();
    PrintWithError(kArea, "GetForegroundWindow()", HandleText(GetForegroundWindow()));
    ArmLastError();
    PrintWithError(kArea, "WindowFromDC(null)", HandleText(WindowFromDC(nullptr)));
    ArmLastError();
    PrintWithError(kArea, "FindWindowA(null, title nobody has)",
                   HandleText(FindWindowA(nullptr, "VeltoConformance window nobody has")));
    ArmLastError();
    PrintWithError(kArea, "SetForegroundWindow(null)", BoolText(SetForegroundWindow(nullptr)));
    ArmLastError();
    // SWP_NOMOVE and SWP_NOSIZE make the four zeros irrelevant; the null window is what is being
    // tested.
    PrintWithError(kArea, "SetWindowPos(null, HWND_TOPMOST)",
                   BoolText(SetWindowPos(nullptr, HWND_TOPMOST, 0, 0, 0, 0,
                                         SWP_ASYNCWINDOWPOS | SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE)));
    ArmLastError();
    PrintWithError(kArea, "InvalidateRect(null)", BoolText(InvalidateRect(nullptr, nullptr, FALSE)));
    ArmLastError();
    PrintWithError(kArea, "RedrawWindow(null)",
                   BoolText(RedrawWindow(nullptr, nullptr, nullptr,
                                         RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_UPDATENOW | RDW_ERASENOW)));
    // The preset text and the zero result show whether the call writes to its outputs when there
    // is no window to ask.
    char text[MAX_PATH] = "untouched";
    DWORD_PTR result = 0;
    ArmLastError();
    LRESULT sent = SendMessageTimeoutA(nullptr, WM_GETTEXT, MAX_PATH, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                                       1000, &result);
    PrintWithError(kArea, "SendMessageTimeoutA(null, WM_GETTEXT)",
                   Number(static_cast<unsigned long long>(sent)) + " text=" + text);
}

void ShellPathCases() {
    struct StripCase {
        const char* label;
        const char* path;
    };
    const StripCase strips[] = {
        {"PathStripPathA(drive, folder, file)", "C:\\Program Files\\Host\\host.exe"},
        {"PathStripPathA(file only)", "host.exe"},
        {"PathStripPathA(trailing backslash)", "C:\\folder\\"},
        {"PathStripPathA(forward slashes)", "C:/folder/host.exe"},
        {"PathStripPathA(window title with backslash)", "Editor - C:\\work\\scene.blend"},
        {"PathStripPathA(empty)", ""},
    };
    for (const StripCase& test : strips) {
        // PathStripPathA edits its argument in place, so each literal is copied to a writable
        // buffer first. strncpy adds no terminator when the source fills the space, hence the
        // explicit one.
        char path[MAX_PATH];
        std::strncpy(path, test.path, sizeof path - 1);
        path[sizeof path - 1] = '\0';
        PathStripPathA(path);
        Print(kArea, test.label, std::string("\"") + path + "\"");
    }
}

std::string OwnPath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

void ModulePathCases() {
    char path[MAX_PATH] = {};
    ArmLastError();
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string program = std::string("win32_conformance") + VELTO_EXE_SUFFIX;
    const size_t end = std::strlen(path);
    // The size test comes first because path + end - program.size() would otherwise point before
    // the buffer when the path is shorter than the program name.
    const bool endsWithProgram =
        end >= program.size() && std::strcmp(path + end - program.size(), program.c_str()) == 0;
    PrintWithError(kArea, "GetModuleFileNameA(null, MAX_PATH)",
                   std::string(length == end ? "length=strlen" : "length=" + Number(length)) +
                       (endsWithProgram ? " ends-with-program" : " other-path"));

    // The call is told of 5 bytes but the array has 6, all preset to 'x'. Index 4 is the last byte
    // the call may write and shows whether a cut path is terminated; index 5 must still print x.
    // The bytes are read singly because the array may hold no terminator.
    char small[6];
    std::memset(small, 'x', sizeof small);
    ArmLastError();
    length = GetModuleFileNameA(nullptr, small, 5);
    PrintWithError(kArea, "GetModuleFileNameA(null, 5 bytes)",
                   "length=" + Number(length) + " terminated-at-4=" + (small[4] == '\0' ? "yes" : "no") +
                       " byte-5=" + small[5]);

    ArmLastError();
    // With no buffer the call returns the size needed including the terminator; with a large
    // enough one it returns the length without it. A 7-character folder gives needed 8 and stored
    // 7, which prints as needed=stored+1.
    DWORD needed = GetCurrentDirectoryA(0, nullptr);
    char folder[MAX_PATH] = {};
    DWORD stored = GetCurrentDirectoryA(MAX_PATH, folder);
    PrintWithError(kArea, "GetCurrentDirectoryA(0 then MAX_PATH)",
                   std::string(needed == stored + 1 ? "needed=stored+1" : "needed=" + Number(needed)) +
                       (stored == std::strlen(folder) ? " stored=strlen" : " stored=" + Number(stored)));

    // Fetched before arming, so that the module call inside OwnPath cannot touch the sentinel.
    const std::string own = OwnPath();
    ArmLastError();
    PrintWithError(kArea, "PathFileExistsA(own program)", BoolText(PathFileExistsA(own.c_str())));
    ArmLastError();
    PrintWithError(kArea, "PathFileExistsA(current directory)", BoolText(PathFileExistsA(folder)));
    ArmLastError();
    PrintWithError(kArea, "PathFileExistsA(missing file)", BoolText(PathFileExistsA((own + ".missing").c_str())));
    ArmLastError();
    PrintWithError(kArea, "PathFileExistsA(empty)", BoolText(PathFileExistsA("")));
}

// The adapter name conversion: 128-byte buffer, at most 127 characters.
void ConversionCases() {
    struct ConversionCase {
        const char* label;
        std::wstring text;
        size_t bufferSize;
        size_t count;
    };
    // With count 127, the 130-character text is cut to 127 characters, which with the terminator
    // fill the 128 bytes exactly. Twenty characters do not fit 8 bytes: a count of 127 asks for
    // all of them, which is an error, while _TRUNCATE asks for as many as fit, 7 and the
    // terminator.
    const ConversionCase cases[] = {
        {"wcstombs_s(short name, 128, 127)", L"Software Adapter", 128, 127},
        {"wcstombs_s(127 characters, 128, 127)", std::wstring(127, L'n'), 128, 127},
        {"wcstombs_s(130 characters, 128, 127)", std::wstring(130, L'n'), 128, 127},
        {"wcstombs_s(20 characters, 8, 127)", std::wstring(20, L'n'), 8, 127},
        {"wcstombs_s(20 characters, 8, _TRUNCATE)", std::wstring(20, L'n'), 8, static_cast<size_t>(-1)},
    };
    for (const ConversionCase& test : cases) {
        char buffer[130];
        // The fill and the 9999 reveal what the call leaves unwritten. strnlen stops at
        // bufferSize, so a result without a terminator prints as the full size instead of running
        // on through the fill. A new case must keep bufferSize within the 130 bytes of this array.
        std::memset(buffer, 'x', sizeof buffer);
        size_t converted = 9999;
        errno_t result = wcstombs_s(&converted, buffer, test.bufferSize, test.text.c_str(), test.count);
        Print(kArea, test.label,
              "result=" + Number(static_cast<unsigned>(result)) + " converted=" + Number(converted) +
                  " strlen=" + Number(strnlen(buffer, test.bufferSize)));
    }
}

// The panel launch: the program starts with the parameters split by the Windows rules, runs
// while its mutex is held, and ends with the code the controller reads.
void LaunchCases() {
    const std::string own = OwnPath();
    struct LaunchCase {
        const char* label;
        const char* parameters;
    };
    // The second string must arrive as three arguments: two words, plain, and quote " inside.
    // RunChild then sees argc 5 and ends with 40 + 5 - 2 = 43; any other split gives 1.
    const LaunchCase cases[] = {
        {"ShellExecuteExA(own program, exit 7)", "--exit 7"},
        {"ShellExecuteExA(own program, quoted parameters)", "--count \"two words\" plain \"quote \\\" inside\""},
    };
    for (const LaunchCase& test : cases) {
        SHELLEXECUTEINFOA launch;
        std::memset(&launch, 0, sizeof launch);
        launch.cbSize = sizeof launch;
        // This flag asks for the process handle in hProcess, which the caller then has to close.
        // The zero fill above makes hProcess read as null when the call stores nothing.
        launch.fMask = SEE_MASK_NOCLOSEPROCESS;
        launch.lpFile = own.c_str();
        launch.lpParameters = test.parameters;
        launch.nShow = SW_SHOW;
        ArmLastError();
        BOOL started = ShellExecuteExA(&launch);
        // The error is put into the text here, before the wait and the exit code query below can
        // replace it; that is why the line goes out through Print and not PrintWithError.
        std::string result =
            BoolText(started) + " error=" + LastErrorText() + " process=" + HandleText(launch.hProcess);
        if (launch.hProcess != nullptr) {
            result += " wait=" + Hex(WaitForSingleObject(launch.hProcess, 20000));
            DWORD code = 0;
            result += " exit=" + Number(GetExitCodeProcess(launch.hProcess, &code) ? code : 9999);
            CloseHandle(launch.hProcess);
        }
        Print(kArea, test.label, result);
    }

    // While the program runs, its exit code reads STILL_ACTIVE; it ends when this process lets
    // go of the mutex it waits for.
    HANDLE gate = CreateMutexA(nullptr, TRUE, "conf_launch_gate");
    SHELLEXECUTEINFOA launch;
    std::memset(&launch, 0, sizeof launch);
    launch.cbSize = sizeof launch;
    launch.fMask = SEE_MASK_NOCLOSEPROCESS;
    launch.lpFile = own.c_str();
    launch.lpParameters = "--wait-for conf_launch_gate";
    launch.nShow = SW_SHOW;
    BOOL started = ShellExecuteExA(&launch);
    DWORD code = 0;
    std::string result = BoolText(started);
    if (launch.hProcess != nullptr) {
        // The order matters. The child cannot end with 3 while this thread owns the mutex, so the
        // first query should read STILL_ACTIVE, 259. Waiting before the release would leave both
        // processes waiting for each other until their 20 seconds ran out. The gate handle stays
        // open until the child has been waited for, so the name still exists if the child is slow
        // to open it.
        result += " running=" + Number(GetExitCodeProcess(launch.hProcess, &code) ? code : 9999);
        ReleaseMutex(gate);
        result += " wait=" + Hex(WaitForSingleObject(launch.hProcess, 20000));
        result += " exit=" + Number(GetExitCodeProcess(launch.hProcess, &code) ? code : 9999);
        CloseHandle(launch.hProcess);
    }
    CloseHandle(gate);
    Print(kArea, "ShellExecuteExA(own program, held until released)", result);

    SHELLEXECUTEINFOA missing;
    std::memset(&missing, 0, sizeof missing);
    missing.cbSize = sizeof missing;
    missing.fMask = SEE_MASK_NOCLOSEPROCESS;
    const std::string absent = own + ".missing";
    missing.lpFile = absent.c_str();
    missing.nShow = SW_SHOW;
    ArmLastError();
    started = ShellExecuteExA(&missing);
    PrintWithError(kArea, "ShellExecuteExA(missing program)",
                   BoolText(started) + " process=" + HandleText(missing.hProcess));
    if (missing.hProcess != nullptr) CloseHandle(missing.hProcess);

    ArmLastError();
    BOOL read = GetExitCodeProcess(nullptr, &code);
    PrintWithError(kArea, "GetExitCodeProcess(null)", BoolText(read));
}

}  // namespace

void RunUserCases() {
    WindowCases();
    ShellPathCases();
    ModulePathCases();
    ConversionCases();
    LaunchCases();
}

// The launched program's side: "--exit N" ends with N; "--count ARGS..." ends with 40 + the
// number of arguments when they arrived split as the launch case expects, 1 otherwise;
// "--wait-for NAME" waits for the named mutex and ends with 3.
int RunChild(int argc, char** argv) {
    // Reads argv[1] unchecked, so the caller must pass at least one argument. An unknown mode or a
    // wrong argument count falls through to 99.
    const std::string mode = argv[1];
    if (mode == "--exit" && argc == 3) return std::atoi(argv[2]);
    if (mode == "--count") {
        const std::vector<std::string> expected = {"two words", "plain", "quote \" inside"};
        // The count is checked first so that the loop below never reads past the arguments that
        // arrived.
        if (argc - 2 != static_cast<int>(expected.size())) return 1;
        for (size_t i = 0; i < expected.size(); ++i)
            if (expected[i] != argv[2 + i]) return 1;
        return 40 + argc - 2;
    }
    if (mode == "--wait-for" && argc == 3) {
        HANDLE gate = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, argv[2]);
        if (gate == nullptr) return 2;
        DWORD waited = WaitForSingleObject(gate, 20000);
        // Waiting on an abandoned mutex also gives ownership, so both outcomes release it. Only a
        // normal hand-over ends with 3; an abandoned mutex or a timeout ends with 4.
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(gate);
        CloseHandle(gate);
        return waited == WAIT_OBJECT_0 ? 3 : 4;
    }
    return 99;
}

}  // namespace conformance

// The sender-selection program: finding and starting VeltoPanel, raising its window, and taking
// over the sender that the user chose once it has closed.
#include <cstdio>
#include <cstring>

#include "controller/velto.h"

namespace {

const char kPanelKey[] = "Software\\Quorrin\\VeltoPanel";
const char kPanelMutexName[] = "VeltoPanel";
const char kPanelWindowTitle[] = "VeltoPanel";
const char kPanelProgramName[] = "VeltoPanel" VELTO_EXE_SUFFIX;
const char kAnswerFileName[] = "veltopanel.txt";

#if defined(_WIN32)
const char kPathSeparator = '\\';
#else
const char kPathSeparator = '/';
#endif

// Gives the program time to create its mutex and window before the first check.
const DWORD kLaunchPauseMs = 125;
// The program releases its mutex as it exits; the exit code may lag behind by a moment.
const DWORD kExitCodeWaitMs = 67;

bool IsPathSeparator(char c) {
#if defined(_WIN32)
    return c == '\\' || c == '/';
#else
    return c == kPathSeparator;
#endif
}

bool PanelIsRunning() {
    HANDLE probe = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kPanelMutexName);
    if (probe == nullptr) return false;
    CloseHandle(probe);
    return true;
}

// Reads one string value under the panel's key. Only a complete string that fits capacity with
// its zero byte is handed out; buffer is left as it was otherwise.
bool ReadPanelString(const char* valueName, char* buffer, DWORD capacity) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPanelKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char value[MAX_PATH + 1] = {};
    if (capacity > MAX_PATH) capacity = MAX_PATH;
    DWORD type = REG_NONE;
    DWORD size = capacity;
    LSTATUS status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // A stored string need not carry its zero byte; one that fills the buffer without it is too long.
    if (size > capacity || (memchr(value, 0, size) == nullptr && size == capacity)) return false;
    value[size] = 0;
    memcpy(buffer, value, strlen(value) + 1);
    return true;
}

// Joins folder (which ends in a separator, or is empty) and name; false when it would not fit.
bool JoinPath(char (&path)[MAX_PATH], const char* folder, const char* name) {
    int written = snprintf(path, sizeof(path), "%s%s", folder, name);
    return written >= 0 && written < static_cast<int>(sizeof(path));
}

// The folder of the process's executable, with its trailing separator.
bool ExecutableFolder(char (&folder)[MAX_PATH]) {
    DWORD length = GetModuleFileNameA(nullptr, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    for (DWORD i = length; i > 0; --i) {
        if (IsPathSeparator(folder[i - 1])) {
            folder[i] = 0;
            return true;
        }
    }
    return false;
}

bool InstalledProgram(char (&path)[MAX_PATH]) {
    char installed[MAX_PATH] = {};
    if (!ReadPanelString("InstallPath", installed, MAX_PATH) || installed[0] == 0) return false;
    // A stale install path must not hide a program that the other two places hold.
    if (!PathFileExistsA(installed)) return false;
    memcpy(path, installed, sizeof(path));
    return true;
}

bool ProgramBesideExecutable(char (&path)[MAX_PATH]) {
    char folder[MAX_PATH];
    return ExecutableFolder(folder) && JoinPath(path, folder, kPanelProgramName) && PathFileExistsA(path);
}

bool ProgramInWorkingDirectory(char (&path)[MAX_PATH]) {
    char folder[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH - 1) return false;
    if (!IsPathSeparator(folder[length - 1])) {
        folder[length] = kPathSeparator;
        folder[length + 1] = 0;
    }
    return JoinPath(path, folder, kPanelProgramName) && PathFileExistsA(path);
}

bool FindPanelProgram(char (&path)[MAX_PATH]) {
    return InstalledProgram(path) || ProgramBesideExecutable(path) || ProgramInWorkingDirectory(path);
}

void RaisePanelWindow() {
    HWND window = FindWindowA(nullptr, kPanelWindowTitle);
    if (window == nullptr) return;
    SetForegroundWindow(window);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_ASYNCWINDOWPOS | SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
}

// Exit code of the launched program, waiting a moment for one that released its mutex but has not
// quite ended; a program still running after that counts as cancelled.
bool ReadExitCode(HANDLE process, DWORD& code) {
    code = STILL_ACTIVE;
    if (!GetExitCodeProcess(process, &code)) return false;
    if (code != STILL_ACTIVE) return true;
    WaitForSingleObject(process, kExitCodeWaitMs);
    return GetExitCodeProcess(process, &code) != FALSE;
}

// The end of the first line read from an answer file: its line feed (with a carriage return before
// it), or the end of the file when the file ends without one; null for a line cut by the buffer.
char* AnswerLineEnd(char* line, FILE* file) {
    char* end = strchr(line, '\n');
    if (end == nullptr) {
        if (fgetc(file) != EOF) return nullptr;
        end = line + strlen(line);
    }
    if (end > line && end[-1] == '\r') --end;
    return end;
}

// The first line of the answer file, which is then deleted. Only a whole line (ended by a line
// feed or by the end of the file) that fits a name is an answer: a longer one may be a foreign file.
void TakeAnswerFile(char (&chosen)[VELTO_NAME_BYTES]) {
    char folder[MAX_PATH];
    char path[MAX_PATH];
    if (!ExecutableFolder(folder) || !JoinPath(path, folder, kAnswerFileName)) return;
    FILE* file = fopen(path, "r");
    if (file == nullptr) return;
    char line[VELTO_NAME_BYTES + 2] = {};
    if (fgets(line, sizeof(line), file) != nullptr) {
        char* end = AnswerLineEnd(line, file);
        if (end != nullptr && end - line < VELTO_NAME_BYTES) {
            *end = 0;
            memcpy(chosen, line, strlen(line) + 1);
        }
    }
    fclose(file);
    remove(path);
}

}  // namespace

bool Velto::ReadPanelSetting(char buffer[256], const char* valueName) {
    return ReadPanelString(valueName, buffer, VELTO_NAME_BYTES);
}

bool Velto::SelectSenderPanel(const char* message) {
    char parameters[VELTO_PANEL_PARAMETER_BYTES] = {};
    if (message != nullptr) {
        size_t length = strnlen(message, sizeof(parameters));
        if (length >= sizeof(parameters)) return false;
        memcpy(parameters, message, length);
    }

    if (!PanelIsRunning()) {
        char path[MAX_PATH] = {};
        if (!FindPanelProgram(path)) return false;

        // A new launch replaces one whose answer was never taken; its handle is ours to close.
        if (panelLaunch.hProcess != nullptr) CloseHandle(panelLaunch.hProcess);
        panelLaunched = false;
        panelSeen = false;
        memset(&panelLaunch, 0, sizeof(panelLaunch));
        panelLaunch.cbSize = sizeof(panelLaunch);
        panelLaunch.fMask = SEE_MASK_NOCLOSEPROCESS;
        panelLaunch.lpFile = path;
        panelLaunch.lpParameters = parameters;
        panelLaunch.nShow = SW_SHOW;
        bool started = ShellExecuteExA(&panelLaunch) != FALSE;
        // Only the process handle is read later; the strings live on this stack frame.
        panelLaunch.lpFile = nullptr;
        panelLaunch.lpParameters = nullptr;
        if (!started) return false;
        Sleep(kLaunchPauseMs);
        panelLaunched = true;
    }

    RaisePanelWindow();
    return true;
}

bool Velto::CheckPanelAnswer() {
    if (!panelLaunched) return false;
    bool running = PanelIsRunning();
    if (!panelSeen) {
        panelSeen = running;
        return false;
    }
    if (running) return false;

    // The program has closed: its answer is consumed now, whatever follows.
    panelLaunched = false;
    panelSeen = false;
    HANDLE process = panelLaunch.hProcess;
    if (process == nullptr) return false;
    panelLaunch.hProcess = nullptr;
    DWORD exitCode = STILL_ACTIVE;
    bool exitRead = ReadExitCode(process, exitCode);
    CloseHandle(process);
    if (!exitRead || exitCode != 0) return false;

    veltoSenderNames& names = interop.senderNames;
    char chosen[VELTO_NAME_BYTES] = {};
    SenderInfo record;
    if (!ReadPanelSetting(chosen, "Sendername")) {
        TakeAnswerFile(chosen);
        if (chosen[0] != 0 && names.FetchSenderInfo(chosen, record)) {
            names.ListSenderName(chosen);
            names.ChooseActiveSender(chosen);
        }
    }

    char active[VELTO_NAME_BYTES] = {};
    bool haveActive = names.QueryActiveSender(active);
    active[VELTO_NAME_BYTES - 1] = 0;
    haveActive = haveActive && active[0] != 0;
    if (chosen[0] == 0 && !haveActive) return false;
    if (haveActive && strcmp(active, chosen) != 0) memcpy(chosen, active, sizeof(chosen));

    if (!names.FetchSenderInfo(chosen, record)) return false;
    memcpy(senderName, chosen, sizeof(senderName));
    width = record.width;
    height = record.height;
    format = record.format;
    return true;
}

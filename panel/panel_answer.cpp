/*
 * Carries the chosen name out of the panel, either as a registry string or as a one-line file in
 * the folder of the caller's executable. DeliverChoice tells the sender list first, then takes one
 * of the two ways; for the file it needs the folder before it clears the registry value and
 * writes. RegisterInstallPath shares the registry writer and the link reader but needs no choice.
 * A failed lookup or write is reported on stderr and ends as kPanelAnswerFailed.
 */
#include "panel_answer.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "registry/velto_sender_names.h"

namespace {

const char kPanelKey[] = "Software\\Quorrin\\VeltoPanel";
const char kAnswerFileName[] = "veltopanel.txt";

// Creates the key when it is missing. Success needs both the set and the flush, and the key is
// closed whichever of them fails.
bool WritePanelString(const char* valueName, const std::string& text) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kPanelKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The size of a REG_SZ value includes the terminating null: "Cam" is stored as 4 bytes.
    bool written = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS &&
                   RegFlushKey(key) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

// The library reads "Sendername" before the answer file, so an old value would hide the file.
void DeleteStaleSendername() {
    HKEY key = nullptr;
    // Opens without creating: when the key is missing there is no value to delete.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPanelKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, "Sendername");
    RegFlushKey(key);
    RegCloseKey(key);
}

bool ResolvedLink(const char* link, std::string& target) {
    char buffer[PATH_MAX];
    // readlink adds no terminating null, so the returned length alone marks where the target ends.
    ssize_t length = readlink(link, buffer, sizeof(buffer) - 1);
    if (length <= 0) return false;
    target.assign(buffer, static_cast<size_t>(length));
    return true;
}

// The folder of the executable of the process that started the panel.
bool CallerExecutableFolder(const PanelOptions& options, std::string& folder) {
    // A folder given on the command line wins, and the parent process is then not looked at.
    if (!options.answerDir.empty()) {
        folder = options.answerDir;
        return true;
    }
    char link[64];
    snprintf(link, sizeof(link), "/proc/%ld/exe", static_cast<long>(getppid()));
    std::string executable;
    if (!ResolvedLink(link, executable)) return false;
    // "/opt/app/run" gives "/opt/app". For "/run" the folder is empty, which still works because
    // the writer adds the slash itself.
    size_t slash = executable.rfind('/');
    if (slash == std::string::npos) return false;
    folder = executable.substr(0, slash);
    return true;
}

// write may take only part of the text, so the loop goes on from done; an interrupted call is
// repeated.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Written beside and renamed into place, so the reader never meets half a line.
bool WriteAnswerFile(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + kAnswerFileName;
    // The temporary file lies in the target folder because rename cannot cross file systems.
    // mkostemp replaces the X's inside this string, which then holds the real name for rename and
    // unlink.
    std::string temporary = folder + "/." + kAnswerFileName + ".XXXXXX";
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "VeltoPanel: cannot write in %s: %s\n", folder.c_str(), strerror(errno));
        return false;
    }
    bool written = WriteAll(fd, name + "\n") && fsync(fd) == 0;
    // close stands first so that the descriptor is released even after a failed write, and its own
    // failure counts too.
    written = close(fd) == 0 && written;
    if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
    fprintf(stderr, "VeltoPanel: cannot write %s: %s\n", path.c_str(), strerror(errno));
    unlink(temporary.c_str());
    return false;
}

}  // namespace

int DeliverChoice(const PanelOptions& options, veltoSenderNames& names, const std::string& name) {
    // A name that is not listed stays the answer; only the active sender cannot follow it.
    names.ChooseActiveSender(name.c_str());
    if (!options.answerFile) {
        if (WritePanelString("Sendername", name)) return kPanelChosen;
        fprintf(stderr, "VeltoPanel: cannot write \"Sendername\" into the registry\n");
        return kPanelAnswerFailed;
    }
    std::string folder;
    if (!CallerExecutableFolder(options, folder)) {
        fprintf(stderr, "VeltoPanel: cannot find the caller's executable folder\n");
        return kPanelAnswerFailed;
    }
    // Done only once the folder is known, so a failed lookup leaves the old registry value alone.
    DeleteStaleSendername();
    return WriteAnswerFile(folder, name) ? kPanelChosen : kPanelAnswerFailed;
}

int RegisterInstallPath() {
    std::string self;
    // The path and its terminating null must fit into MAX_PATH bytes, hence >= and the MAX_PATH -
    // 1 in the message.
    if (!ResolvedLink("/proc/self/exe", self) || self.size() >= MAX_PATH) {
        fprintf(stderr, "VeltoPanel: this program's path does not fit %d bytes\n", MAX_PATH - 1);
        return kPanelAnswerFailed;
    }
    if (!WritePanelString("InstallPath", self)) {
        fprintf(stderr, "VeltoPanel: cannot write \"InstallPath\" into the registry\n");
        return kPanelAnswerFailed;
    }
    printf("VeltoPanel: InstallPath = %s\n", self.c_str());
    return kPanelChosen;
}

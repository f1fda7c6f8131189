// A private folder for one benchmark run: its objects folder and settings file live there.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

// Named objects are files; in memory (as the default objects folder is) a frame never meets a
// disk. Empty when no folder could be made.
inline std::string MakeRunFolder(const std::string& prefix) {
    for (const char* parent : {"/dev/shm", "/tmp"}) {
        std::string pattern = std::string(parent) + "/" + prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) return pattern;
    }
    return std::string();
}

// Points this process (and the processes it starts) at the folder's objects and settings.
inline bool UseRunFolder(const std::string& root) {
    std::string objects = root + "/objects";
    if (!std::filesystem::create_directory(objects)) return false;
    std::filesystem::permissions(objects, std::filesystem::perms::owner_all);
    setenv("VELTO_OBJECTS_DIR", objects.c_str(), 1);
    setenv("VELTO_REGISTRY", (root + "/user.reg").c_str(), 1);
    return true;
}

inline void RemoveRunFolder(const std::string& root) {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
}

// A share mode as the settings file gives it.
struct ShareMode {
    const char* name;
    unsigned int cpu;
    unsigned int dx9;
    unsigned int memoryShare;
};

// The settings file of a run: the mode's values and "Buffering".
inline bool WriteModeSettings(const std::string& path, const ShareMode& mode, bool buffering) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fprintf(file, "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\r\n");
    std::fprintf(file, "\"CPU\"=dword:%08x\r\n\"DX9\"=dword:%08x\r\n\"MemoryShare\"=dword:%08x\r\n", mode.cpu, mode.dx9,
                 mode.memoryShare);
    std::fprintf(file, "\"Buffering\"=dword:%08x\r\n", buffering ? 1u : 0u);
    std::fclose(file);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return true;
}

// A fresh objects folder and settings file for one run (no settings file without a mode); removed
// again when the run ends.
class RunFolder {
public:
    RunFolder(const char* prefix, const ShareMode* mode, bool buffering) : root_(MakeRunFolder(prefix)) {
        ok_ = !root_.empty() && UseRunFolder(root_) &&
              (mode == nullptr || WriteModeSettings(root_ + "/user.reg", *mode, buffering));
    }
    ~RunFolder() { RemoveRunFolder(root_); }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    bool ok() const { return ok_; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
    bool ok_ = false;
};

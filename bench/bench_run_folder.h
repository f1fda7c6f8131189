// A private folder for one benchmark run: its objects folder and settings file live there.
#pragma once

#include <stdlib.h>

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

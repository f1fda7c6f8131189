// Blocks and mutexes reached through plain Win32 calls, the way any other process on the machine
// would reach them, so tests check the bytes and not only what the classes say about them.
#pragma once

#include <cstring>
#include <string>

#include "platform/win32.h"

class RawBlock {
public:
    // Creates (or opens) the named mapping of that size and maps all of it.
    static RawBlock Create(const char* name, DWORD size) {
        return RawBlock(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name));
    }
    // Opens an existing mapping; not valid() when there is none.
    static RawBlock Open(const char* name) { return RawBlock(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name)); }

    RawBlock(RawBlock&& other) noexcept : mapping_(other.mapping_), view_(other.view_) {
        other.mapping_ = nullptr;
        other.view_ = nullptr;
    }
    RawBlock(const RawBlock&) = delete;
    RawBlock& operator=(const RawBlock&) = delete;
    RawBlock& operator=(RawBlock&&) = delete;
    ~RawBlock() {
        if (view_ != nullptr) UnmapViewOfFile(view_);
        if (mapping_ != nullptr) CloseHandle(mapping_);
    }

    bool valid() const { return view_ != nullptr; }
    unsigned char* bytes() const { return view_; }
    std::string Text(size_t offset) const { return std::string(reinterpret_cast<const char*>(view_ + offset)); }
    void WriteText(size_t offset, const std::string& text) const {
        std::memcpy(view_ + offset, text.c_str(), text.size() + 1);
    }
    SIZE_T ViewSize() const {
        MEMORY_BASIC_INFORMATION information = {};
        return VirtualQuery(view_, &information, sizeof(information)) == 0 ? 0 : information.RegionSize;
    }

private:
    explicit RawBlock(HANDLE mapping) : mapping_(mapping) {
        if (mapping_ != nullptr)
            view_ = static_cast<unsigned char*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }

    HANDLE mapping_ = nullptr;
    unsigned char* view_ = nullptr;
};

// Whether a named mutex exists, without creating one.
inline bool MutexExists(const std::string& name) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex == nullptr) return false;
    CloseHandle(mutex);
    return true;
}

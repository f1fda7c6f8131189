// Owns the "<sender>_map" pixel block of one memory-share sender or receiver.
#pragma once

#include <memory>
#include <string>

#include "registry/velto_shared_memory.h"

class SharedPixelBlock {
public:
    bool Create(const char* senderName, DWORD width, DWORD height);
    void Close();

    std::unique_ptr<VeltoSharedMemory> block;
    DWORD width = 0;
    DWORD height = 0;
};

// The name of the mutex of a sender's "<sender>_map" block; empty for a null or empty name.
std::string PixelBlockMutexName(const char* senderName);

// Holds a pixel block's mutex through a handle of its own, for one scope: the block may be closed
// and made anew meanwhile (a resize), and the mutex stays held throughout. An empty name holds
// nothing.
class PixelBlockHold {
public:
    explicit PixelBlockHold(const std::string& mutexName);
    ~PixelBlockHold();
    PixelBlockHold(const PixelBlockHold&) = delete;
    PixelBlockHold& operator=(const PixelBlockHold&) = delete;

    // A hold was asked for and the mutex was not obtained within the lock wait.
    bool Refused() const { return asked_ && !owned_; }
    // Gives the mutex back before the hold ends (the handle stays until then).
    void Release();

private:
    HANDLE mutex_ = nullptr;
    bool asked_ = false;
    bool owned_ = false;
};

// Owns the "<sender>_map" pixel block of one memory-share sender or receiver.
#pragma once

#include <memory>
#include <string>

#include "registry/velto_shared_memory.h"

// The name of the mutex of a sender's "<sender>_map" block; empty for a null or empty name.
std::string PixelBlockMutexName(const char* senderName);

// A handle of one sender's block mutex kept from frame to frame, so that a receiver's hold in
// every frame does not open the mutex by name anew. It is lent to one hold at a time; a Close
// while it is lent takes effect when the hold gives it back, after the hold has let go of the
// mutex.
class PixelBlockMutexHandle {
public:
    PixelBlockMutexHandle() = default;
    ~PixelBlockMutexHandle();
    PixelBlockMutexHandle(const PixelBlockMutexHandle&) = delete;
    PixelBlockMutexHandle& operator=(const PixelBlockMutexHandle&) = delete;

    // The mutex of this sender's block, opened when the handle was of another sender or none;
    // null when it is lent already, the name is empty or too long, or the mutex cannot be made.
    HANDLE Lend(const char* senderName);
    void GiveBack();
    void Close();

private:
    HANDLE mutex_ = nullptr;
    char senderName_[256] = {};
    bool lent_ = false;
    bool closeWhenBack_ = false;
};

class SharedPixelBlock {
public:
    bool Create(const char* senderName, DWORD width, DWORD height);
    void Close();

    std::unique_ptr<VeltoSharedMemory> block;
    DWORD width = 0;
    DWORD height = 0;
    // Outlives Close: a hold keeps the mutex while the block is closed and made anew.
    PixelBlockMutexHandle holdMutex;
};

// Holds a pixel block's mutex through a handle of its own, for one scope: the block may be closed
// and made anew meanwhile (a resize), and the mutex stays held throughout. An empty name holds
// nothing.
class PixelBlockHold {
public:
    explicit PixelBlockHold(const std::string& mutexName);
    // Holds the mutex of the sender's block through the kept handle when it can be lent, through
    // a handle of its own otherwise; a null or empty name holds nothing.
    PixelBlockHold(PixelBlockMutexHandle& kept, const char* senderName);
    ~PixelBlockHold();
    PixelBlockHold(const PixelBlockHold&) = delete;
    PixelBlockHold& operator=(const PixelBlockHold&) = delete;

    // A hold was asked for and the mutex was not obtained within the lock wait.
    bool Refused() const { return asked_ && !owned_; }
    // Gives the mutex back before the hold ends (the handle stays until then).
    void Release();

private:
    void Take();

    HANDLE mutex_ = nullptr;
    PixelBlockMutexHandle* lender_ = nullptr;
    bool asked_ = false;
    bool owned_ = false;
};

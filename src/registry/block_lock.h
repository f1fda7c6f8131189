// Holds a block's lock for one scope, so every path out of an operation unlocks it.
#pragma once

#include "registry/velto_shared_memory.h"

class BlockLock {
public:
    explicit BlockLock(VeltoSharedMemory& block) : block_(block), bytes_(block.Lock()) {}
    ~BlockLock() {
        if (bytes_ != nullptr) block_.Unlock();
    }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;

    // The block's bytes, or null when the lock was not obtained.
    char* bytes() const { return bytes_; }
    explicit operator bool() const { return bytes_ != nullptr; }

private:
    VeltoSharedMemory& block_;
    char* bytes_;
};

// Owns the "<sender>_map" pixel block of one memory-share sender or receiver.
#pragma once

#include <memory>

#include "registry/velto_shared_memory.h"

class SharedPixelBlock {
public:
    bool Create(const char* senderName, DWORD width, DWORD height);
    void Close();

    std::unique_ptr<VeltoSharedMemory> block;
    DWORD width = 0;
    DWORD height = 0;
};

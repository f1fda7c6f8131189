// Owns the "<sender>_map" pixel block of one memory-share sender or receiver.
#include "registry/shared_pixel_block.h"

#include <cstdint>
#include <string>

namespace {

// The block size of a BGRA frame, or 0 when it is empty or does not fit the 32-bit size of a
// mapping: a product cut to 32 bits would make a block shorter than the frame written into it.
DWORD FrameBlockBytes(DWORD width, DWORD height) {
    const uint64_t bytes = static_cast<uint64_t>(width) * height * 4u;
    if (bytes == 0 || bytes > 0xFFFFFFFFull) return 0;
    return static_cast<DWORD>(bytes);
}

}  // namespace

bool SharedPixelBlock::Create(const char* senderName, DWORD frameWidth, DWORD frameHeight) {
    block.reset();  // closes the earlier block before the new one is made
    width = 0;
    height = 0;

    const DWORD bytes = FrameBlockBytes(frameWidth, frameHeight);
    if (senderName == nullptr || bytes == 0) return false;

    const std::string blockName = std::string(senderName) + "_map";
    std::unique_ptr<VeltoSharedMemory> created(new VeltoSharedMemory());
    if (created->Create(blockName.c_str(), bytes) == VELTO_CREATE_FAILED) return false;

    block = std::move(created);
    width = frameWidth;
    height = frameHeight;
    return true;
}

void SharedPixelBlock::Close() {
    if (block) block->Close();
    width = 0;
    height = 0;
}

std::string PixelBlockMutexName(const char* senderName) {
    if (senderName == nullptr || senderName[0] == '\0') return std::string();
    return std::string(senderName) + "_map_mutex";
}

PixelBlockHold::PixelBlockHold(const std::string& mutexName) {
    if (mutexName.empty()) return;
    asked_ = true;
    mutex_ = CreateMutexA(nullptr, FALSE, mutexName.c_str());
    if (mutex_ == nullptr) return;
    const DWORD waited = WaitForSingleObject(mutex_, VELTO_LOCK_WAIT_MS);
    // An abandoned mutex is owned now; what its owner left half written is overwritten or
    // re-checked under this hold.
    owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

void PixelBlockHold::Release() {
    if (owned_) ReleaseMutex(mutex_);
    owned_ = false;
}

PixelBlockHold::~PixelBlockHold() {
    if (owned_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
}

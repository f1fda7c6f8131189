// Owns the "<sender>_map" pixel block of one memory-share sender or receiver.
#include "registry/shared_pixel_block.h"

#include <cstdint>
#include <cstring>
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

PixelBlockMutexHandle::~PixelBlockMutexHandle() {
    lent_ = false;
    Close();
}

HANDLE PixelBlockMutexHandle::Lend(const char* senderName) {
    if (lent_ || senderName == nullptr || senderName[0] == '\0') return nullptr;
    if (strnlen(senderName, sizeof(senderName_)) >= sizeof(senderName_)) return nullptr;
    if (mutex_ == nullptr || std::strcmp(senderName_, senderName) != 0) {
        Close();
        mutex_ = CreateMutexA(nullptr, FALSE, PixelBlockMutexName(senderName).c_str());
        if (mutex_ == nullptr) return nullptr;
        std::strcpy(senderName_, senderName);
    }
    lent_ = true;
    return mutex_;
}

void PixelBlockMutexHandle::GiveBack() {
    lent_ = false;
    if (closeWhenBack_) Close();
}

void PixelBlockMutexHandle::Close() {
    if (lent_) {
        closeWhenBack_ = true;
        return;
    }
    closeWhenBack_ = false;
    if (mutex_ != nullptr) CloseHandle(mutex_);
    mutex_ = nullptr;
    senderName_[0] = '\0';
}

PixelBlockHold::PixelBlockHold(const std::string& mutexName) {
    if (mutexName.empty()) return;
    asked_ = true;
    mutex_ = CreateMutexA(nullptr, FALSE, mutexName.c_str());
    Take();
}

PixelBlockHold::PixelBlockHold(PixelBlockMutexHandle& kept, const char* senderName) {
    if (senderName == nullptr || senderName[0] == '\0') return;
    asked_ = true;
    mutex_ = kept.Lend(senderName);
    if (mutex_ != nullptr)
        lender_ = &kept;
    else
        mutex_ = CreateMutexA(nullptr, FALSE, PixelBlockMutexName(senderName).c_str());
    Take();
}

void PixelBlockHold::Take() {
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
    if (lender_ != nullptr)
        lender_->GiveBack();
    else if (mutex_ != nullptr)
        CloseHandle(mutex_);
}

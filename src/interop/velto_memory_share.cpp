// Memory-share mode: the frame travels through the sender's "<name>_map" block alone, RGBA, row
// y = 0 first, no header. A block keeps the size its first creator gave it for as long as any
// process holds it, so a frame larger than the block is refused instead of overrunning it.
#include <cstring>
#include <string>

#include "interop/host_framebuffer.h"
#include "interop/velto_pixel_buffers.h"

namespace {

size_t FrameBytes(unsigned int width, unsigned int height) { return static_cast<size_t>(width) * height * 4; }

bool HoldsFrame(const VeltoSharedMemory* block, size_t frameBytes) {
    return block != nullptr && block->IsOpen() && block->ViewSize() >= frameBytes;
}

// A sender whose block was made smaller by an earlier holder (it grew while a receiver still held
// the old block) makes the block anew; that succeeds once no receiver holds the old one, and
// receivers let go of a block too small for them (see ReadFrameMemory).
void RenewUndersizedBlock(VeltoSharedMemory& block, size_t frameBytes) {
    if (!block.IsOpen() || block.ViewSize() >= frameBytes || frameBytes > 0xFFFFFFFFu) return;
    char name[VELTO_NAME_SLOT_BYTES + 8] = {};
    std::strncpy(name, block.Name(), sizeof(name) - 1);
    block.Close();
    block.Create(name, static_cast<DWORD>(frameBytes));
}

// The first byte of the locked block when it holds a whole frame; null, and nothing locked, otherwise.
unsigned char* LockFrame(VeltoSharedMemory* block, size_t frameBytes) {
    if (!HoldsFrame(block, frameBytes)) return nullptr;
    return reinterpret_cast<unsigned char*>(block->Lock());
}

}  // namespace

bool veltoInterop::WriteFrameMemory(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                    bool invert, GLuint hostFBO) {
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    VeltoSharedMemory* block = pixelBlock.block.get();
    size_t frameBytes = FrameBytes(width, height);
    if (block == nullptr || !block->IsOpen()) return false;
    // The copy into the local texture touches this process's textures only: it is made, and
    // finished, before the block is locked, so receivers wait for the read-back alone. (A failed
    // copy leaves the block with the last whole frame.)
    EnsureLocalTexture(width, height);
    if (!FramebufferCopy(textureID, textureTarget, localTexture, GL_TEXTURE_2D, width, height, invert, hostFBO))
        return false;
    const bool buffered = UsesPixelBuffers(*this);
    // The read-back waits for the copy anyway; the buffered path keeps its overlap.
    if (!buffered) glFinish();
    // A block made anew reads as zeros until written: its mutex stays held from the making to the
    // write, so no receiver takes those zeros for a frame.
    const bool renew = !HoldsFrame(block, frameBytes);
    PixelBlockHold hold(renew ? std::string(block->Name()) + "_mutex" : std::string());
    if (hold.Refused()) return false;
    if (renew) RenewUndersizedBlock(*block, frameBytes);
    unsigned char* pixels = LockFrame(block, frameBytes);
    if (pixels == nullptr) return false;
    bool filled = true;
    if (buffered) {
        filled = ReadbackThroughPBO(localTexture, GL_TEXTURE_2D, width, height, pixels, GL_RGBA, false, hostFBO);
    } else {
        glBindTexture(GL_TEXTURE_2D, localTexture);
        {
            ScopedPixelRows rows(true, width, static_cast<size_t>(width) * 4);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    block->Unlock();
    return filled;
}

bool veltoInterop::ReadFrameMemory(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                   bool invert, GLuint hostFBO) {
    const bool uploaded = UploadFrameMemory(width, height);
    if (blockHold != nullptr) blockHold->Release();
    return uploaded &&
           FramebufferCopy(localTexture, GL_TEXTURE_2D, textureID, textureTarget, width, height, invert, hostFBO);
}

bool veltoInterop::UploadFrameMemory(unsigned int width, unsigned int height) {
    VeltoSharedMemory* block = pixelBlock.block.get();
    size_t frameBytes = FrameBytes(width, height);
    if (block != nullptr && block->IsOpen() && !HoldsFrame(block, frameBytes)) {
        // Let go, so the sender can make a block of the new size; the controller opens it again.
        block->Close();
        return false;
    }
    const unsigned char* pixels = LockFrame(block, frameBytes);
    if (pixels == nullptr) return false;
    EnsureLocalTexture(width, height);
    bool filled = true;
    if (UsesPixelBuffers(*this)) {
        filled = UploadThroughPBO(localTexture, GL_TEXTURE_2D, width, height, pixels, GL_RGBA, false);
    } else {
        glBindTexture(GL_TEXTURE_2D, localTexture);
        {
            ScopedPixelRows rows(false, width, static_cast<size_t>(width) * 4);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // GL has taken the pixels when the upload returns: the block is free again for the sender
    // while the local texture is copied on.
    block->Unlock();
    return filled;
}

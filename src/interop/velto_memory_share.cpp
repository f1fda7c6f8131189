// Memory-share mode: the frame travels through the sender's "<name>_map" block alone, RGBA, row
// y = 0 first, no header. A block keeps the size its first creator gave it for as long as any
// process holds it, so a frame larger than the block is refused instead of overrunning it.
#include <cstdio>
#include <cstring>
#include <string>

#include "interop/host_framebuffer.h"
#include "interop/pixel_copy.h"
#include "interop/texture_pixels.h"
#include "interop/velto_pixel_buffers.h"
#include "registry/report_once.h"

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
    if (block.Create(name, static_cast<DWORD>(frameBytes)) != VELTO_CREATE_FAILED) return;
    // Every later frame fails for want of a block: say why once.
    const DWORD error = GetLastError();
    if (!FirstReportOf(std::string("renew ") + name)) return;
    std::printf("WriteFrameMemory - cannot make the pixel block %s of %lu bytes (error %lu, %s)\n", name,
                static_cast<unsigned long>(frameBytes), static_cast<unsigned long>(error), SystemErrorText(error));
    std::fflush(stdout);
}

// The first byte of the locked block when it holds a whole frame; null, and nothing locked, otherwise.
unsigned char* LockFrame(VeltoSharedMemory* block, size_t frameBytes) {
    if (!HoldsFrame(block, frameBytes)) return nullptr;
    return reinterpret_cast<unsigned char*>(block->Lock());
}

// A caller's texture of the block's own layout (8-bit RGBA) is read into the block, or written from
// it, directly: the pass through the local texture would give the same bytes and cost one more
// copy of the frame. A flip and the pixel buffers still go through the local texture.
bool TakesBlockLayout(bool invert, bool buffered, GLuint textureID, GLuint textureTarget) {
    if (invert || buffered) return false;
    // The caller's binding is put back when the transfer ends.
    glBindTexture(textureTarget, textureID);
    GLint internalFormat = 0;
    glGetTexLevelParameteriv(textureTarget, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    return internalFormat == GL_RGBA8 || internalFormat == GL_RGBA;
}

// A receiver's view of the block: locked when it holds a whole frame; let go when it is too small,
// so the sender can make a block of the new size (the controller opens it again).
const unsigned char* LockFrameOrLetGo(VeltoSharedMemory* block, size_t frameBytes) {
    if (block != nullptr && block->IsOpen() && !HoldsFrame(block, frameBytes)) {
        block->Close();
        return nullptr;
    }
    return LockFrame(block, frameBytes);
}

// The locked block when it holds a whole frame: one being written, or left half written by a
// sender that died in the write, is no frame (nothing stays locked then).
const unsigned char* LockWholeFrame(veltoInterop& engine, VeltoSharedMemory* block, size_t frameBytes) {
    const unsigned char* pixels = LockFrameOrLetGo(block, frameBytes);
    if (pixels == nullptr || engine.frameReader == nullptr || engine.frameReader->FrameWhole()) return pixels;
    block->Unlock();
    return nullptr;
}

size_t BlockRowPitch(unsigned int width) { return static_cast<size_t>(width) * 4; }

// One receiver's copy out of the block. A receiver of a live sender with a frame block reads
// beside the other receivers, without the block's mutex: the frame block says the frame is whole
// and of this size at the start, and whether it stayed so at the end. Other receivers (a sender
// without the frame block, one that had no slot left, or a block left by a sender that went)
// copy under the mutex, as programs that know only the block do.
struct BlockRead {
    const unsigned char* pixels = nullptr;  // null: no frame to copy now
    bool shared = false;
};

BlockRead BeginBlockRead(veltoInterop& engine, VeltoSharedMemory* block, unsigned int width, unsigned int height) {
    const size_t frameBytes = FrameBytes(width, height);
    BlockRead read;
    read.shared = engine.SharedReads() && engine.frameReader->WriterLive();
    if (!read.shared) {
        read.pixels = LockWholeFrame(engine, block, frameBytes);
        return read;
    }
    if (block != nullptr && block->IsOpen() && !HoldsFrame(block, frameBytes)) block->Close();
    if (HoldsFrame(block, frameBytes) &&
        engine.frameReader->BeginReadAt(block->Mutex(), VELTO_LOCK_WAIT_MS, width, height))
        read.pixels = reinterpret_cast<const unsigned char*>(block->View());
    return read;
}

// Ends a read BeginBlockRead began; true when the copy stands (and then the frame is taken).
bool EndBlockRead(veltoInterop& engine, VeltoSharedMemory* block, const BlockRead& read, bool copied) {
    if (read.shared) return engine.frameReader->EndRead(copied) && copied;
    if (copied && engine.frameReader != nullptr) engine.frameReader->NoteTaken();
    block->Unlock();
    return copied;
}

}  // namespace

bool veltoInterop::WriteFrameMemory(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                    bool invert, GLuint hostFBO) {
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    VeltoSharedMemory* block = pixelBlock.block.get();
    size_t frameBytes = FrameBytes(width, height);
    if (block == nullptr || !block->IsOpen()) return false;
    const bool buffered = UsesPixelBuffers(*this);
    const bool direct = TakesBlockLayout(invert, buffered, textureID, textureTarget);
    // The copy into the local texture touches this process's textures only: it is made, and
    // finished, before the block is locked, so receivers wait for the read-back alone. (A failed
    // copy leaves the block with the last whole frame.)
    if (!direct) {
        EnsureLocalTexture(width, height);
        if (!FramebufferCopy(textureID, textureTarget, localTexture.name, GL_TEXTURE_2D, width, height, invert,
                             hostFBO))
            return false;
    }
    // The read-back would wait for the caller's drawing or the copy; that wait is kept out of the
    // lock. The buffered path keeps its overlap.
    if (!buffered) glFinish();
    // A block made anew reads as zeros until written: its mutex stays held from the making to the
    // write, so no receiver takes those zeros for a frame.
    const bool renew = !HoldsFrame(block, frameBytes);
    PixelBlockHold hold(renew ? std::string(block->Name()) + "_mutex" : std::string());
    if (hold.Refused()) return false;
    if (renew) RenewUndersizedBlock(*block, frameBytes);
    unsigned char* pixels = LockFrame(block, frameBytes);
    if (pixels == nullptr) return false;
    // The bracket numbers the frame and marks it incomplete while it is written (a writer killed
    // here leaves it so); it waits a lock wait at most for our receivers still copying the frame
    // it replaces (they read without the mutex, the others wait at it).
    if (frameWriter != nullptr) frameWriter->BeginWrite(VELTO_LOCK_WAIT_MS);
    bool filled = true;
    if (buffered) {
        filled = ReadbackThroughPBO(localTexture.name, GL_TEXTURE_2D, width, height, pixels, GL_RGBA, false, hostFBO);
    } else {
        const GLuint source = direct ? textureID : localTexture.name;
        const GLuint sourceTarget = direct ? textureTarget : GL_TEXTURE_2D;
        filled = ReadTexturePixels(*this, source, sourceTarget, width, height, pixels, BlockRowPitch(width),
                                   Rgba8Layout(), hostFBO);
    }
    if (frameWriter != nullptr) frameWriter->EndWrite(filled);
    block->Unlock();
    return filled;
}

bool veltoInterop::ReadFrameMemory(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                   bool invert, GLuint hostFBO) {
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    const bool direct = TakesBlockLayout(invert, UsesPixelBuffers(*this), textureID, textureTarget);
    if (!direct) EnsureLocalTexture(width, height);
    const bool uploaded = direct ? UploadFrameMemory(textureID, textureTarget, width, height)
                                 : UploadFrameMemory(localTexture.name, GL_TEXTURE_2D, width, height);
    if (blockHold != nullptr) blockHold->Release();
    return uploaded && (direct || FramebufferCopy(localTexture.name, GL_TEXTURE_2D, textureID, textureTarget, width,
                                                  height, invert, hostFBO));
}

bool veltoInterop::ReadPixelsMemory(unsigned char* destination, size_t rowPitch, unsigned int width,
                                    unsigned int height, bool invert) {
    VeltoSharedMemory* block = pixelBlock.block.get();
    const BlockRead read = BeginBlockRead(*this, block, width, height);
    if (read.pixels == nullptr) return false;
    // The block holds RGBA rows, GL row 0 first: what the caller asked for but for a flip.
    CopyRows(hasSSE2, read.pixels, BlockRowPitch(width), destination, rowPitch, width, height, invert, false);
    const bool whole = EndBlockRead(*this, block, read, true);
    if (blockHold != nullptr) blockHold->Release();
    return whole;
}

bool veltoInterop::UploadFrameMemory(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height) {
    VeltoSharedMemory* block = pixelBlock.block.get();
    const BlockRead read = BeginBlockRead(*this, block, width, height);
    if (read.pixels == nullptr) return false;
    bool filled = true;
    if (UsesPixelBuffers(*this))
        filled = UploadThroughPBO(textureID, textureTarget, width, height, read.pixels, GL_RGBA, false);
    else
        UploadTexturePixels(textureID, textureTarget, width, height, read.pixels, BlockRowPitch(width), Rgba8Layout());
    // GL has taken the pixels when the upload returns: the block is free again for the sender
    // (while a local texture is copied on into the caller's).
    return EndBlockRead(*this, block, read, filled);
}

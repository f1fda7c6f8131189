// Frames with an identity at the controller: the one receive operation (into a texture or into
// CPU memory, optionally only a frame newer than the last one taken), the wait for the next frame,
// and the sender's and receiver's frame numbers.
#include <algorithm>
#include <cstring>

#include "controller/velto.h"
#include "interop/host_framebuffer.h"
#include "registry/shared_pixel_block.h"

namespace {

// A sender without frame numbers cannot say when a frame comes: a waiter looks again after this.
const DWORD kUnnumberedLookMs = 16;

VeltoWait WaitResult(FrameLook look) {
    switch (look) {
    case FrameLook::kNewFrame:
        return VeltoWait::kNewFrame;
    case FrameLook::kSizeChanged:
        return VeltoWait::kSenderChanged;
    case FrameLook::kSenderGone:
        return VeltoWait::kSenderGone;
    default:
        return VeltoWait::kTimeout;
    }
}

}  // namespace

// The receive operations share everything but the copy itself.
template <typename Copy>
static VeltoReceive ReceiveWith(Velto& velto, char* name, unsigned int& width, unsigned int& height, GLuint hostFBO,
                                bool onlyNew, Copy copy) {
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    // A memory-share sender changes its record and its block's layout together under the block's
    // mutex; holding it from the check to the copy keeps the frame of the size that was checked.
    // Shared readers hold nothing: the frame block tells them the size the frame was written at.
    const bool exclusive =
        velto.initialized && !velto.interopActive && !(velto.interop.SharedReads() && velto.frameReader.WriterLive());
    PixelBlockHold hold(velto.interop.pixelBlock.holdMutex, exclusive ? velto.senderName : nullptr);
    const bool wasConnected = velto.initialized;
    bool connected = true;
    unsigned int askedWidth = width;
    unsigned int askedHeight = height;
    if (!velto.PollReceiver(name, askedWidth, askedHeight, connected)) {
        // A size is told only once something of that size backs it: a caller makes its
        // destination that size, and a forged record must not make it allocate.
        if (!connected || !velto.ConnectionHoldsFrame()) return VeltoReceive::kNoFrame;
        width = velto.width;
        height = velto.height;
        return VeltoReceive::kResized;
    }
    if (!wasConnected) return velto.ConnectionHoldsFrame() ? VeltoReceive::kResized : VeltoReceive::kNoFrame;
    if (onlyNew && velto.frameReader.IsOpen()) {
        switch (velto.frameReader.Look(velto.width, velto.height, velto.format)) {
        case FrameLook::kNewFrame:
        case FrameLook::kIncomplete:  // the copy waits for the write (one left half written: no frame)
            break;
        case FrameLook::kNoNewFrame:
        case FrameLook::kSizeChanged:  // the block is ahead of the record: the next look follows
            return VeltoReceive::kNotNew;
        case FrameLook::kSenderGone:
            return VeltoReceive::kNoFrame;
        }
    }
    if (hold.Refused()) return VeltoReceive::kNoFrame;  // the sender holds its block past the wait
    velto.interop.blockHold = &hold;
    const bool read = copy();
    velto.interop.blockHold = nullptr;
    return read ? VeltoReceive::kFrame : VeltoReceive::kNoFrame;
}

VeltoReceive Velto::ReceiveTexture(char* name, unsigned int& callerWidth, unsigned int& callerHeight, GLuint textureID,
                                   GLuint textureTarget, bool invert, GLuint hostFBO, bool onlyNew) {
    if (textureID == 0 || textureTarget == 0) return VeltoReceive::kNoFrame;
    return ReceiveWith(*this, name, callerWidth, callerHeight, hostFBO, onlyNew, [&] {
        return interop.ReadFrame(textureID, textureTarget, this->width, this->height, invert, hostFBO);
    });
}

VeltoReceive Velto::ReceivePixels(char* name, unsigned int& callerWidth, unsigned int& callerHeight,
                                  unsigned char* destination, size_t rowPitch, bool invert, GLuint hostFBO,
                                  bool onlyNew) {
    if (destination == nullptr) return VeltoReceive::kNoFrame;
    return ReceiveWith(*this, name, callerWidth, callerHeight, hostFBO, onlyNew, [&] {
        return interop.ReadFramePixels(destination, rowPitch, this->width, this->height, invert, hostFBO);
    });
}

VeltoWait Velto::WaitFrame(DWORD timeoutMs) {
    if (!initialized || !isReceiver) return VeltoWait::kSenderGone;
    if (frameReader.IsOpen()) return WaitResult(frameReader.Wait(timeoutMs, width, height, format));
    // A sender without frame numbers: every look may be a new frame, after a short pause.
    Sleep(std::min(timeoutMs, kUnnumberedLookMs));
    SenderInfo record = {};
    if (!interop.senderNames.FetchSenderInfo(senderName, record)) return VeltoWait::kSenderGone;
    if (record.width != width || record.height != height || record.format != format) return VeltoWait::kSenderChanged;
    return timeoutMs == 0 ? VeltoWait::kTimeout : VeltoWait::kNewFrame;
}

bool Velto::FrameNumbersKnown() const { return frameReader.IsOpen(); }

ULONGLONG Velto::FrameTaken() const { return frameReader.IsOpen() ? frameReader.Taken() : 0; }

LONGLONG Velto::FrameTakenTime() const { return frameReader.IsOpen() ? frameReader.TakenTime() : 0; }

ULONGLONG Velto::FramesDropped() const { return frameReader.IsOpen() ? frameReader.Dropped() : 0; }

LONGLONG Velto::FrameTicksPerSecond() const { return frameReader.TicksPerSecond(); }

ULONGLONG Velto::SenderFrame() const { return frameWriter.Frame(); }

LONGLONG Velto::SenderFrameTime() const { return frameWriter.FrameTime(); }

size_t Velto::SenderPublishTimes(LONGLONG* times, size_t count) const {
    if (times == nullptr) return 0;
    const size_t kept = std::min(publishCount, static_cast<size_t>(VELTO_PUBLISH_TIMES));
    const size_t given = std::min(count, kept);
    // The ring's newest entry is at publishCount - 1; the oldest given comes first.
    for (size_t index = 0; index < given; ++index)
        times[index] = publishTimes[(publishCount - given + index) % VELTO_PUBLISH_TIMES];
    return given;
}

unsigned int Velto::SenderReceivers() { return frameWriter.Receivers(); }

void Velto::NotePublished() {
    const ULONGLONG frame = frameWriter.Frame();
    if (frame == lastPublishedFrame) return;
    lastPublishedFrame = frame;
    publishTimes[publishCount % VELTO_PUBLISH_TIMES] = frameWriter.FrameTime();
    ++publishCount;
}

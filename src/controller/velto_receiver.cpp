// The receiver: finds a sender (by name, as the active sender, or as the sender-selection
// program's answer), connects to it, checks before every frame that it is still there and still
// the same, follows it when it changed and lets go when it vanished.
#include <cstring>

#include "controller/velto.h"
#include "interop/host_framebuffer.h"
#include "interop/sender_plausibility.h"
#include "registry/block_lock.h"
#include "registry/shared_pixel_block.h"
#include "registry/sender_name_rules.h"

namespace {

const DWORD kVanishedPauseMs = 100;

bool SameName(const char* a, const char* b) { return std::strncmp(a, b, VELTO_NAME_BYTES) == 0; }

enum class ListedSender { kFound, kGone, kBusy };

// Unlists a name whose description block no process holds any more. The list stays locked from
// the test to the removal: a sender lists its name and makes its block under that lock, so a new
// sender of the same name is never taken off the list in between.
bool UnlistIfDead(veltoSenderNames& names, const char* candidate) {
    BlockLock list(names.senderNamesBlock);
    if (names.SenderBlockExists(candidate)) return false;
    if (list) names.UnlistSenderName(candidate);
    return true;
}

// A listed sender whose record reads. A listed name without a description block is stale and
// leaves the list; a live sender whose record, or the list itself, is locked by another process for
// longer than the wait is only busy: nothing is known about it yet, so it stays listed and connected.
ListedSender FetchListedSender(veltoSenderNames& names, const char* candidate, SenderInfo& record) {
    bool listed = false;
    if (!names.LookUpName(candidate, listed)) return ListedSender::kBusy;
    if (!listed) return ListedSender::kGone;
    if (names.FetchSenderInfo(candidate, record)) return ListedSender::kFound;
    return UnlistIfDead(names, candidate) ? ListedSender::kGone : ListedSender::kBusy;
}

// The active sender's name, when one is set and its record reads.
bool FetchActiveSender(veltoSenderNames& names, char* candidate, SenderInfo& record) {
    char active[VELTO_NAME_BYTES] = {};
    if (!names.ReadActiveName(active)) return false;
    active[VELTO_NAME_BYTES - 1] = '\0';
    if (!names.FetchSenderInfo(active, record)) return false;
    CopyNameBuffer(candidate, active);
    return true;
}

// A reconnection replaces the link, which needs the caller's GL context; Direct3D 9Ex also needs
// the context's window, Direct3D 11 does not, just as when the graphics side was first opened.
bool TakeCurrentWindow(bool needWindow, HWND& window) {
    if (wglGetCurrentContext() == nullptr) return false;
    HDC deviceContext = wglGetCurrentDC();
    if (deviceContext == nullptr) return false;
    HWND current = WindowFromDC(deviceContext);
    if (current == nullptr && needWindow) return false;
    window = current;
    return true;
}

size_t FrameBytes(unsigned int width, unsigned int height) { return static_cast<size_t>(width) * height * 4; }

// The sender's record still describes the texture or block this receiver is connected to.
bool SameSender(const SenderInfo& record, const Velto& velto) {
    return record.width == velto.width && record.height == velto.height && record.format == velto.format &&
           WidenShareHandle(record.shareHandle) == velto.shareHandle;
}

// A pixel block still held at an older, smaller size (the sender grew while it was held) is let
// go at once: a sender can make the block anew only once nobody holds the old one.
void LetGoIfUndersized(SharedPixelBlock& pixels, unsigned int width, unsigned int height) {
    VeltoSharedMemory* block = pixels.block.get();
    if (block != nullptr && block->ViewSize() < FrameBytes(width, height)) block->Close();
}

bool PixelBlockHoldsFrame(const SharedPixelBlock& pixels, unsigned int width, unsigned int height) {
    const VeltoSharedMemory* block = pixels.block.get();
    return block != nullptr && block->IsOpen() && block->ViewSize() >= FrameBytes(width, height);
}

// A memory-share connection whose block was let go, or is too small, opens it again.
void ReopenUndersizedPixelBlock(Velto& velto) {
    SharedPixelBlock& pixels = velto.interop.pixelBlock;
    VeltoSharedMemory* block = pixels.block.get();
    if (block != nullptr && block->IsOpen() && block->ViewSize() >= FrameBytes(velto.width, velto.height)) return;
    if (pixels.Create(velto.senderName, velto.width, velto.height))
        LetGoIfUndersized(pixels, velto.width, velto.height);
}

}  // namespace

bool Velto::pyCreateReceiver(const char* name, unsigned int requestedWidth, unsigned int requestedHeight,
                             bool useActive) {
    char given[VELTO_NAME_BYTES];
    CopyNameBuffer(given, name);
    char request[VELTO_NAME_BYTES] = {};
    if (useActive || given[0] == '\0') {
        useActiveSender = true;
    } else {
        CopyNameBuffer(request, given);
        useActiveSender = false;
    }
    // What the connection writes back stays here: Python never learns the chosen name or size.
    unsigned int connectedWidth = requestedWidth;
    unsigned int connectedHeight = requestedHeight;
    return ConnectReceiver(request, connectedWidth, connectedHeight);
}

bool Velto::ConnectReceiver(char* name, unsigned int& connectedWidth, unsigned int& connectedHeight) {
    veltoSenderNames& names = interop.senderNames;
    char candidate[VELTO_NAME_BYTES] = {};
    SenderInfo record = {};
    bool found = false;
    if (name[0] != '\0' && !useActiveSender) {
        CopyNameBuffer(candidate, name);
        found = FetchListedSender(names, candidate, record) == ListedSender::kFound;
    } else if (FetchActiveSender(names, candidate, record)) {
        found = FetchListedSender(names, candidate, record) == ListedSender::kFound;
    }

    unsigned int senderWidth = 0;
    unsigned int senderHeight = 0;
    DWORD senderFormat = 0;
    HANDLE senderHandle = nullptr;
    if (found) {
        senderWidth = record.width;
        senderHeight = record.height;
        senderFormat = record.format;
        senderHandle = WidenShareHandle(record.shareHandle);
    } else {
        if (!CheckPanelAnswer()) return false;
        CopyNameBuffer(candidate, senderName);
        senderWidth = this->width;
        senderHeight = this->height;
        senderFormat = format;
    }

    if (!OpenVelto()) return false;
    // A sender without a shared texture cannot be received through the texture link.
    if (!memoryShareActive && senderHandle == nullptr) return false;
    shareHandle = senderHandle;
    if (interopActive && !TakeCurrentWindow(interop.useDX9, hostWindow)) return false;

    CopyNameBuffer(senderName, candidate);
    this->width = senderWidth;
    this->height = senderHeight;
    format = senderFormat;
    // AttachReceiver may reset the controller first; hand it copies, not the fields it clears.
    char attachName[VELTO_NAME_BYTES];
    CopyNameBuffer(attachName, senderName);
    unsigned int attachWidth = senderWidth;
    unsigned int attachHeight = senderHeight;
    if (!AttachReceiver(hostWindow, attachName, attachWidth, attachHeight)) {
        // No connection to this record: the next poll must not find it the same and take frames.
        this->width = 0;
        this->height = 0;
        shareHandle = nullptr;
        return false;
    }

    CopyNameBuffer(name, senderName);
    connectedWidth = this->width;
    connectedHeight = this->height;
    return true;
}

// A sender lists its name before it makes its frame block: a receiver that connected in between
// (or to a sender without one) looks for the block again every so many polls, which costs a
// failed open of a name for a sender that never has one.
void Velto::LookAgainForFrameBlock() {
    const unsigned int kPollsBetweenLooks = 64;
    if (frameReader.IsOpen() || ++pollsWithoutFrameBlock < kPollsBetweenLooks) return;
    pollsWithoutFrameBlock = 0;
    if (frameReader.Open(senderName)) frameReader.Expect(width, height, format, shareHandle);
}

bool Velto::ConnectionHoldsFrame() const {
    return initialized && isReceiver && (interopActive || PixelBlockHoldsFrame(interop.pixelBlock, width, height));
}

bool Velto::AttachReceiver(HWND window, char* name, unsigned int& senderWidth, unsigned int& senderHeight) {
    if (senderWidth == 0 || senderHeight == 0) return false;
    char candidate[VELTO_NAME_BYTES];
    CopyNameBuffer(candidate, name);
    if (pendingReset) {
        // Once in the object's life; it also clears useActiveSender.
        ReleaseController(false);
        interopActive = false;
        initialized = false;
        pendingReset = false;
    }

    veltoSenderNames& names = interop.senderNames;
    SenderInfo record = {};
    if (candidate[0] == '\0' && !FetchActiveSender(names, candidate, record)) return false;
    if (FetchListedSender(names, candidate, record) != ListedSender::kFound) return false;

    if (!IsPlausibleSenderSize(record.width, record.height)) {
        ReportImplausibleSender(candidate, record.width, record.height, "no sender can publish that size");
        return false;
    }
    HANDLE senderHandle = WidenShareHandle(record.shareHandle);
    if (!memoryShareActive && senderHandle != nullptr) {
        if (!interop.CreateInterop(window, candidate, record.width, record.height, record.format, true)) return false;
        interopActive = true;
    } else {
        if (wglGetCurrentContext() == nullptr || !interop.SetupExtensions()) return false;
        if (!interop.pixelBlock.Create(candidate, record.width, record.height)) return false;
        interopActive = false;
        // PollReceiver opens a block let go here again before the first frame.
        LetGoIfUndersized(interop.pixelBlock, record.width, record.height);
    }

    this->width = record.width;
    this->height = record.height;
    shareHandle = senderHandle;
    format = record.format;
    CopyNameBuffer(senderName, candidate);
    // Following the same sender (a resize) keeps the numbers of the frames taken, so that the
    // count of dropped frames goes on; a sender without a frame block is received as before.
    if (!frameReader.IsOpenFor(candidate)) frameReader.Open(candidate);
    frameReader.Expect(this->width, this->height, format, shareHandle);
    interop.frameReader = &frameReader;
    initialized = true;
    isReceiver = true;
    return true;
}

bool Velto::PollReceiver(char* name, unsigned int& callerWidth, unsigned int& callerHeight, bool& connected) {
    if (!initialized) {
        char local[VELTO_NAME_BYTES];
        CopyNameBuffer(local, name);
        unsigned int localWidth = callerWidth;
        unsigned int localHeight = callerHeight;
        connected = ConnectReceiver(local, localWidth, localHeight);
        if (connected) {
            CopyNameBuffer(name, local);
            callerWidth = localWidth;
            callerHeight = localHeight;
        }
        return false;
    }

    // A choice just taken from the sender-selection program names another sender than the one
    // linked: the link must follow it even when the caller already passes the chosen name.
    const bool chosenInPanel = CheckPanelAnswer();
    char candidate[VELTO_NAME_BYTES];
    CopyNameBuffer(candidate, senderName);
    veltoSenderNames& names = interop.senderNames;
    SenderInfo record = {};
    const ListedSender look = FetchListedSender(names, candidate, record);
    if (look == ListedSender::kBusy) {
        // Alive but its record is held elsewhere: no frame now, the connection stays.
        connected = false;
        return false;
    }
    if (look == ListedSender::kGone) {
        std::memset(senderName, 0, sizeof(senderName));
        ReleaseController(false);
        initialized = false;
        isReceiver = false;
        Sleep(kVanishedPauseMs);
        connected = false;
        return false;
    }
    if (record.width == 0 || record.height == 0) {
        connected = false;
        return false;
    }
    // The record is compared with this connection, not with the size the caller passes: a caller
    // that already learnt a new size through GetWidth/GetHeight must still make the link follow.
    if (!chosenInPanel && SameSender(record, *this) && SameName(name, senderName)) {
        if (!interopActive) ReopenUndersizedPixelBlock(*this);
        LookAgainForFrameBlock();
        // A block smaller than the record's frame: the sender grew and makes it anew once nobody
        // holds the old one, or nothing backs the record (a forged one). No frame either way, and
        // nothing is made or copied at the record's size.
        if (!interopActive && !PixelBlockHoldsFrame(interop.pixelBlock, this->width, this->height)) {
            connected = false;
            return false;
        }
        connected = true;
        // A frame only at the size the caller's texture was made for; otherwise the caller has
        // yet to take note of the size, as after a reconnection.
        return callerWidth == this->width && callerHeight == this->height;
    }

    unsigned int newWidth = record.width;
    unsigned int newHeight = record.height;
    char reconnectName[VELTO_NAME_BYTES];
    CopyNameBuffer(reconnectName, senderName);
    if (!ConnectReceiver(reconnectName, newWidth, newHeight)) {
        connected = false;
        return false;
    }
    this->width = newWidth;
    this->height = newHeight;
    shareHandle = WidenShareHandle(record.shareHandle);
    format = record.format;
    CopyNameBuffer(name, senderName);
    callerWidth = this->width;
    callerHeight = this->height;
    connected = true;
    return false;
}

bool Velto::ReceiveFrame(char* name, unsigned int callerWidth, unsigned int callerHeight, GLuint textureID,
                         GLuint textureTarget, bool invert, GLuint hostFBO) {
    // Also a connection, or a frame refused before any transfer runs, leaves hostFBO bound.
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    char buffer[VELTO_NAME_BYTES];
    CopyNameBuffer(buffer, name);
    unsigned int localWidth = callerWidth;
    unsigned int localHeight = callerHeight;
    bool connected = true;
    // A memory-share sender changes its record and its block's layout together under the block's
    // mutex; holding it from the check to the copy keeps the frame of the size that was checked.
    // Shared readers hold nothing: the frame block tells them the size the frame was written at.
    const bool exclusive = initialized && !interopActive && !(interop.SharedReads() && frameReader.WriterLive());
    PixelBlockHold hold(interop.pixelBlock.holdMutex, exclusive ? senderName : nullptr);
    if (!PollReceiver(buffer, localWidth, localHeight, connected)) return connected;
    if (textureID == 0 || textureTarget == 0) return true;
    if (hold.Refused()) return false;  // the sender holds its block past the wait: no frame now
    // The block is needed only until it is uploaded: the memory-share read gives the hold back
    // then, and the copy on into the caller's texture runs while the sender may write again.
    interop.blockHold = &hold;
    const bool read = interop.ReadFrame(textureID, textureTarget, this->width, this->height, invert, hostFBO);
    interop.blockHold = nullptr;
    return read;
}

bool Velto::LookUpSender(char* name, bool active, SenderInfo& record) {
    veltoSenderNames& names = interop.senderNames;
    if (active && !names.QueryActiveSender(name)) return false;
    return names.IsNameListed(name) && names.FetchSenderInfo(name, record);
}

void Velto::ReleaseReceiver() {
    ReleaseController(false);
    initialized = false;
    isReceiver = false;
    Sleep(kVanishedPauseMs);
}

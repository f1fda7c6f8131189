// The sender side of the controller: publishing a sender, resizing it, handing over frames and
// withdrawing it.
#include <cstdio>
#include <cstring>

#include "controller/sender_naming.h"
#include "controller/velto.h"
#include "directx/com_reference.h"
#include "interop/host_framebuffer.h"
#include "interop/velto_pixel_formats.h"
#include "registry/report_once.h"
#include "registry/sender_name_rules.h"
#include "registry/shared_pixel_block.h"

namespace {

// The shared texture of a memory-share sender, in the engine's API; its format code, or 0 when it
// cannot be made. A texture left from an earlier sender of this controller is given back first.
DWORD CreateMemoryShareTexture(veltoInterop& engine, unsigned int width, unsigned int height) {
    engine.sharedHandle = nullptr;
    if (engine.useDX9) {
        ReleaseReference(engine.dx9.texture);
        if (!engine.directX.CreateSharedDX9Texture(engine.dx9.device, width, height, D3DFMT_A8R8G8B8,
                                                   engine.dx9.texture, engine.sharedHandle))
            return 0;
        return D3DFMT_A8R8G8B8;
    }
    ReleaseReference(engine.dx11.texture);
    if (!engine.directX.CreateSharedDX11Texture(engine.dx11.device, width, height, DXGI_FORMAT_B8G8R8A8_UNORM,
                                                &engine.dx11.texture, engine.sharedHandle))
        return 0;
    return DXGI_FORMAT_B8G8R8A8_UNORM;
}

// The pixel block holds 8-bit RGBA texels whatever the caller's texture is: a format asked for is
// carried as 87 (B8G8R8A8), which is said once so that a 10-bit or float sender knows it is rounded.
void SayMemoryShareCarries(DWORD format) {
    if (format == 0 || format == DXGI_FORMAT_B8G8R8A8_UNORM || format == D3DFMT_A8R8G8B8) return;
    if (!FirstReportOf("memory share carries 87")) return;
    std::printf("Velto::InitSender - memory share carries the frame as format 87 (8-bit), not %u\n",
                static_cast<unsigned int>(format));
    std::fflush(stdout);
}

// Once per sender and size: a sender of a new size tries again at every frame.
void ReportPixelBlockFailure(const char* step, const char* name, unsigned int width, unsigned int height, DWORD error) {
    char key[VELTO_NAME_BYTES + 64];
    std::snprintf(key, sizeof(key), "pixel block %ux%u %s", width, height, name);
    if (!FirstReportOf(key)) return;
    std::printf("Velto::%s - cannot make the pixel block of [%s] for %u x %u (error %lu, %s)\n", step, name, width,
                height, static_cast<unsigned long>(error), SystemErrorText(error));
    std::fflush(stdout);
}

bool IsSharableFormat(const veltoInterop& engine, DWORD format) {
    if (format == 0) return true;
    if (engine.useDX9)
        return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8;
    PixelLayout layout = {};
    return PixelLayoutOfDXGI(format, layout);
}

// What a request for a sender can be told wrong with before anything is made: refused here, with
// its reason, it leaves the sender a controller already publishes in place.
bool CanMakeSender(veltoInterop& engine, const char* name, unsigned int width, unsigned int height, DWORD format) {
    if (width == 0 || height == 0) {
        MessageBoxA(nullptr, "Cannot initialize sender with zero size.", "ERROR", MB_OK | MB_ICONWARNING);
        return false;
    }
    const size_t length = strnlen(name, VELTO_NAME_BUFFER_BYTES);
    if (length == 0 || length > VELTO_LONGEST_SENDER_NAME) {
        std::printf("Velto::CreateSender - a sender name is 1 to %d bytes, not %d\n",
                    static_cast<int>(VELTO_LONGEST_SENDER_NAME), static_cast<int>(length));
        std::fflush(stdout);
        return false;
    }
    // Memory share carries every format.
    if (engine.ReadMemoryShareSetting() || IsSharableFormat(engine, format)) return true;
    std::printf("Velto::CreateSender - texture format %u cannot be shared\n", static_cast<unsigned int>(format));
    std::fflush(stdout);
    return false;
}

// Holds a sender's access mutex for one scope through a handle of its own (the engine's handle
// is replaced with the texture it guards).
class AccessMutexHold {
public:
    AccessMutexHold(veltoDirectX& directX, const char* senderName) {
        if (senderName == nullptr || !directX.OpenAccessMutex(senderName, mutex_)) return;
        const DWORD waited = WaitForSingleObject(mutex_, ACCESS_WAIT_MS);
        owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~AccessMutexHold() {
        if (owned_) ReleaseMutex(mutex_);
        if (mutex_ != nullptr) CloseHandle(mutex_);
    }
    AccessMutexHold(const AccessMutexHold&) = delete;
    AccessMutexHold& operator=(const AccessMutexHold&) = delete;

private:
    HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

}  // namespace

bool Velto::CreateSender(const char* name, unsigned int senderWidth, unsigned int senderHeight, DWORD senderFormat) {
    if (!FitsNameBuffer(name)) return false;
    if (!CanMakeSender(interop, name, senderWidth, senderHeight, senderFormat)) {
        // The name is taken on, as for every sender that fails later, unless one is published.
        if (!(initialized && isSender)) CopyNameBuffer(senderName, name);
        return false;
    }
    // One controller publishes one sender: a second one would leave the first listed with a
    // share handle that no longer opens, so its receivers fail at every attempt instead of
    // seeing it vanish.
    if (initialized && isSender) ReleaseSender(0);
    if (!OpenVelto()) {
        std::printf("Velto::CreateSender - OpenVelto failed\n");
        std::fflush(stdout);
        return false;
    }
    SenderNameSet listed;
    const bool read = PurgeDeadSenders(listed);
    CopyNameBuffer(senderName, name);
    return InitSender(hostWindow, name, senderWidth, senderHeight, senderFormat, memoryShareActive,
                      read ? &listed : nullptr);
}

bool Velto::InitSender(HWND window, const char* name, unsigned int senderWidth, unsigned int senderHeight,
                       DWORD senderFormat, bool memoryShare, const SenderNameSet* listed) {
    if (senderWidth == 0 || senderHeight == 0) {
        MessageBoxA(nullptr, "Cannot initialize sender with zero size.", "ERROR", MB_OK | MB_ICONWARNING);
        return false;
    }
    if (!FitsNameBuffer(name)) return false;
    // One read of the list serves the name and the collision check; PublishSender checks both
    // again under the list's lock. Every lock of the list is a turn that all other senders and
    // receivers wait for.
    SenderNameSet readHere;
    if (listed == nullptr) {
        interop.senderNames.ReadNameList(readHere);
        listed = &readHere;
    }
    char candidate[VELTO_NAME_BYTES] = {};
    if (!ReserveFreeSenderName(interop.senderNames, *listed, name, candidate)) return false;
    if (MakeSenderObjects(window, candidate, senderWidth, senderHeight, senderFormat, memoryShare)) return true;
    // The reserved name goes again with its empty record.
    interop.senderNames.UnlistSenderName(candidate);
    return false;
}

bool Velto::MakeSenderObjects(HWND window, const char* candidate, unsigned int senderWidth, unsigned int senderHeight,
                              DWORD senderFormat, bool memoryShare) {
    if (!memoryShare) {
        if (!interop.CreateInterop(window, candidate, senderWidth, senderHeight, senderFormat, false)) {
            std::printf("Velto::InitSender error 2\n");
            std::fflush(stdout);
            return false;
        }
        interopActive = true;
        memoryShareActive = false;
    } else {
        SayMemoryShareCarries(senderFormat);
        if (wglGetCurrentContext() == nullptr) return false;
        if (!interop.SetupExtensions()) return false;
        HDC deviceContext = wglGetCurrentDC();
        if (deviceContext == nullptr) return false;
        hostWindow = WindowFromDC(deviceContext);
        if (!interop.OpenDevice(hostWindow, interop.useDX9)) return false;
        const DWORD textureFormat = CreateMemoryShareTexture(interop, senderWidth, senderHeight);
        if (textureFormat == 0) return false;
        // Listing and the record in one step: a full list refuses the sender instead of leaving it
        // described but invisible to receivers.
        if (!interop.senderNames.PublishSender(candidate, senderWidth, senderHeight, interop.sharedHandle,
                                               textureFormat))
            return false;
        if (!interop.pixelBlock.Create(candidate, senderWidth, senderHeight)) {
            ReportPixelBlockFailure("InitSender", candidate, senderWidth, senderHeight, GetLastError());
            return false;
        }
        interopActive = false;
        memoryShareActive = true;
    }

    CopyNameBuffer(senderName, candidate);
    DWORD publishedWidth = this->width, publishedHeight = this->height, publishedFormat = this->format;
    if (interop.senderNames.QuerySenderInfo(senderName, publishedWidth, publishedHeight, shareHandle,
                                            publishedFormat)) {
        this->width = publishedWidth;
        this->height = publishedHeight;
        this->format = publishedFormat;
    }
    // Without its frame block the sender still works, as one that has no frame numbers.
    interop.frameWriter =
        frameWriter.Open(senderName, this->width, this->height, this->format, shareHandle) ? &frameWriter : nullptr;
    initialized = true;
    isSender = true;
    return true;
}

bool Velto::ResizeSender(const char* name, unsigned int newWidth, unsigned int newHeight) {
    if (!initialized || name == nullptr) return false;
    if (std::strcmp(name, senderName) != 0) return false;
    SenderInfo record = {};
    if (!interop.senderNames.FetchSenderInfo(name, record)) return false;

    // The re-creation may fail; the next frame of a different size then tries again.
    if (interopActive) {
        interop.CreateInterop(hostWindow, name, newWidth, newHeight, record.format, false);
    } else if (!ResizePixelBlock(name, newWidth, newHeight)) {
        return false;
    }

    if (interop.senderNames.FetchSenderInfo(senderName, record)) {
        this->width = record.width;
        this->height = record.height;
        shareHandle = WidenShareHandle(record.shareHandle);
        format = record.format;
    }
    frameWriter.PublishSize(this->width, this->height, format, shareHandle);
    return true;
}

bool Velto::ResizePixelBlock(const char* name, unsigned int newWidth, unsigned int newHeight) {
    interop.senderNames.CreateInfoBlock(name, newWidth, newHeight, nullptr, 0);
    if (interop.pixelBlock.Create(name, newWidth, newHeight)) return true;
    // Every frame of the new size tries again (and fails) until the block can be made; receivers
    // meanwhile see the new size without a block that holds it, a sender not ready.
    ReportPixelBlockFailure("ResizeSender", name, newWidth, newHeight, GetLastError());
    return false;
}

bool Velto::SendTexture(GLuint textureID, GLuint textureTarget, unsigned int textureWidth, unsigned int textureHeight,
                        bool invert, GLuint hostFBO) {
    // Also a resize, or a frame refused before any transfer runs, leaves hostFBO bound.
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    // A memory-share block that could not be made anew (a full objects folder) is tried again.
    const VeltoSharedMemory* block = interop.pixelBlock.block.get();
    if (initialized && isSender && !interopActive && (block == nullptr || !block->IsOpen()) &&
        !ResizePixelBlock(senderName, this->width, this->height))
        return false;
    if (textureWidth == this->width && textureHeight == this->height) {
        const bool sent = interop.WriteFrame(textureID, textureTarget, textureWidth, textureHeight, invert, hostFBO);
        if (sent) NotePublished();
        return sent;
    }
    // A memory-share sender changes its record and its block's layout together under the block's
    // mutex, so no receiver reads the block's old layout under the new size.
    PixelBlockHold hold(PixelBlockMutexName(initialized && !interopActive ? senderName : nullptr));
    if (hold.Refused()) return false;
    // The new texture is empty until the write below: receivers that know only the texture wait
    // for it at the access mutex, ours see the frame marked incomplete.
    AccessMutexHold access(interop.directX, initialized && interopActive ? senderName : nullptr);
    frameWriter.MarkIncomplete();
    if (!ResizeSender(senderName, textureWidth, textureHeight)) return false;
    // The new texture or block holds this frame at once, rather than nothing until the next call.
    if (textureWidth == this->width && textureHeight == this->height &&
        interop.WriteFrame(textureID, textureTarget, textureWidth, textureHeight, invert, hostFBO))
        NotePublished();
    return true;
}

VeltoSenderRefusal Velto::SenderRefusal(const char* name, size_t& listed) {
    listed = 0;
    if (!interop.fboAvailable) return VeltoSenderRefusal::kNoFramebufferObjects;
    veltoSenderNames& names = interop.senderNames;
    SenderNameSet listedNames;
    const bool read = names.ReadNameList(listedNames);
    listed = listedNames.size();
    if (read && listed >= static_cast<size_t>(names.UsableSlots())) return VeltoSenderRefusal::kListFull;
    if (interop.useDX9 && hostWindow == nullptr && !memoryShareActive) return VeltoSenderRefusal::kDX9NeedsWindow;
    if (name != nullptr && names.ReachesListedSender(name)) return VeltoSenderRefusal::kReachesListedSender;
    return VeltoSenderRefusal::kUnknown;
}

void Velto::SetNextFrameTime(LONGLONG ticks) { frameWriter.StampNextFrame(ticks); }

void Velto::ReleaseSender(DWORD pauseMs) {
    if (initialized && isSender && senderName[0] != '\0') interop.senderNames.UnlistSenderName(senderName);
    ReleaseController(false);
    initialized = false;
    isSender = false;
    if (pauseMs > 0) Sleep(pauseMs);
}

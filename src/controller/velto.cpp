// The controller object: construction, opening of the graphics side, the release shared by
// senders and receivers, and destruction.
#include "controller/velto.h"

#include <cstring>

Velto::Velto() = default;

Velto::~Velto() {
    if (initialized && isSender && senderName[0] != '\0') interop.senderNames.UnlistSenderName(senderName);
    ReleaseController(true);
    // A panel launched and never answered: its process handle is the last thing this object owns.
    if (panelLaunch.hProcess != nullptr) CloseHandle(panelLaunch.hProcess);
}

bool Velto::OpenVelto() {
    if (!interop.SetupExtensions()) return false;
    const bool memoryShareSetting = interop.ReadMemoryShareSetting();
    if (interopActive != memoryShareActive) return true;
    if (memoryShareSetting) {
        memoryShareActive = true;
        interopActive = false;
        return true;
    }
    HDC deviceContext = wglGetCurrentDC();
    if (deviceContext == nullptr) {
        MessageBoxA(nullptr, "Cannot get GL device context", "OpenVelto", MB_OK);
        return false;
    }
    hostWindow = WindowFromDC(deviceContext);
    if (hostWindow == nullptr && interop.useDX9) {
        MessageBoxA(nullptr, "Cannot get hwnd to create DirectX 9 device", "OpenVelto", MB_OK);
        return false;
    }
    if (interop.OpenDevice(hostWindow, interop.useDX9)) return true;
    // No Direct3D device at all: the pixels can still travel through shared memory.
    memoryShareActive = true;
    interopActive = false;
    return true;
}

void Velto::ReleaseController(bool exiting) {
    // The frame block goes first: its waiters learn at once that the sender went.
    interop.frameWriter = nullptr;
    interop.frameReader = nullptr;
    frameWriter.Close();
    frameReader.Close();
    interop.ReleaseInterop(exiting);
    interopActive = false;
    interop.pixelBlock.Close();
    interop.pixelBlock.holdMutex.Close();
    if (memoryShareActive) {
        interop.pixelBlock.block.reset();
        interop.pixelBlock.width = 0;
        interop.pixelBlock.height = 0;
    }
    shareHandle = nullptr;
    width = 0;
    height = 0;
    format = 0;
    std::memset(senderName, 0, sizeof(senderName));
    useActiveSender = false;
    initialized = false;
    isSender = false;
    isReceiver = false;
}

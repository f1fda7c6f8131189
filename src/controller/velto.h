// The controller: carries one sender or one receiver through its life.
#pragma once

#include "interop/velto_interop.h"
#include "platform/win32.h"

#define VELTO_NAME_BYTES 256
#define VELTO_PANEL_PARAMETER_BYTES 512

class Velto {
public:
    Velto();
    ~Velto();
    Velto(const Velto&) = delete;
    Velto& operator=(const Velto&) = delete;

    // Sender
    bool OpenVelto();
    bool CreateSender(const char* name, unsigned int width, unsigned int height, DWORD format);
    // `listed`, when given, is the name list as the purge just left it; otherwise it is read here.
    bool InitSender(HWND window, const char* name, unsigned int width, unsigned int height, DWORD format,
                    bool memoryShare, const SenderNameSet* listed = nullptr);
    // The objects of a sender whose name InitSender has reserved: texture, link or pixel block,
    // and the record.
    bool MakeSenderObjects(HWND window, const char* candidate, unsigned int width, unsigned int height,
                           DWORD format, bool memoryShare);
    bool ResizeSender(const char* name, unsigned int width, unsigned int height);
    // A memory-share sender's record and pixel block at a new size; false, saying why once, when
    // the block cannot be made.
    bool ResizePixelBlock(const char* name, unsigned int width, unsigned int height);
    bool SendTexture(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height, bool invert,
                     GLuint hostFBO);
    void ReleaseSender(DWORD pauseMs);
    // Releases the names of dead senders; `listed` gets the names still listed. False when the
    // list could not be read.
    bool PurgeDeadSenders(SenderNameSet& listed);
    void ReleaseController(bool exiting);

    // Receiver (name buffers are 256 bytes and in-out)
    bool pyCreateReceiver(const char* name, unsigned int width, unsigned int height, bool useActive);
    bool ConnectReceiver(char* name, unsigned int& width, unsigned int& height);
    bool AttachReceiver(HWND window, char* name, unsigned int& width, unsigned int& height);
    bool PollReceiver(char* name, unsigned int& width, unsigned int& height, bool& connected);
    bool ReceiveFrame(char* name, unsigned int width, unsigned int height, GLuint textureID, GLuint textureTarget,
                      bool invert, GLuint hostFBO);
    void ReleaseReceiver();

    // Sender-selection panel
    bool SelectSenderPanel(const char* message);
    bool CheckPanelAnswer();
    bool ReadPanelSetting(char buffer[256], const char* valueName);

    // Members, in the controller's order; the engine comes first.
    veltoInterop interop;
    char senderName[VELTO_NAME_BYTES] = {};
    unsigned int width = 0;
    unsigned int height = 0;
    HANDLE shareHandle = nullptr;
    DWORD format = 0;
    HWND hostWindow = nullptr;
    bool interopActive = false;
    bool memoryShareActive = false;
    bool initialized = false;
    bool isSender = false;
    bool isReceiver = false;
    bool pendingReset = true;
    bool panelLaunched = false;
    bool panelSeen = false;
    bool useActiveSender = false;
    SHELLEXECUTEINFOA panelLaunch = {};
};

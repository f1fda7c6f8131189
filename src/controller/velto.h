// The controller: carries one sender or one receiver through its life.
#pragma once

#include "controller/velto_frames.h"
#include "interop/velto_interop.h"
#include "registry/sender_frames.h"
#include "platform/win32.h"

#define VELTO_NAME_BYTES 256
#define VELTO_PANEL_PARAMETER_BYTES 512
#define VELTO_PUBLISH_TIMES 64

// Why CreateSender could not make a sender, as far as the controller can tell after the fact.
enum class VeltoSenderRefusal {
    kNoFramebufferObjects,  // the GL context lacks framebuffer objects
    kListFull,              // every slot of the sender list is taken
    kDX9NeedsWindow,        // Direct3D 9 needs the GL context's window, and there is none
    kReachesListedSender,   // the name would reach the objects of another live sender
    kUnknown                // the lines printed on standard output say why
};

class Velto {
public:
    Velto();
    ~Velto();
    Velto(const Velto&) = delete;
    Velto& operator=(const Velto&) = delete;

    // Sender
    bool OpenVelto();
    bool CreateSender(const char* name, unsigned int senderWidth, unsigned int senderHeight, DWORD senderFormat);
    // `listed`, when given, is the name list as the purge just left it; otherwise it is read here.
    bool InitSender(HWND window, const char* name, unsigned int senderWidth, unsigned int senderHeight,
                    DWORD senderFormat, bool memoryShare, const SenderNameSet* listed = nullptr);
    // The objects of a sender whose name InitSender has reserved: texture, link or pixel block,
    // and the record.
    bool MakeSenderObjects(HWND window, const char* candidate, unsigned int senderWidth, unsigned int senderHeight,
                           DWORD senderFormat, bool memoryShare);
    bool ResizeSender(const char* name, unsigned int newWidth, unsigned int newHeight);
    // A memory-share sender's record and pixel block at a new size; false, saying why once, when
    // the block cannot be made.
    bool ResizePixelBlock(const char* name, unsigned int newWidth, unsigned int newHeight);
    bool SendTexture(GLuint textureID, GLuint textureTarget, unsigned int textureWidth, unsigned int textureHeight,
                     bool invert, GLuint hostFBO);
    // The publish time of the frame the next SendTexture publishes, in QueryPerformanceCounter
    // ticks (when it was made, for a sender that knows); 0 or no call: the moment it is published.
    void SetNextFrameTime(LONGLONG ticks);
    void ReleaseSender(DWORD pauseMs);
    // After CreateSender failed: why. `listed` gets the number of senders listed (for kListFull).
    VeltoSenderRefusal SenderRefusal(const char* name, size_t& listed);
    // Releases the names of dead senders; `listed` gets the names still listed. False when the
    // list could not be read.
    bool PurgeDeadSenders(SenderNameSet& listed);
    void ReleaseController(bool exiting);

    // Receiver (name buffers are 256 bytes and in-out)
    bool pyCreateReceiver(const char* name, unsigned int requestedWidth, unsigned int requestedHeight, bool useActive);
    bool ConnectReceiver(char* name, unsigned int& connectedWidth, unsigned int& connectedHeight);
    bool AttachReceiver(HWND window, char* name, unsigned int& senderWidth, unsigned int& senderHeight);
    bool PollReceiver(char* name, unsigned int& callerWidth, unsigned int& callerHeight, bool& connected);
    bool ReceiveFrame(char* name, unsigned int callerWidth, unsigned int callerHeight, GLuint textureID,
                      GLuint textureTarget, bool invert, GLuint hostFBO);
    void ReleaseReceiver();
    // Whether the next connection looks for the active sender rather than for the name it is given.
    void FollowActiveSender(bool follow) { useActiveSender = follow; }
    // A listed sender with a record that reads: the active one (its name into `name`), or the one
    // named by `name` (256 bytes). No connection is made or changed.
    bool LookUpSender(char* name, bool active, SenderInfo& record);

    // Receiving frames with an identity. `name` (256 bytes, in-out; empty: the active sender) and
    // `callerWidth`/`callerHeight` (in-out: the caller's destination size, the sender's after
    // kResized) as in
    // ReceiveFrame. With onlyNew a frame is copied only when it is newer than the last one taken,
    // so a loop copies each frame once. A frame marked incomplete (being written, or left half
    // written by a writer that died) is never delivered. Pixels are 8-bit RGBA rows rowPitch
    // bytes apart, as veltoInterop::ReadFramePixels gives them.
    VeltoReceive ReceiveTexture(char* name, unsigned int& callerWidth, unsigned int& callerHeight, GLuint textureID,
                                GLuint textureTarget, bool invert, GLuint hostFBO, bool onlyNew);
    VeltoReceive ReceivePixels(char* name, unsigned int& callerWidth, unsigned int& callerHeight,
                               unsigned char* destination, size_t rowPitch, bool invert, GLuint hostFBO, bool onlyNew);
    // Blocks (without spinning, without a GL context) until the connected sender publishes a
    // frame newer than the last one taken, at most timeoutMs (INFINITE: no limit). Ends early when
    // the sender goes away (a killed one included) or changes size or format.
    VeltoWait WaitFrame(DWORD timeoutMs);
    // False for a sender without frame numbers (or none connected): the numbers below are then 0.
    bool FrameNumbersKnown() const;
    // Connected, and what the connection reads from (the linked texture, or a pixel block of the
    // whole frame) holds a frame of the connection's size.
    bool ConnectionHoldsFrame() const;
    ULONGLONG FrameTaken() const;          // number of the frame last taken; 0: none yet, or unknown
    LONGLONG FrameTakenTime() const;       // its publish time in QueryPerformanceCounter ticks; 0: unknown
    ULONGLONG FramesDropped() const;       // frames the sender published that this receiver never took
    LONGLONG FrameTicksPerSecond() const;  // QueryPerformanceFrequency

    // The sender's frames: frames published so far (the first is 1; a resize does not reset it),
    // the publish time of the last one, up to `count` of the last publish times oldest first (at
    // most VELTO_PUBLISH_TIMES; for the caller's rate), and the live receivers.
    ULONGLONG SenderFrame() const;
    LONGLONG SenderFrameTime() const;
    size_t SenderPublishTimes(LONGLONG* times, size_t count) const;
    unsigned int SenderReceivers();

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
    // The sender's frame block, or this receiver's slot in its sender's.
    SenderFrameWriter frameWriter;
    SenderFrameReader frameReader;
    unsigned int pollsWithoutFrameBlock = 0;
    void LookAgainForFrameBlock();
    LONGLONG publishTimes[VELTO_PUBLISH_TIMES] = {};
    size_t publishCount = 0;
    ULONGLONG lastPublishedFrame = 0;
    // Keeps the publish time of a frame the sender just published whole.
    void NotePublished();
};

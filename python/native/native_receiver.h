// The package's receiver: the library's controller following one sender (by name, or the active
// one), the context its GL names live in, and the frame that waits for an array of its size.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context_binding.h"
#include "controller/velto.h"
#include "native_python.h"

// What one receive call achieved.
enum ReceiveStatus {
    kNoFrame = 0,       // no sender now (not found, gone, or busy past the wait)
    kFrame = 1,         // the frame is in the caller's texture, or in the caller's array
    kConnected = 2,     // (re)connected; the caller's texture has another size than the sender
    kFrameWaiting = 3,  // the frame waits in the receiver; the caller's array has another size
    kNotNew = 4,        // only a new frame was asked for, and the sender's is the one last taken
};

class NativeReceiver {
public:
    NativeReceiver(const boost::python::object& name, bool active);
    ~NativeReceiver();

    // With onlyNew, a frame is copied only when it is newer than the one last taken (kNotNew otherwise).
    int ReceiveTexture(unsigned int texture, unsigned int target, bool invert, unsigned int hostFBO, bool onlyNew);
    // Frames into a writable C-contiguous buffer of height x width x 4 bytes, when the sender has
    // that size (buffer None: the size is not known yet). Returns (status, width, height): the
    // frame's size, which a waiting frame has.
    boost::python::tuple ReceivePixels(const boost::python::object& buffer, unsigned int width, unsigned int height,
                                       bool onlyNew);
    // Blocks, with the GIL released, until the sender publishes a frame newer than the one last
    // taken or `milliseconds` pass: a VeltoWait value. Connects first when not connected.
    int WaitFrame(unsigned int milliseconds);
    // The frame last taken: its number (None for a sender without frame numbers), its publish time
    // in QueryPerformanceCounter ticks, and the frames the sender published that were never taken.
    boost::python::object Frame();
    long long FrameTicks();
    long long TicksPerSecond();
    unsigned long long Dropped();
    // The waiting frame (after kFrameWaiting) into a buffer of the right size.
    void ReadPixels(const boost::python::object& buffer);

    // Starts the sender-selection program; false when it cannot be found. panelPending() tells
    // whether this receiver waits for its answer (false: it was running already).
    bool Select(const boost::python::object& message);
    bool panelPending();
    bool panelSeen();
    // True once the program closed with a choice: the receiver then follows the chosen sender.
    bool CheckPanel();
    std::string panelPath();

    // The sender it is connected to, else the one it would connect to now: (name, width, height),
    // or None (also once closed).
    boost::python::object Peek();
    bool connected();
    bool closed();
    boost::python::object requested();
    bool active() const { return active_; }
    void Close();

private:
    // A receiver not connected follows the name asked for, or the active sender.
    void FollowRequest();
    // One per-frame check of the library (it connects); ready when a frame can be read now.
    bool Poll(bool& ready);
    void NoteSenderSize();
    // The bodies of the receive calls, run under the object's lock in the call's context.
    int ReceiveIntoTexture(unsigned int texture, unsigned int target, bool invert, unsigned int hostFBO, bool onlyNew);
    int ReceiveIntoPixels(const BufferView* view, unsigned int width, unsigned int height, bool onlyNew);
    // The frame into the receiver's own buffer, of the sender's size: kFrameWaiting or kNoFrame.
    int ReceiveWaitingFrame(unsigned int hostFBO, bool onlyNew);
    bool TextureSize(unsigned int texture, unsigned int target, unsigned int& width, unsigned int& height) const;
    static int StatusOf(VeltoReceive got);
    // A receive that found the sender's frame being written, once more after its publish.
    template <class Receive>
    VeltoReceive AfterTheWrite(VeltoReceive got, const Receive& receive);
    bool PeekSender(char (&name)[VELTO_NAME_BYTES], SenderInfo& record);
    bool Linked() const { return velto_ != nullptr && velto_->initialized && velto_->isReceiver; }
    std::string Closed() const;

    std::unique_ptr<Velto> velto_;
    ContextBinding binding_;
    // The frame read for an array of another size, until read_pixels takes it; empty when none waits.
    std::vector<unsigned char> waiting_frame_;
    char request_[VELTO_NAME_BYTES] = {};
    char following_[VELTO_NAME_BYTES] = {};
    bool active_ = false;
    unsigned int width_ = 0;
    unsigned int height_ = 0;
    CallLock lock_;
};

// One sender, received frame by frame through the receive operation of the system's controller
// (the one the VeltoSDK module, the velto package and the GStreamer source call): into a GL texture
// of the calling thread's current context (the sender's shared texture is linked into that
// context, so the frame stays on the GPU) or into CPU memory. Each frame is taken once: a look
// that finds the frame already taken copies nothing. Rows come top first, as OBS keeps them.
#pragma once

// The library's headers first: they settle the calling-convention macros GL's headers share.
#include "controller/velto.h"

#include <cstddef>
#include <memory>
#include <string>

class SenderReceiver {
public:
    enum class Look {
        Absent,     // no such sender (yet, or any more)
        Connected,  // a new connection or a new size: nothing read; fit width() x height() and look again
        Frame,      // a new frame was read
        NotNew,     // connected, and the frame last read is still the newest: nothing read
        NoFrame,    // connected, but no frame could be read now
    };

    SenderReceiver();
    ~SenderReceiver();
    SenderReceiver(const SenderReceiver&) = delete;
    SenderReceiver& operator=(const SenderReceiver&) = delete;

    // The sender to follow; empty: whichever is active (the one connected first is then kept by name).
    void Request(const std::string& name);

    // Both need a GL context current, the same one for every call of one receiver; `width` x
    // `height` is the size of what the frame is read into (the texture must exist: a 1 x 1 one
    // before the sender's size is known; pixels may be null while their size is 0 x 0).
    Look ReceiveTexture(GLuint texture, unsigned int width, unsigned int height, GLuint hostFramebuffer);
    Look ReceivePixels(unsigned char* pixels, size_t rowPitch, unsigned int width, unsigned int height);

    bool connected() const { return velto_ != nullptr && velto_->initialized; }
    // The connection goes through the shared texture (false: through the sender's shared memory).
    bool textureLink() const { return connected() && velto_->interopActive; }
    const char* senderName() const { return connected() ? velto_->senderName : ""; }
    unsigned int width() const { return connected() ? velto_->width : 0; }
    unsigned int height() const { return connected() ? velto_->height : 0; }
    // The sender's number of the frame last read, and the frames it published that were never
    // read; 0 for a sender without frame numbers.
    unsigned long long frameTaken() const { return connected() ? velto_->FrameTaken() : 0; }
    unsigned long long framesDropped() const { return connected() ? velto_->FramesDropped() : 0; }

    // Ends the connection; needs the context of the calls current.
    void Release();

private:
    void Prepare();
    Look Judge(VeltoReceive result) const;

    std::unique_ptr<Velto> velto_;
    std::string request_;
    char following_[VELTO_NAME_BYTES] = {};
};

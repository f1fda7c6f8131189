#include "obs_sender_receiver.h"

#include "registry/sender_name_rules.h"
#include "registry/shared_pixel_block.h"

SenderReceiver::SenderReceiver() : velto_(std::make_unique<Velto>()) {}

SenderReceiver::~SenderReceiver() = default;

void SenderReceiver::Request(const std::string& name) {
    if (name == request_) return;
    request_ = name;
    // A connection to another sender than the one now asked for ends; the next look makes the new one.
    if (connected()) Release();
}

SenderReceiver::Look SenderReceiver::Receive(unsigned int width, unsigned int height,
                                             const std::function<bool()>& read) {
    if (velto_ == nullptr) velto_ = std::make_unique<Velto>();
    if (!connected()) {
        // Not connected: look for the requested sender again, or for whichever is active now.
        CopyNameBuffer(following_, request_.c_str());
        velto_->useActiveSender = request_.empty();
    }
    // A memory-share sender changes its record and its block's layout together under the block's
    // mutex: held from the poll to the read, the frame read has the size the poll saw.
    PixelBlockHold hold(velto_->interop.pixelBlock.holdMutex,
                        velto_->initialized && !velto_->interopActive ? velto_->senderName : nullptr);
    unsigned int pollWidth = width, pollHeight = height;
    bool linked = false;
    const bool ready = velto_->PollReceiver(following_, pollWidth, pollHeight, linked);
    if (!linked) return connected() ? Look::NoFrame : Look::Absent;
    if (!ready) return Look::Connected;
    if (hold.Refused()) return Look::NoFrame;  // the sender holds its block past the wait: no frame now
    // The memory-share read gives the block back as soon as it has copied it.
    velto_->interop.blockHold = &hold;
    const bool done = read();
    velto_->interop.blockHold = nullptr;
    return done ? Look::Frame : Look::NoFrame;
}

SenderReceiver::Look SenderReceiver::ReceiveTexture(GLuint texture, unsigned int width, unsigned int height,
                                                    GLuint hostFramebuffer) {
    return Receive(width, height, [&] {
        // Flipped on the way: the sender's row 0 is the bottom of its picture, OBS's the top.
        return velto_->interop.ReadFrame(texture, GL_TEXTURE_2D, velto_->width, velto_->height, true,
                                         hostFramebuffer);
    });
}

SenderReceiver::Look SenderReceiver::ReceivePixels(unsigned char* pixels, size_t rowPitch, unsigned int width,
                                                   unsigned int height) {
    return Receive(width, height, [&] {
        return velto_->interop.ReadFramePixels(pixels, rowPitch, velto_->width, velto_->height, true, 0);
    });
}

void SenderReceiver::Release() {
    // The controller's own release pauses 100 ms for a sender's sake; a receiver that lets go needs none.
    velto_.reset();
}

#include "obs_sender_receiver.h"

#include "registry/sender_name_rules.h"

SenderReceiver::SenderReceiver() : velto_(std::make_unique<Velto>()) {}

SenderReceiver::~SenderReceiver() = default;

void SenderReceiver::Request(const std::string& name) {
    if (name == request_) return;
    request_ = name;
    // A connection to another sender than the one now asked for ends; the next look makes the new one.
    if (connected()) Release();
}

void SenderReceiver::Prepare() {
    if (velto_ == nullptr) velto_ = std::make_unique<Velto>();
    if (!connected()) {
        // Not connected: look for the requested sender again, or for whichever is active now.
        CopyNameBuffer(following_, request_.c_str());
        velto_->FollowActiveSender(request_.empty());
    }
}

SenderReceiver::Look SenderReceiver::Judge(VeltoReceive result) const {
    switch (result) {
    case VeltoReceive::kFrame:
        return Look::Frame;
    case VeltoReceive::kNotNew:
        return Look::NotNew;
    case VeltoReceive::kResized:
        return Look::Connected;
    default:
        return connected() ? Look::NoFrame : Look::Absent;
    }
}

SenderReceiver::Look SenderReceiver::ReceiveTexture(GLuint texture, unsigned int width, unsigned int height,
                                                    GLuint hostFramebuffer) {
    Prepare();
    // Flipped on the way: the sender's row 0 is the bottom of its picture, OBS's the top.
    return Judge(
        velto_->ReceiveTexture(following_, width, height, texture, GL_TEXTURE_2D, true, hostFramebuffer, true));
}

SenderReceiver::Look SenderReceiver::ReceivePixels(unsigned char* pixels, size_t rowPitch, unsigned int width,
                                                   unsigned int height) {
    Prepare();
    // The operation refuses a null destination before it connects; an empty one (0 x 0) only connects.
    static unsigned char none;
    return Judge(
        velto_->ReceivePixels(following_, width, height, pixels != nullptr ? pixels : &none, rowPitch, true, 0, true));
}

void SenderReceiver::Release() {
    // The controller's own release pauses 100 ms for a sender's sake; a receiver that lets go needs none.
    velto_.reset();
}

#include "obs_texture_sender.h"

#include "gl_state_guard.h"

#include <obs-module.h>
#include <util/platform.h>

namespace {

const uint64_t kRetryPauseNs = 2000000000ull;

GLuint CurrentDrawFramebuffer() {
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    return static_cast<GLuint>(framebuffer);
}

}  // namespace

TextureSender::~TextureSender() {
    // Without the context the controller can still unlist its name; its GL names go with the context.
    if (sender_) sender_->ReleaseSender(0);
}

void TextureSender::Request(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    requested_ = name;
}

std::string TextureSender::publishedName() const {
    std::lock_guard<std::mutex> hold(lock_);
    return published_;
}

std::string TextureSender::failure() const {
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
}

void TextureSender::SetPublished(const std::string& name, const std::string& failure) {
    std::lock_guard<std::mutex> hold(lock_);
    published_ = name;
    failure_ = failure;
}

bool TextureSender::Publish(const std::string& name, unsigned int width, unsigned int height) {
    auto sender = std::make_unique<Velto>();
    if (!sender->CreateSender(name.c_str(), width, height, 0)) {
        sender.reset();
        // Said once per name, not at every attempt.
        if (failure().empty())
            blog(LOG_WARNING,
                 "[velto] cannot publish sender \"%s\" (%ux%u): an empty or too long name, a full "
                 "sender list, or no OpenGL framebuffer support",
                 name.c_str(), width, height);
        SetPublished("", "cannot publish \"" + name + "\"");
        return false;
    }
    sender_ = std::move(sender);
    senderRequest_ = name;
    blog(LOG_INFO, "[velto] published sender \"%s\" (%ux%u)", sender_->senderName, width, height);
    SetPublished(sender_->senderName, "");
    return true;
}

bool TextureSender::Send(GLuint texture, unsigned int width, unsigned int height) {
    std::string name;
    {
        std::lock_guard<std::mutex> hold(lock_);
        name = requested_;
    }
    if (sender_ && senderRequest_ != name) Withdraw();
    if (name.empty() || width == 0 || height == 0) return false;
    // OBS caches its own bindings: every binding the controller changes is put back.
    GlStateGuard keep;
    const GLuint host = CurrentDrawFramebuffer();
    if (!sender_) {
        // A name that failed is tried again when it changes, or after a pause (the sender list may
        // have room again), not at every frame.
        const uint64_t now = os_gettime_ns();
        const bool failedBefore = !failure().empty() && senderRequest_ == name;
        if (failedBefore && now - failedAt_ < kRetryPauseNs) return false;
        if (senderRequest_ != name) SetPublished("", "");  // another name: its failure is said anew
        senderRequest_ = name;
        if (!Publish(name, width, height)) {
            failedAt_ = now;
            return false;
        }
    }
    if (sender_->width != width || sender_->height != height)
        blog(LOG_INFO, "[velto] sender \"%s\" follows its picture from %ux%u to %ux%u", sender_->senderName,
             sender_->width, sender_->height, width, height);
    // Flipped on the way: OBS's row 0 is the top of the picture, a sender's the bottom.
    return sender_->SendTexture(texture, GL_TEXTURE_2D, width, height, true, host);
}

void TextureSender::Withdraw() {
    if (!sender_) return;
    GlStateGuard keep;
    blog(LOG_INFO, "[velto] withdrew sender \"%s\"", sender_->senderName);
    sender_->ReleaseSender(0);
    sender_.reset();
    senderRequest_.clear();
    SetPublished("", "");
}

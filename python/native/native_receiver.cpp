#include "native_receiver.h"

#include <cstring>

#include "gl_state_guard.h"
#include "registry/sender_name_rules.h"

namespace {

GLuint CurrentDrawFramebuffer() {
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    return static_cast<GLuint>(framebuffer);
}

// Lends a block hold to the engine's reads for as long as it lives, whichever way the call ends.
class LentBlockHold {
public:
    LentBlockHold(veltoInterop& interop, PixelBlockHold& hold) : interop_(interop) { interop_.blockHold = &hold; }
    ~LentBlockHold() { interop_.blockHold = nullptr; }
    LentBlockHold(const LentBlockHold&) = delete;
    LentBlockHold& operator=(const LentBlockHold&) = delete;

private:
    veltoInterop& interop_;
};

GLenum BindingQueryOf(GLenum target) {
    switch (target) {
        case GL_TEXTURE_2D: return GL_TEXTURE_BINDING_2D;
        case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
        default: return 0;
    }
}

}  // namespace

NativeReceiver::NativeReceiver(const boost::python::object& name, bool active) : velto_(std::make_unique<Velto>()) {
    const std::string bytes = NameBytes(name);
    if (!FitsNameBuffer(bytes.c_str()) || bytes.find('\0') != std::string::npos)
        RaiseVeltoError("a sender name is at most 255 bytes of UTF-8, without zero bytes");
    CopyNameBuffer(request_, bytes.c_str());
    active_ = active || request_[0] == '\0';
}

NativeReceiver::~NativeReceiver() { Close(); }

void NativeReceiver::RequireOpen() const {
    if (velto_ == nullptr) RaiseVeltoError("the receiver is closed");
}

bool NativeReceiver::Poll(bool& ready) {
    if (!connected()) {
        // Not connected: look for the requested sender again, or for whichever sender is active now.
        CopyNameBuffer(following_, active_ ? "" : request_);
        velto_->useActiveSender = active_;
    }
    unsigned int width = width_;
    unsigned int height = height_;
    bool linked = false;
    ready = velto_->PollReceiver(following_, width, height, linked);
    if (linked) {
        width_ = velto_->width;
        height_ = velto_->height;
    }
    return linked;
}

// A memory-share sender changes its record and its block's layout together under the block's
// mutex: held from the poll to the read, the frame read has the size the poll saw.
void NativeReceiver::HoldSenderBlock(std::optional<PixelBlockHold>& hold) {
    hold.reset();
    hold.emplace(velto_->interop.pixelBlock.holdMutex,
                 velto_->initialized && !velto_->interopActive ? velto_->senderName : nullptr);
}

bool NativeReceiver::TextureHasSenderSize(unsigned int texture, unsigned int target) const {
    const GLenum bindingQuery = BindingQueryOf(target);
    if (bindingQuery == 0) return false;
    GLint previous = 0;
    glGetIntegerv(bindingQuery, &previous);
    glBindTexture(target, texture);
    GLint width = 0;
    GLint height = 0;
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(target, static_cast<GLuint>(previous));
    return static_cast<unsigned int>(width) == width_ && static_cast<unsigned int>(height) == height_;
}

int NativeReceiver::ReceiveTexture(unsigned int texture, unsigned int target, bool invert, unsigned int hostFBO) {
    RequireOpen();
    GlScope scope(binding_, GlScope::Need::CallerTexture);
    RaiseIf(scope.error());
    std::optional<PixelBlockHold> hold;
    HoldSenderBlock(hold);
    bool ready = false;
    if (!Poll(ready)) return kNoFrame;
    // A new connection copies nothing; when the texture fits the sender already, the frame is taken now.
    if (!ready) {
        if (!TextureHasSenderSize(texture, target)) return kConnected;
        HoldSenderBlock(hold);
        if (!(Poll(ready) && ready)) return kConnected;
    }
    if (hold->Refused()) return kNoFrame;  // the sender holds its block past the wait: no frame now
    LentBlockHold lent(velto_->interop, *hold);
    return velto_->interop.ReadFrame(texture, target, velto_->width, velto_->height, invert, hostFBO) ? kFrame
                                                                                                      : kNoFrame;
}

int NativeReceiver::ReceivePixels(const boost::python::object& buffer, unsigned int width, unsigned int height) {
    RequireOpen();
    GlScope scope(binding_, GlScope::Need::AnyContext);
    RaiseIf(scope.error());
    std::optional<GlStateGuard> callerState;
    if (binding_.usesCallerContext()) callerState.emplace();
    std::optional<PixelBlockHold> hold;
    HoldSenderBlock(hold);
    bool ready = false;
    if (!Poll(ready)) return kNoFrame;
    if (!ready) {
        HoldSenderBlock(hold);
        if (!(Poll(ready) && ready)) return kNoFrame;
    }
    if (hold->Refused()) return kNoFrame;  // the sender holds its block past the wait: no frame now
    LentBlockHold lent(velto_->interop, *hold);
    const size_t bytes = static_cast<size_t>(width_) * height_ * 4;
    const size_t rowPitch = static_cast<size_t>(width_) * 4;
    if (!buffer.is_none() && width == width_ && height == height_) {
        BufferView view(buffer, true);
        if (view.size() == bytes) {
            waiting_.clear();
            return ReadFrameInto(static_cast<unsigned char*>(view.data()), rowPitch) ? kFrame : kNoFrame;
        }
    }
    // An array of another size: the frame waits here for one of the sender's.
    waiting_.resize(bytes);
    if (!ReadFrameInto(waiting_.data(), rowPitch)) {
        waiting_.clear();
        return kNoFrame;
    }
    return kFrameWaiting;
}

bool NativeReceiver::ReadFrameInto(unsigned char* pixels, size_t rowPitch) {
    // Flipped on the way: GL's row 0 is the bottom of the picture, an array's row 0 its top.
    return velto_->interop.ReadFramePixels(pixels, rowPitch, velto_->width, velto_->height, true,
                                           CurrentDrawFramebuffer());
}

void NativeReceiver::ReadPixels(const boost::python::object& buffer) {
    RequireOpen();
    BufferView view(buffer, true);
    if (waiting_.empty() || view.size() != waiting_.size()) RaiseVeltoError("no frame of that size is waiting");
    std::memcpy(view.data(), waiting_.data(), waiting_.size());
}

bool NativeReceiver::Select(const boost::python::object& message) {
    RequireOpen();
    const std::string text = NameBytes(message);
    return velto_->SelectSenderPanel(text.c_str());
}

bool NativeReceiver::CheckPanel() {
    RequireOpen();
    if (!velto_->CheckPanelAnswer()) return false;
    // The next receive call reconnects to the chosen sender: the link still names the old one.
    CopyNameBuffer(request_, velto_->senderName);
    active_ = false;
    return true;
}

std::string NativeReceiver::panelPath() {
    char path[VELTO_NAME_BYTES] = {};
    if (velto_ == nullptr || !velto_->ReadPanelSetting(path, "InstallPath")) return {};
    return std::string(path, strnlen(path, sizeof(path)));
}

boost::python::object NativeReceiver::Peek() {
    using boost::python::make_tuple;
    if (velto_ == nullptr) return boost::python::object();
    if (connected()) return make_tuple(BytesOf(velto_->senderName), velto_->width, velto_->height);
    veltoSenderNames& names = velto_->interop.senderNames;
    char name[VELTO_NAME_BYTES] = {};
    if (active_) {
        if (!names.QueryActiveSender(name)) return boost::python::object();
    } else {
        CopyNameBuffer(name, request_);
    }
    SenderInfo record = {};
    if (!names.IsNameListed(name) || !names.FetchSenderInfo(name, record)) return boost::python::object();
    return make_tuple(BytesOf(name), record.width, record.height);
}

void NativeReceiver::Close() {
    if (velto_ == nullptr) return;
    {
        ReleaseScope scope(binding_);
        // The controller's own release pauses 100 ms for a sender's sake; a receiver that ends needs no pause.
        velto_.reset();
    }
}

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
        RaiseValueError("a sender name is at most 255 bytes of UTF-8, without zero bytes");
    CopyNameBuffer(request_, bytes.c_str());
    active_ = active || request_[0] == '\0';
}

NativeReceiver::~NativeReceiver() { Close(); }

std::string NativeReceiver::Closed() const { return velto_ != nullptr ? std::string() : "the receiver is closed"; }

bool NativeReceiver::Poll(bool& ready) {
    if (!Linked()) {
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
    int status = kNoFrame;
    RunReleased(lock_, [&]() -> std::string {
        if (velto_ == nullptr) return Closed();
        GlScope scope(binding_, GlScope::Need::CallerTexture);
        if (!scope.ok()) return scope.error();
        status = ReceiveIntoTexture(texture, target, invert, hostFBO);
        return {};
    });
    return status;
}

int NativeReceiver::ReceiveIntoTexture(unsigned int texture, unsigned int target, bool invert, unsigned int hostFBO) {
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

boost::python::tuple NativeReceiver::ReceivePixels(const boost::python::object& buffer, unsigned int width,
                                                   unsigned int height) {
    std::optional<BufferView> view;
    if (!buffer.is_none()) view.emplace(buffer, true);
    int status = kNoFrame;
    unsigned int frameWidth = 0;
    unsigned int frameHeight = 0;
    RunReleased(lock_, [&]() -> std::string {
        if (velto_ == nullptr) return Closed();
        GlScope scope(binding_, GlScope::Need::AnyContext);
        if (!scope.ok()) return scope.error();
        std::optional<GlStateGuard> callerState;
        if (binding_.usesCallerContext()) callerState.emplace();
        status = ReceiveIntoPixels(view ? &*view : nullptr, width, height);
        frameWidth = width_;
        frameHeight = height_;
        return {};
    });
    return boost::python::make_tuple(status, frameWidth, frameHeight);
}

int NativeReceiver::ReceiveIntoPixels(const BufferView* view, unsigned int width, unsigned int height) {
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
    if (view != nullptr && width == width_ && height == height_ && view->size() == bytes) {
        waiting_.clear();
        return ReadFrameInto(static_cast<unsigned char*>(view->data()), rowPitch) ? kFrame : kNoFrame;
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
    BufferView view(buffer, true);
    RunReleased(lock_, [&]() -> std::string {
        if (velto_ == nullptr) return Closed();
        if (waiting_.empty() || view.size() != waiting_.size()) return "no frame of that size is waiting";
        std::memcpy(view.data(), waiting_.data(), waiting_.size());
        return {};
    });
}

bool NativeReceiver::Select(const boost::python::object& message) {
    const std::string text = NameBytes(message);
    bool started = false;
    RunReleased(lock_, [&]() -> std::string {
        if (velto_ == nullptr) return Closed();
        started = velto_->SelectSenderPanel(text.c_str());
        return {};
    });
    return started;
}

bool NativeReceiver::CheckPanel() {
    bool chosen = false;
    RunReleased(lock_, [&]() -> std::string {
        if (velto_ == nullptr) return Closed();
        if (!velto_->CheckPanelAnswer()) return {};
        // The next receive call reconnects to the chosen sender: the link still names the old one.
        CopyNameBuffer(request_, velto_->senderName);
        active_ = false;
        chosen = true;
        return {};
    });
    return chosen;
}

std::string NativeReceiver::panelPath() {
    char path[VELTO_NAME_BYTES] = {};
    bool found = false;
    RunReleased(lock_, [&] {
        found = velto_ != nullptr && velto_->ReadPanelSetting(path, "InstallPath");
        return std::string();
    });
    return found ? std::string(path, strnlen(path, sizeof(path))) : std::string();
}

bool NativeReceiver::panelPending() {
    bool pending = false;
    RunReleased(lock_, [&] {
        pending = velto_ != nullptr && velto_->panelLaunched;
        return std::string();
    });
    return pending;
}

bool NativeReceiver::panelSeen() {
    bool seen = false;
    RunReleased(lock_, [&] {
        seen = velto_ != nullptr && velto_->panelSeen;
        return std::string();
    });
    return seen;
}

bool NativeReceiver::connected() {
    bool linked = false;
    RunReleased(lock_, [&] {
        linked = Linked();
        return std::string();
    });
    return linked;
}

boost::python::object NativeReceiver::requested() {
    std::string name;
    RunReleased(lock_, [&] {
        name = request_;
        return std::string();
    });
    return BytesOf(name.c_str());
}

boost::python::object NativeReceiver::Peek() {
    SenderInfo record = {};
    char name[VELTO_NAME_BYTES] = {};
    bool found = false;
    RunReleased(lock_, [&] {
        found = PeekSender(name, record);
        return std::string();
    });
    if (!found) return boost::python::object();
    return boost::python::make_tuple(BytesOf(name), record.width, record.height);
}

bool NativeReceiver::PeekSender(char (&name)[VELTO_NAME_BYTES], SenderInfo& record) {
    if (velto_ == nullptr) return false;
    if (Linked()) {
        CopyNameBuffer(name, velto_->senderName);
        record.width = velto_->width;
        record.height = velto_->height;
        return true;
    }
    veltoSenderNames& names = velto_->interop.senderNames;
    if (active_) {
        if (!names.QueryActiveSender(name)) return false;
    } else {
        CopyNameBuffer(name, request_);
    }
    return names.IsNameListed(name) && names.FetchSenderInfo(name, record);
}

void NativeReceiver::Close() {
    RunReleased(lock_, [&] {
        if (velto_ == nullptr) return std::string();
        ReleaseScope scope(binding_);
        // The controller's own release pauses 100 ms for a sender's sake; a receiver that ends needs no pause.
        velto_.reset();
        waiting_.clear();
        return std::string();
    });
}

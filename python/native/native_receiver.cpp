#include "native_receiver.h"

#include <algorithm>
#include <cstring>

#include "gl_state_guard.h"
#include "registry/sender_name_rules.h"

namespace {

GLuint CurrentDrawFramebuffer() {
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    return static_cast<GLuint>(framebuffer);
}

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

// A receiver that waits is referenced by the call that waits: it is never destroyed meanwhile.
NativeReceiver::~NativeReceiver() { Release(); }

void NativeReceiver::RequireOpen() const {
    if (velto_ == nullptr) RaiseVeltoError("the receiver is closed");
}

void NativeReceiver::RequireIdle() const {
    if (waiting_) RaiseVeltoError("the receiver is waiting for a frame in another thread");
}

void NativeReceiver::FollowRequest() {
    if (connected()) return;
    // Not connected: look for the requested sender again, or for whichever sender is active now.
    CopyNameBuffer(following_, active_ ? "" : request_);
    velto_->useActiveSender = active_;
}

bool NativeReceiver::Poll(bool& ready) {
    FollowRequest();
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

void NativeReceiver::NoteSenderSize() {
    if (!connected()) return;
    width_ = velto_->width;
    height_ = velto_->height;
}

bool NativeReceiver::TextureSize(unsigned int texture, unsigned int target, unsigned int& width,
                                 unsigned int& height) const {
    const GLenum bindingQuery = BindingQueryOf(target);
    if (bindingQuery == 0) return false;
    GLint previous = 0;
    glGetIntegerv(bindingQuery, &previous);
    glBindTexture(target, texture);
    GLint levelWidth = 0;
    GLint levelHeight = 0;
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &levelWidth);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &levelHeight);
    glBindTexture(target, static_cast<GLuint>(previous));
    width = static_cast<unsigned int>(levelWidth);
    height = static_cast<unsigned int>(levelHeight);
    return true;
}

int NativeReceiver::ReceiveTexture(unsigned int texture, unsigned int target, bool invert, unsigned int hostFBO,
                                   bool onlyNew) {
    RequireOpen();
    RequireIdle();
    GlScope scope(binding_, GlScope::Need::CallerTexture);
    RaiseIf(scope.error());
    FollowRequest();
    unsigned int width = 0;
    unsigned int height = 0;
    if (!TextureSize(texture, target, width, height)) return kNoFrame;
    // A texture of another size than the sender's copies nothing: the caller makes one of the size
    // it is told and calls again. A new connection whose texture fits takes the frame at once.
    unsigned int w = width, h = height;
    const auto receive = [&] {
        return velto_->ReceiveTexture(following_, w, h, texture, target, invert, hostFBO, onlyNew);
    };
    VeltoReceive got = receive();
    if (got == VeltoReceive::kResized && w == width && h == height) got = receive();
    got = AfterTheWrite(got, receive);
    NoteSenderSize();
    return StatusOf(got);
}

int NativeReceiver::StatusOf(VeltoReceive got) {
    switch (got) {
        case VeltoReceive::kFrame: return kFrame;
        case VeltoReceive::kNotNew: return kNotNew;
        case VeltoReceive::kResized: return kConnected;
        case VeltoReceive::kNoFrame: break;
    }
    return kNoFrame;
}

int NativeReceiver::ReceivePixels(const boost::python::object& buffer, unsigned int width, unsigned int height,
                                  bool onlyNew) {
    RequireOpen();
    RequireIdle();
    GlScope scope(binding_, GlScope::Need::AnyContext);
    RaiseIf(scope.error());
    std::optional<GlStateGuard> callerState;
    if (binding_.usesCallerContext()) callerState.emplace();
    FollowRequest();
    const GLuint hostFBO = CurrentDrawFramebuffer();
    std::optional<BufferView> view;
    if (!buffer.is_none()) view.emplace(buffer, true);
    const bool fits = view && width != 0 && height != 0 && view->size() == static_cast<size_t>(width) * height * 4;
    if (fits) {
        unsigned char* pixels = static_cast<unsigned char*>(view->data());
        const size_t rowPitch = static_cast<size_t>(width) * 4;
        // Flipped on the way: GL's row 0 is the bottom of the picture, an array's row 0 its top.
        unsigned int w = width, h = height;
        const auto receive = [&] {
            return velto_->ReceivePixels(following_, w, h, pixels, rowPitch, true, hostFBO, onlyNew);
        };
        VeltoReceive got = receive();
        // A new connection to a sender of the array's size takes the frame at once.
        if (got == VeltoReceive::kResized && w == width && h == height) got = receive();
        got = AfterTheWrite(got, receive);
        NoteSenderSize();
        if (got != VeltoReceive::kResized) {
            if (got == VeltoReceive::kFrame) waiting_frame_.clear();
            return StatusOf(got);
        }
    }
    // An array of another size (or none yet): the frame waits here for one of the sender's.
    return ReceiveWaitingFrame(hostFBO, onlyNew);
}

int NativeReceiver::ReceiveWaitingFrame(unsigned int hostFBO, bool onlyNew) {
    unsigned int w = connected() ? velto_->width : 0, h = connected() ? velto_->height : 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Never empty: the library copies nothing into a null destination, not even to say the size.
        waiting_frame_.resize(std::max<size_t>(static_cast<size_t>(w) * h * 4, 4));
        const auto receive = [&] {
            return velto_->ReceivePixels(following_, w, h, waiting_frame_.data(), static_cast<size_t>(w) * 4, true,
                                         hostFBO, onlyNew);
        };
        const VeltoReceive got = AfterTheWrite(receive(), receive);
        NoteSenderSize();
        if (got == VeltoReceive::kFrame && waiting_frame_.size() == static_cast<size_t>(w) * h * 4)
            return kFrameWaiting;
        if (got != VeltoReceive::kResized) {
            waiting_frame_.clear();
            return StatusOf(got);
        }
        // w x h are the sender's now: once more at that size.
    }
    waiting_frame_.clear();
    return kNoFrame;
}

template <class Receive>
VeltoReceive NativeReceiver::AfterTheWrite(VeltoReceive got, const Receive& receive) {
    // A frame being written is not read; the sender publishes it within its write, so the receive
    // waits for that (as a reader of the access mutex would) instead of coming back empty.
    for (int attempt = 0; attempt < 2 && got == VeltoReceive::kNoFrame && connected() &&
                          velto_->FrameNumbersKnown();
         ++attempt) {
        if (WaitReleasingGil(ACCESS_WAIT_MS) != VeltoWait::kNewFrame) break;
        got = receive();
    }
    return got;
}

VeltoWait NativeReceiver::WaitReleasingGil(DWORD milliseconds) {
    VeltoWait result;
    waiting_ = true;
    Py_BEGIN_ALLOW_THREADS
    result = velto_->WaitFrame(milliseconds);
    Py_END_ALLOW_THREADS
    waiting_ = false;
    return result;
}

int NativeReceiver::WaitFrame(unsigned int milliseconds) {
    RequireOpen();
    RequireIdle();
    if (!connected()) {
        // A wait needs a sender to wait on: connect first (that takes no frame).
        GlScope scope(binding_, GlScope::Need::AnyContext);
        RaiseIf(scope.error());
        bool ready = false;
        if (!Poll(ready)) return static_cast<int>(VeltoWait::kSenderGone);
    }
    return static_cast<int>(WaitReleasingGil(milliseconds));
}

boost::python::object NativeReceiver::Frame() const {
    if (velto_ == nullptr || !velto_->FrameNumbersKnown()) return boost::python::object();
    return boost::python::object(static_cast<unsigned long long>(velto_->FrameTaken()));
}

long long NativeReceiver::FrameTicks() const {
    return velto_ != nullptr && velto_->FrameNumbersKnown() ? velto_->FrameTakenTime() : 0;
}

long long NativeReceiver::TicksPerSecond() const { return velto_ != nullptr ? velto_->FrameTicksPerSecond() : 0; }

unsigned long long NativeReceiver::Dropped() const {
    return velto_ != nullptr && velto_->FrameNumbersKnown() ? velto_->FramesDropped() : 0;
}

void NativeReceiver::ReadPixels(const boost::python::object& buffer) {
    RequireOpen();
    BufferView view(buffer, true);
    if (waiting_frame_.empty() || view.size() != waiting_frame_.size())
        RaiseVeltoError("no frame of that size is waiting");
    std::memcpy(view.data(), waiting_frame_.data(), waiting_frame_.size());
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
    RequireIdle();
    Release();
}

void NativeReceiver::Release() {
    if (velto_ == nullptr) return;
    {
        ReleaseScope scope(binding_);
        // The controller's own release pauses 100 ms for a sender's sake; a receiver that ends needs no pause.
        velto_.reset();
    }
}

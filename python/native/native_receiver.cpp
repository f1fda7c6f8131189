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
    case GL_TEXTURE_2D:
        return GL_TEXTURE_BINDING_2D;
    case GL_TEXTURE_RECTANGLE:
        return GL_TEXTURE_BINDING_RECTANGLE;
    default:
        return 0;
    }
}

// A wait holds the receiver's lock in slices this long, so that close() from another thread is
// never held up for longer (the wait itself still wakes on the publish at once).
const DWORD kWaitSliceMs = 100;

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

void NativeReceiver::FollowRequest() {
    if (Linked()) return;
    // Not connected: look for the requested sender again, or for whichever sender is active now.
    CopyNameBuffer(following_, active_ ? "" : request_);
    velto_->FollowActiveSender(active_);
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
    if (!Linked()) return;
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

int NativeReceiver::StatusOf(VeltoReceive got) {
    switch (got) {
    case VeltoReceive::kFrame:
        return kFrame;
    case VeltoReceive::kNotNew:
        return kNotNew;
    case VeltoReceive::kResized:
        return kConnected;
    case VeltoReceive::kNoFrame:
        break;
    }
    return kNoFrame;
}

int NativeReceiver::ReceiveTexture(unsigned int texture, unsigned int target, bool invert, unsigned int hostFBO,
                                   bool onlyNew) {
    int status = kNoFrame;
    RunReleased(lock_, [&]() -> std::string {
        if (velto_ == nullptr) return Closed();
        GlScope scope(binding_, GlScope::Need::CallerTexture);
        if (!scope.ok()) return scope.error();
        status = ReceiveIntoTexture(texture, target, invert, hostFBO, onlyNew);
        return {};
    });
    return status;
}

int NativeReceiver::ReceiveIntoTexture(unsigned int texture, unsigned int target, bool invert, unsigned int hostFBO,
                                       bool onlyNew) {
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

boost::python::tuple NativeReceiver::ReceivePixels(const boost::python::object& buffer, unsigned int width,
                                                   unsigned int height, bool onlyNew) {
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
        status = ReceiveIntoPixels(view ? &*view : nullptr, width, height, onlyNew);
        frameWidth = width_;
        frameHeight = height_;
        return {};
    });
    return boost::python::make_tuple(status, frameWidth, frameHeight);
}

int NativeReceiver::ReceiveIntoPixels(const BufferView* view, unsigned int width, unsigned int height, bool onlyNew) {
    FollowRequest();
    const GLuint hostFBO = CurrentDrawFramebuffer();
    const bool fits =
        view != nullptr && width != 0 && height != 0 && view->size() == static_cast<size_t>(width) * height * 4;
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
    // Only a connection that holds a whole frame tells a size to allocate for: a forged record's
    // size never is.
    const bool held = velto_->ConnectionHoldsFrame();
    unsigned int w = held ? velto_->width : 0, h = held ? velto_->height : 0;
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
    // waits for that (as a reader of the access mutex would) instead of coming back empty. The
    // interpreter's lock is already released around the whole call.
    for (int attempt = 0; attempt < 2 && got == VeltoReceive::kNoFrame && Linked() && velto_->FrameNumbersKnown();
         ++attempt) {
        if (velto_->WaitFrame(ACCESS_WAIT_MS) != VeltoWait::kNewFrame) break;
        got = receive();
    }
    return got;
}

int NativeReceiver::WaitFrame(unsigned int milliseconds) {
    VeltoWait result = VeltoWait::kTimeout;
    DWORD remaining = milliseconds;
    bool connectedBefore = false;
    do {
        RunReleased(lock_, [&]() -> std::string {
            if (velto_ == nullptr) return Closed();
            if (!Linked()) {
                // A wait needs a sender to wait on: connect first (that takes no frame).
                if (connectedBefore) {
                    result = VeltoWait::kSenderGone;
                    return {};
                }
                GlScope scope(binding_, GlScope::Need::AnyContext);
                if (!scope.ok()) return scope.error();
                bool ready = false;
                if (!Poll(ready)) {
                    result = VeltoWait::kSenderGone;
                    return {};
                }
            }
            connectedBefore = true;
            const DWORD slice = remaining == INFINITE ? kWaitSliceMs : std::min(remaining, kWaitSliceMs);
            result = velto_->WaitFrame(slice);
            if (remaining != INFINITE) remaining -= slice;
            return {};
        });
    } while (result == VeltoWait::kTimeout && remaining != 0);
    return static_cast<int>(result);
}

boost::python::object NativeReceiver::Frame() {
    bool known = false;
    unsigned long long frame = 0;
    RunReleased(lock_, [&] {
        known = velto_ != nullptr && velto_->FrameNumbersKnown();
        if (known) frame = velto_->FrameTaken();
        return std::string();
    });
    return known ? boost::python::object(frame) : boost::python::object();
}

long long NativeReceiver::FrameTicks() {
    long long ticks = 0;
    RunReleased(lock_, [&] {
        if (velto_ != nullptr && velto_->FrameNumbersKnown()) ticks = velto_->FrameTakenTime();
        return std::string();
    });
    return ticks;
}

long long NativeReceiver::TicksPerSecond() {
    long long ticks = 0;
    RunReleased(lock_, [&] {
        if (velto_ != nullptr) ticks = velto_->FrameTicksPerSecond();
        return std::string();
    });
    return ticks;
}

unsigned long long NativeReceiver::Dropped() {
    unsigned long long dropped = 0;
    RunReleased(lock_, [&] {
        if (velto_ != nullptr && velto_->FrameNumbersKnown()) dropped = velto_->FramesDropped();
        return std::string();
    });
    return dropped;
}

void NativeReceiver::ReadPixels(const boost::python::object& buffer) {
    BufferView view(buffer, true);
    RunReleased(lock_, [&]() -> std::string {
        if (velto_ == nullptr) return Closed();
        if (waiting_frame_.empty() || view.size() != waiting_frame_.size()) return "no frame of that size is waiting";
        std::memcpy(view.data(), waiting_frame_.data(), waiting_frame_.size());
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

bool NativeReceiver::closed() {
    bool gone = false;
    RunReleased(lock_, [&] {
        gone = velto_ == nullptr;
        return std::string();
    });
    return gone;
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
    if (!active_) CopyNameBuffer(name, request_);
    return velto_->LookUpSender(name, active_, record);
}

void NativeReceiver::Close() {
    RunReleased(lock_, [&] {
        if (velto_ == nullptr) return std::string();
        ReleaseScope scope(binding_);
        // The controller's own release pauses 100 ms for a sender's sake; a receiver that ends needs no pause.
        velto_.reset();
        waiting_frame_.clear();
        return std::string();
    });
}

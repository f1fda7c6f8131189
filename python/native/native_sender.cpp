/*
 * Publishes OpenGL frames under a sender name, taken from a texture of the caller's or from rows
 * of pixels. Work on the controller runs inside RunReleased with the object's lock, so Python
 * objects are read before that call and built after it. The GL work first opens a GlScope on the
 * shared binding, and failures travel out of the released part as a reason instead of being raised
 * there. Publish makes the controller, the frame and resize calls need it open, and Close gives it
 * up together with the package's own texture.
 */
#include "native_sender.h"

#include <vector>

#include "controller/sender_naming.h"
#include "gl_state_guard.h"
#include "kernel/kernel_namespace.h"
#include "registry/sender_name_rules.h"

namespace {

// The reasons the library would only print or show in a box, found before it is asked.
std::string RefusedName(const std::string& name) {
    if (name.empty()) return "a sender name cannot be empty";
    // Later calls pass the name as a C string, so "a\0b" would otherwise go on as "a".
    if (name.find('\0') != std::string::npos) return "a sender name cannot contain a zero byte";
    if (name.size() > VELTO_LONGEST_SENDER_NAME)
        return "a sender name is at most " + std::to_string(VELTO_LONGEST_SENDER_NAME) + " bytes of UTF-8";
    if (IsRegistryBlockName(name.c_str())) return "\"" + name + "\" is the name of one of the registry's own blocks";
    return {};
}

// Why CreateSender failed, found after the fact: the library only prints its reasons.
std::string CreateFailure(Velto& velto, const std::string& name) {
    const std::string folder = velto_kernel::NamespaceFolderRefusal();
    size_t listed = 0;
    const VeltoSenderRefusal refusal = velto.SenderRefusal(name.c_str(), listed);
    // The order ranks the reasons: missing framebuffer objects come before a refused folder, and a
    // refused folder before every case of the switch.
    if (refusal == VeltoSenderRefusal::kNoFramebufferObjects) return "the OpenGL context lacks framebuffer objects";
    if (!folder.empty()) return folder;
    switch (refusal) {
    case VeltoSenderRefusal::kListFull:
        return "the sender list is full (" + std::to_string(listed) +
               " senders; the MaxSenders setting gives it more room)";
    case VeltoSenderRefusal::kDX9NeedsWindow:
        return "the DX9 setting needs an OpenGL context of a window, and this one has none "
               "(velto settings --dx9 off)";
    case VeltoSenderRefusal::kReachesListedSender:
        return "the name \"" + name + "\" would reach the objects of another live sender";
    default:
        return "the sender \"" + name + "\" could not be created (the library's lines on standard output say why)";
    }
}

// A size that no texture of the current context can have is refused before GL is asked (which would
// leave an error in the caller's GL error queue, or try to allocate gigabytes).
std::string SizeBeyondTextures(unsigned int width, unsigned int height) {
    // Stays 0 if the query writes nothing, and the test below then lets the size through. With a
    // limit of 16384, 16384x16384 passes and 20000x100 is refused for its width alone.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (largest <= 0 || (width <= static_cast<unsigned int>(largest) && height <= static_cast<unsigned int>(largest)))
        return {};
    return "a frame of " + std::to_string(width) + "x" + std::to_string(height) +
           " is larger than this OpenGL context's textures can be (" + std::to_string(largest) + " pixels a side)";
}

GLuint CurrentDrawFramebuffer() {
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    return static_cast<GLuint>(framebuffer);
}

}  // namespace

NativeSender::NativeSender() = default;

// A sender that was closed before finds nothing left to release here, so no context is taken for
// it.
NativeSender::~NativeSender() { Close(); }

void NativeSender::Create(const boost::python::object& nameObject, unsigned int width, unsigned int height,
                          unsigned int format) {
    // Reading the name touches a Python object, so it happens while the interpreter's lock is
    // still held.
    const std::string name = NameBytes(nameObject);
    const std::string refused = RefusedName(name);
    if (!refused.empty()) RaiseValueError(refused);
    if (width == 0 || height == 0) RaiseValueError("a sender needs a width and a height of at least 1 pixel");
    RunReleased(lock_, [&] { return Publish(name, width, height, format); });
}

Refusal NativeSender::Publish(const std::string& name, unsigned int width, unsigned int height, unsigned int format) {
    GlScope scope(binding_, GlScope::Need::AnyContext);
    if (!scope.ok()) return scope.error();
    const std::string tooLarge = SizeBeyondTextures(width, height);
    if (!tooLarge.empty()) return Refusal::OfArgument(tooLarge);
    // Made only after the context and the size have passed, so an earlier refusal leaves velto_ as
    // it was.
    velto_ = std::make_unique<Velto>();
    if (velto_->CreateSender(name.c_str(), width, height, format)) return {};
    // The reason is asked of the controller that failed, so it has to be collected before the
    // reset; after that open() is false.
    const std::string reason = CreateFailure(*velto_, name);
    velto_.reset();
    return reason;
}

std::string NativeSender::Closed() const { return open() ? std::string() : "the sender is closed"; }

// The result and the refusal are separate: a closed sender, a missing context or a bad texture
// gives a reason, while false only passes on what SendTexture returned.
bool NativeSender::Send(unsigned int texture, unsigned int target, bool invert, unsigned int hostFBO) {
    bool sent = false;
    RunReleased(lock_, [&]() -> std::string {
        if (!open()) return Closed();
        // A texture name means something only in the context it belongs to, hence the stricter
        // need than for frames given as pixels.
        GlScope scope(binding_, GlScope::Need::CallerTexture);
        if (!scope.ok()) return scope.error();
        if (texture == 0 || !glIsTexture(texture))
            return std::to_string(texture) + " is not a texture of the current OpenGL context";
        // The size handed over is the one the sender has now; the texture itself is not asked for
        // its size.
        sent = velto_->SendTexture(texture, target, velto_->width, velto_->height, invert, hostFBO);
        return {};
    });
    return sent;
}

bool NativeSender::SendPixels(const boost::python::object& pixels, unsigned int width, unsigned int height) {
    // Declared outside the lambda so that the view outlives the released work that reads from it.
    BufferView view(pixels, false);
    // The cast comes first so that the product is formed in size_t: 40000x30000x4 is
    // 4,800,000,000, which 32 bits cannot hold. A 640x480 picture needs exactly 1,228,800 bytes.
    if (view.size() != static_cast<std::size_t>(width) * height * 4)
        RaiseValueError("the pixels are not width x height x 4 bytes");
    bool sent = false;
    RunReleased(lock_, [&]() -> Refusal {
        if (!open()) return Closed();
        return SendOwnTexture(static_cast<const unsigned char*>(view.data()), width, height, sent);
    });
    return sent;
}

void NativeSender::Resize(unsigned int width, unsigned int height) {
    if (width == 0 || height == 0) RaiseValueError("a sender needs a width and a height of at least 1 pixel");
    RunReleased(lock_, [&]() -> Refusal {
        if (!open()) return Closed();
        // An unchanged size sends nothing, so the last frame is not replaced by a blank one.
        if (width == velto_->width && height == velto_->height) return {};
        bool sent = false;
        const Refusal refusal = SendOwnTexture(nullptr, width, height, sent);
        if (!refusal.reason.empty()) return refusal;
        // No refusal is not yet success: the frame may have gone undelivered, or the controller
        // may have kept its old size.
        if (!sent || velto_->width != width || velto_->height != height)
            return "the sender could not take the size " + std::to_string(width) + "x" + std::to_string(height);
        return {};
    });
}

// Callers hold lock_ and have checked open(), because velto_ is used here without a test.
Refusal NativeSender::SendOwnTexture(const unsigned char* rows, unsigned int width, unsigned int height, bool& sent) {
    GlScope scope(binding_, GlScope::Need::AnyContext);
    if (!scope.ok()) return scope.error();
    const std::string tooLarge = SizeBeyondTextures(width, height);
    if (!tooLarge.empty()) return Refusal::OfArgument(tooLarge);
    // The optional keeps the guard alive past SendTexture to the end of the function. Declared
    // after scope, it is destroyed first, while the scope still stands.
    std::optional<GlStateGuard> callerState;
    if (binding_.usesCallerContext()) callerState.emplace();
    // Comes before either upload, since both take their size from pixels_; the blank frame is a
    // zero-filled buffer of pixels_.bytes().
    pixels_.Fit(width, height);
    // The rows arrive top first; the upload puts them in GL's order. A new size is published by the
    // same call, with this frame.
    if (rows != nullptr)
        pixels_.UploadPicture(rows);
    else
        pixels_.Upload(std::vector<unsigned char>(pixels_.bytes()).data());
    sent = velto_->SendTexture(pixels_.name(), GL_TEXTURE_2D, width, height, false, CurrentDrawFramebuffer());
    return {};
}

void NativeSender::Close() {
    RunReleased(lock_, [&] {
        if (velto_ == nullptr && pixels_.name() == 0) return std::string();
        // Stays in force until the lambda returns, so the controller's release and the deletion of
        // the texture both happen within it.
        ReleaseScope scope(binding_);
        if (velto_ != nullptr) velto_->ReleaseSender(0);
        velto_.reset();
        pixels_.Delete();
        return std::string();
    });
}

// The name is copied under the lock and turned into a Python object afterwards, when the
// interpreter's lock is held again. A closed sender gives empty bytes.
boost::python::object NativeSender::name() {
    std::string name;
    RunReleased(lock_, [&] {
        if (open()) name = velto_->senderName;
        return std::string();
    });
    return BytesOf(name.c_str());
}

// All three values are read in one locked call and so belong together, but separate calls of
// width() and height() can fall on either side of a resize. closed() relies on the zero width left
// here, a width that Create and Resize refuse.
NativeSender::Record NativeSender::record() {
    Record published;
    RunReleased(lock_, [&] {
        if (open()) published = {velto_->width, velto_->height, velto_->format};
        return std::string();
    });
    return published;
}

unsigned long long NativeSender::frame() {
    unsigned long long number = 0;
    RunReleased(lock_, [&] {
        if (open()) number = velto_->SenderFrame();
        return std::string();
    });
    return number;
}

unsigned int NativeSender::receivers() {
    unsigned int count = 0;
    RunReleased(lock_, [&] {
        if (open()) count = velto_->SenderReceivers();
        return std::string();
    });
    return count;
}

boost::python::list NativeSender::PublishTicks() {
    LONGLONG times[VELTO_PUBLISH_TIMES] = {};
    size_t count = 0;
    RunReleased(lock_, [&] {
        if (open()) count = velto_->SenderPublishTimes(times, VELTO_PUBLISH_TIMES);
        return std::string();
    });
    boost::python::list ticks;
    // Only the first count entries were filled; a closed sender leaves count at 0 and gives an
    // empty list.
    for (size_t i = 0; i < count; ++i) ticks.append(static_cast<long long>(times[i]));
    return ticks;
}

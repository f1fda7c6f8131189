#include "native_sender.h"

#include <vector>

#include "controller/sender_naming.h"
#include "gl_state_guard.h"
#include "registry/sender_name_rules.h"

namespace {

// The reasons the library would only print or show in a box, found before it is asked.
std::string RefusedName(const std::string& name) {
    if (name.empty()) return "a sender name cannot be empty";
    if (name.find('\0') != std::string::npos) return "a sender name cannot contain a zero byte";
    if (name.size() > VELTO_LONGEST_SENDER_NAME)
        return "a sender name is at most " + std::to_string(VELTO_LONGEST_SENDER_NAME) + " bytes of UTF-8";
    if (IsRegistryBlockName(name.c_str())) return "\"" + name + "\" is the name of one of the registry's own blocks";
    return {};
}

GLuint CurrentDrawFramebuffer() {
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    return static_cast<GLuint>(framebuffer);
}

}  // namespace

NativeSender::NativeSender() = default;

NativeSender::~NativeSender() { Close(); }

void NativeSender::Create(const boost::python::object& nameObject, unsigned int width, unsigned int height,
                          unsigned int format) {
    const std::string name = NameBytes(nameObject);
    RaiseIf(RefusedName(name));
    if (width == 0 || height == 0) RaiseVeltoError("a sender needs a width and a height of at least 1 pixel");
    GlScope scope(binding_, GlScope::Need::AnyContext);
    RaiseIf(scope.error());
    velto_ = std::make_unique<Velto>();
    if (velto_->CreateSender(name.c_str(), width, height, format)) return;
    const bool noFramebuffers = !velto_->interop.fboAvailable;
    velto_.reset();
    if (noFramebuffers) RaiseVeltoError("the OpenGL context lacks framebuffer objects");
    RaiseVeltoError("the sender \"" + name + "\" could not be created; the lines printed above say why");
}

void NativeSender::RequireOpen() const {
    if (!open()) RaiseVeltoError("the sender is closed");
}

bool NativeSender::Send(unsigned int texture, unsigned int target, bool invert, unsigned int hostFBO) {
    RequireOpen();
    GlScope scope(binding_, GlScope::Need::CallerTexture);
    RaiseIf(scope.error());
    if (texture == 0 || !glIsTexture(texture))
        RaiseVeltoError(std::to_string(texture) + " is not a texture of the current OpenGL context");
    return velto_->SendTexture(texture, target, velto_->width, velto_->height, invert, hostFBO);
}

bool NativeSender::SendPixels(const boost::python::object& pixels, unsigned int width, unsigned int height) {
    RequireOpen();
    BufferView view(pixels, false);
    if (view.size() != static_cast<std::size_t>(width) * height * 4)
        RaiseVeltoError("the pixels are not width x height x 4 bytes");
    GlScope scope(binding_, GlScope::Need::AnyContext);
    RaiseIf(scope.error());
    std::optional<GlStateGuard> callerState;
    if (binding_.usesCallerContext()) callerState.emplace();
    pixels_.Fit(width, height);
    pixels_.Upload(view.data());
    // The rows arrive top first; GL's row 0 is the bottom one, so the copy flips them. A new size is
    // published by the same call, with this frame.
    return velto_->SendTexture(pixels_.name(), GL_TEXTURE_2D, width, height, true, CurrentDrawFramebuffer());
}

void NativeSender::Resize(unsigned int width, unsigned int height) {
    RequireOpen();
    if (width == 0 || height == 0) RaiseVeltoError("a sender needs a width and a height of at least 1 pixel");
    if (width == velto_->width && height == velto_->height) return;
    GlScope scope(binding_, GlScope::Need::AnyContext);
    RaiseIf(scope.error());
    std::optional<GlStateGuard> callerState;
    if (binding_.usesCallerContext()) callerState.emplace();
    // A new size goes out with a frame; until the next send that frame is blank.
    pixels_.Fit(width, height);
    pixels_.Upload(std::vector<unsigned char>(pixels_.bytes()).data());
    if (!velto_->SendTexture(pixels_.name(), GL_TEXTURE_2D, width, height, false, CurrentDrawFramebuffer()) ||
        velto_->width != width || velto_->height != height)
        RaiseVeltoError("the sender could not take the size " + std::to_string(width) + "x" + std::to_string(height));
}

void NativeSender::Close() {
    if (velto_ == nullptr && pixels_.name() == 0) return;
    ReleaseScope scope(binding_);
    if (velto_ != nullptr) velto_->ReleaseSender(0);
    velto_.reset();
    pixels_.Delete();
}

boost::python::object NativeSender::name() const { return BytesOf(open() ? velto_->senderName : ""); }

boost::python::list NativeSender::PublishTicks() const {
    boost::python::list ticks;
    if (!open()) return ticks;
    LONGLONG times[VELTO_PUBLISH_TIMES] = {};
    const size_t count = velto_->SenderPublishTimes(times, VELTO_PUBLISH_TIMES);
    for (size_t i = 0; i < count; ++i) ticks.append(static_cast<long long>(times[i]));
    return ticks;
}

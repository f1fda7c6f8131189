/*
 * Ties an object to the context of its first successful bind and refuses later calls made under
 * another one. Errors travel as strings, and an empty string means success. GlScope binds first,
 * then enters the headless context if the binding is headless, and loads the extensions last,
 * because loading needs a current context. ReleaseScope never binds; it only decides what is
 * current while names are deleted.
 */
#include "context_binding.h"

#include "glext/velto_glext.h"

namespace {

const char* const kNoContext =
    "no OpenGL context is current on this thread: make the context that owns the texture current first";
const char* const kHeadlessBound =
    "this object works in the package's headless OpenGL context (it was first used without a current "
    "context); it cannot use a texture of yours: make a new object while your context is current";
const char* const kOtherContext =
    "the OpenGL context current now is not the one this object was first used with; make that one current";

}  // namespace

std::string ContextBinding::BindCaller() {
    if (kind_ == Kind::Headless) return kHeadlessBound;
    if (kind_ == Kind::Caller) return CheckCaller();
    HGLRC current = wglGetCurrentContext();
    // Returning before kind_ changes leaves the object unbound, so a later call can still bind it.
    if (current == nullptr) return kNoContext;
    kind_ = Kind::Caller;
    callerContext_ = current;
    return {};
}

std::string ContextBinding::BindAny() {
    if (kind_ == Kind::Caller) return CheckCaller();
    if (kind_ == Kind::Unbound) {
        callerContext_ = wglGetCurrentContext();
        kind_ = callerContext_ != nullptr ? Kind::Caller : Kind::Headless;
    }
    // A headless binding also ends here and stays headless, even if the caller has made a context
    // current since.
    return {};
}

std::string ContextBinding::CheckCaller() const {
    HGLRC current = wglGetCurrentContext();
    if (current == nullptr) return kNoContext;
    return current == callerContext_ ? std::string() : std::string(kOtherContext);
}

GlScope::GlScope(ContextBinding& binding, Need need) {
    // Read before binding, because a successful bind changes the kind.
    const bool firstUse = binding.kind() == ContextBinding::Kind::Unbound;
    error_ = need == Need::CallerTexture ? binding.BindCaller() : binding.BindAny();
    if (!ok()) return;
    if (binding.kind() == ContextBinding::Kind::Headless) {
        headless_.emplace();
        if (!headless_->ok()) {
            error_ = headless_->error();
            return;
        }
    }
    // The package's own GL calls go through the library's loader, loaded here for this context.
    if (firstUse && loadExtensionGroups() == 0) error_ = "the OpenGL context lacks framebuffer objects";
}

ReleaseScope::ReleaseScope(const ContextBinding& binding) {
    if (binding.kind() == ContextBinding::Kind::Headless) {
        headless_.emplace();
        if (headless_->ok()) return;
        headless_.reset();
    } else if (binding.kind() == ContextBinding::Kind::Caller && binding.CheckCaller().empty()) {
        return;
    }
    // Reached for an unbound object, a headless context that could not be entered, or a caller's
    // context that is not the current one.
    setAside_.emplace(CurrentContext::Take());
    setAside_->Release();
}

ReleaseScope::~ReleaseScope() {
    // When this is empty, a headless_ that was entered puts the caller's context back in its own
    // destructor.
    if (setAside_) setAside_->Restore();
}

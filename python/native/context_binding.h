// Which OpenGL context an object's GL names live in. The library keeps GL names (a framebuffer,
// the linked texture) from the first call on, so every later call must run in the same context:
// the caller's, when one was current at the first call, or else the package's headless context.
#pragma once

#include <optional>
#include <string>

#include "headless_context.h"
#include "platform/gl.h"

class ContextBinding {
public:
    enum class Kind { Unbound, Caller, Headless };

    Kind kind() const { return kind_; }
    bool usesCallerContext() const { return kind_ == Kind::Caller; }

    // For calls on the caller's own texture: its context must be current.
    std::string BindCaller();
    // For calls on the package's own texture: the caller's context when one is current, else headless.
    std::string BindAny();
    // The caller's context still the one of the first call.
    std::string CheckCaller() const;

private:
    Kind kind_ = Kind::Unbound;
    HGLRC callerContext_ = nullptr;
};

// Runs one call in the binding's context: enters the headless context when the binding is
// headless (putting the caller's back afterwards). ok() false with error() when the call must not run.
class GlScope {
public:
    enum class Need { CallerTexture, AnyContext };
    GlScope(ContextBinding& binding, Need need);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    std::optional<HeadlessScope> headless_;
    std::string error_;
};

// Releases an object's GL names in their own context: the headless one, or the caller's when it is
// current; when another context is current, nothing is current during the release, so the names of a
// context that is gone are never deleted in someone else's.
class ReleaseScope {
public:
    explicit ReleaseScope(const ContextBinding& binding);
    ~ReleaseScope();
    ReleaseScope(const ReleaseScope&) = delete;
    ReleaseScope& operator=(const ReleaseScope&) = delete;

private:
    std::optional<HeadlessScope> headless_;
    std::optional<CurrentContext> setAside_;
};

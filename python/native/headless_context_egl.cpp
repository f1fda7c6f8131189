// The package's headless context: the process's one EglHeadlessContext (egl/), made on first use
// and kept for the life of the process. The caller's context is taken whole (EGL or GLX), since
// the EGL scope of the plugin's elements puts back only an EGL context.
#include "headless_context.h"

#include <mutex>

#include "egl_headless_context.h"

namespace {

struct Headless {
    EglHeadlessContext context;
    std::string error;
};

// Never destroyed: programs often tear EGL down in their own exit handlers first.
Headless& TheHeadless() {
    static std::once_flag once;
    static Headless* headless = nullptr;
    std::call_once(once, [] {
        headless = new Headless;
        headless->context.Open(headless->error);
    });
    return *headless;
}

}  // namespace

HeadlessScope::HeadlessScope() : caller_(CurrentContext::Take()) {
    Headless& headless = TheHeadless();
    if (!headless.error.empty()) {
        error_ = "no headless OpenGL context: " + headless.error;
        return;
    }
    caller_.Release();
    if (!headless.context.MakeCurrent()) {
        error_ = EglFailure("making the headless OpenGL context current");
        caller_.Restore();
    }
}

HeadlessScope::~HeadlessScope() {
    if (!ok()) return;
    TheHeadless().context.ReleaseCurrent();
    caller_.Restore();
}

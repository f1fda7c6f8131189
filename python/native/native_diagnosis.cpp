/*
 * Gathers diagnostic text for Python: driver strings read inside a HeadlessScope, and lines or a
 * path passed on from other modules.
 */
#include "native_diagnosis.h"

#include <string>

#include "d3d/d3d_gl_device.h"
#include "headless_context.h"
#include "native_python.h"
#include "platform/gl.h"
#include "registry/registry_hive_file.h"
#include "wgl/wgl_dx_interop_memory_object.h"

namespace {

std::string GlString(GLenum name) {
    const GLubyte* text = glGetString(name);
    // glGetString gives null on an error, and a std::string must not be built from null.
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

boost::python::tuple HeadlessRenderer() {
    std::string vendor, renderer, version;
    CallLock unshared;  // the call only lets go of the interpreter
    RunReleased(unshared, [&]() -> Refusal {
        HeadlessScope scope;
        // The text becomes a Refusal with argument false, so RunReleased raises VeltoError and no
        // tuple is built.
        if (!scope.ok()) return scope.error();
        vendor = GlString(GL_VENDOR);
        renderer = GlString(GL_RENDERER);
        version = GlString(GL_VERSION);
        return {};
    });
    return boost::python::make_tuple(vendor, renderer, version);
}

boost::python::tuple StandInPaths() {
    return boost::python::make_tuple(d3d::LastTextureResidence(), wgl_dx_interop::LastInteropPath());
}

std::string HivePath() { return velto_registry::ResolveHivePath(); }

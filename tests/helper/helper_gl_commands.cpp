// GL commands of velto_test_helper: a headless context made current on the helper's thread, so
// that the shared textures it makes afterwards can live in the GL device's memory.
#include <memory>

#include "helper/helper_commands.h"
#include "support/gl_context.h"

namespace {
std::unique_ptr<EglPbufferContext> context;
}

VELTO_HELPER_COMMAND(gl_current, "usage: gl_current") {
    if (!arguments.empty()) return HelperUsage();
    if (!context) context.reset(new EglPbufferContext(16, 16));
    return context->ok() ? HelperOk() : HelperError(context->error());
}

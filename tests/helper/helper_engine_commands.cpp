// Engine commands of velto_test_helper: what a freshly built engine reads from the hive.
#include <string>

#include "helper/helper_commands.h"
#include "interop/velto_interop.h"

namespace {

std::string Flag(const char* name, bool value) { return std::string(name) + "=" + (value ? "1" : "0"); }

}  // namespace

VELTO_HELPER_COMMAND(engine_flags, "usage: engine_flags") {
    if (!arguments.empty()) return HelperUsage();
    veltoInterop engine;
    return HelperOk(Flag("dx9", engine.useDX9) + " " + Flag("cpu", engine.cpuMode) + " " +
                    Flag("memoryshare", engine.memoryShareMode) + " " + Flag("buffering", engine.bufferingMode) +
                    " maxsenders=" + std::to_string(engine.senderNames.MaxSenders));
}

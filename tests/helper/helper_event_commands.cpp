// Event commands of velto_test_helper: a named event opened or made in this process and signaled.
#include "helper/helper_commands.h"
#include "platform/win32.h"

namespace {
HANDLE event = nullptr;
}

VELTO_HELPER_COMMAND(create_event, "usage: create_event <name> <manual 0|1>") {
    if (arguments.size() != 2 || event != nullptr) return HelperUsage();
    event = CreateEventA(nullptr, arguments[1] == "1", FALSE, HelperBytes(arguments[0]).c_str());
    return event != nullptr ? HelperOk() : HelperLastError();
}

VELTO_HELPER_COMMAND(open_event, "usage: open_event <name>") {
    if (arguments.size() != 1 || event != nullptr) return HelperUsage();
    event = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, HelperBytes(arguments[0]).c_str());
    return event != nullptr ? HelperOk() : HelperLastError();
}

VELTO_HELPER_COMMAND(set_event, "usage: set_event") {
    if (!arguments.empty() || event == nullptr) return HelperUsage();
    return SetEvent(event) ? HelperOk() : HelperLastError();
}

// The checks of a sender's record against what backs it, and their one report.
#include "interop/sender_plausibility.h"

#include <cstdio>

#include "registry/report_once.h"

bool IsPlausibleSenderSize(DWORD width, DWORD height) {
    return width >= 1 && height >= 1 && width <= VELTO_MAX_SENDER_SIDE && height <= VELTO_MAX_SENDER_SIDE;
}

void ReportImplausibleSender(const char* senderName, DWORD width, DWORD height, const char* backing) {
    char line[512];
    std::snprintf(line, sizeof(line), "Receiver - sender %.255s says %lu x %lu, but %s: not received\n",
                  senderName != nullptr ? senderName : "", static_cast<unsigned long>(width),
                  static_cast<unsigned long>(height), backing);
    if (!FirstReportOf(line)) return;
    std::fputs(line, stdout);
    std::fflush(stdout);
}

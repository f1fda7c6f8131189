// The checks of a sender's record against what backs it, and their one report.
#include "interop/sender_plausibility.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

bool IsPlausibleSenderSize(DWORD width, DWORD height) {
    return width >= 1 && height >= 1 && width <= VELTO_MAX_SENDER_SIDE && height <= VELTO_MAX_SENDER_SIDE;
}

void ReportImplausibleSender(const char* senderName, DWORD width, DWORD height, const char* backing) {
    static std::mutex mutex;
    static auto* reported = new std::set<std::string>;  // never destroyed: receivers may report at exit
    char line[512];
    std::snprintf(line, sizeof(line), "Receiver - sender %.255s says %lu x %lu, but %s: not received\n",
                  senderName != nullptr ? senderName : "", static_cast<unsigned long>(width),
                  static_cast<unsigned long>(height), backing);
    std::lock_guard<std::mutex> guard(mutex);
    if (!reported->insert(line).second) return;
    std::fputs(line, stdout);
    std::fflush(stdout);
}

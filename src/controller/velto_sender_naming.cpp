// How the controller keeps sender names apart: removing dead names and choosing a free one.
#include <climits>
#include <cstdio>
#include <cstring>

#include "controller/sender_naming.h"
#include "controller/velto.h"

namespace {

template <class IsListed>
bool ChooseFreeName(IsListed isListed, const char* name, char (&candidate)[256]) {
    const size_t kLongestName = VELTO_LONGEST_SENDER_NAME;
    std::memset(candidate, 0, sizeof(candidate));
    if (name == nullptr) return false;
    const size_t length = strnlen(name, kLongestName + 1);
    if (length == 0 || length > kLongestName) return false;

    std::memcpy(candidate, name, length);
    // The list holds at most MaxSenders names, so a free suffix is found long before n runs out.
    for (int n = 1; isListed(candidate); ++n) {
        const int written = n == INT_MAX ? -1 : std::snprintf(candidate, sizeof(candidate), "%s_%d", name, n);
        if (written < 0 || static_cast<size_t>(written) > kLongestName) {
            std::memset(candidate, 0, sizeof(candidate));
            return false;
        }
    }
    return true;
}

}  // namespace

bool ChooseFreeSenderName(veltoSenderNames& names, const char* name, char (&candidate)[256]) {
    return ChooseFreeName([&](const char* candidate) { return names.IsNameListed(candidate); }, name, candidate);
}

bool ChooseFreeSenderName(const SenderNameSet& listed, const char* name, char (&candidate)[256]) {
    return ChooseFreeName([&](const char* candidate) { return listed.count(candidate) != 0; }, name, candidate);
}

bool Velto::PurgeDeadSenders(SenderNameSet& listed) { return interop.senderNames.UnlistDeadNames(listed); }

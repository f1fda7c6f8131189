// How the controller keeps sender names apart: removing dead names and choosing a free one.
#include <climits>
#include <cstdio>
#include <cstring>

#include "controller/sender_collision.h"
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
    return ChooseFreeName([&](const char* listedName) { return names.IsNameListed(listedName); }, name, candidate);
}

bool ChooseFreeSenderName(const SenderNameSet& listed, const char* name, char (&candidate)[256]) {
    return ChooseFreeName([&](const char* listedName) { return listed.count(listedName) != 0; }, name, candidate);
}

namespace {

// Each attempt that loses its name to another sender starting at once reads the list again; the
// list holds at most MaxSenders names, so this many attempts outlast any number of them.
const int kReserveAttempts = 64;

// After a refused reservation: whether another try may succeed. Not when the list is full (the
// list said so), or the name now reaches another sender's objects (said at the next choice).
bool WorthAnotherTry(veltoSenderNames& names, SenderNameSet& listed) {
    SenderNameSet again;
    if (!names.ReadNameList(again)) return true;  // the list stayed locked: try again
    listed.swap(again);
    return listed.size() < static_cast<size_t>(names.UsableSlots());
}

}  // namespace

bool ReserveFreeSenderName(veltoSenderNames& names, SenderNameSet listed, const char* name, char (&candidate)[256]) {
    for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
        if (!ChooseFreeSenderName(listed, name, candidate)) {
            std::printf("Velto::CreateSender - no free sender name for [%s] within %d bytes\n", name,
                        static_cast<int>(VELTO_LONGEST_SENDER_NAME));
            std::fflush(stdout);
            return false;
        }
        if (RefuseNameReachingAnotherSender(listed, candidate)) return false;
        if (names.PublishSender(candidate, 0, 0, nullptr, 0)) return true;
        // Lost to a sender that listed the name first, or the list was busy: choose again.
        if (!WorthAnotherTry(names, listed)) {
            std::memset(candidate, 0, sizeof(candidate));
            return false;
        }
    }
    std::printf("Velto::CreateSender - [%s] not published after %d attempts (the sender list stayed busy)\n", name,
                kReserveAttempts);
    std::fflush(stdout);
    std::memset(candidate, 0, sizeof(candidate));
    return false;
}

bool Velto::PurgeDeadSenders(SenderNameSet& listed) { return interop.senderNames.UnlistDeadNames(listed); }

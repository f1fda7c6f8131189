#include "registry/sender_objects.h"

namespace {

// A sender's description block, its mutex, its memory-share pixel block and that block's mutex,
// and the access mutex of its shared texture.
const char* const kOwnedObjectSuffixes[] = {"", "_mutex", "_map", "_map_mutex", "_VeltoAccessMutex"};

}  // namespace

bool SendersShareObjects(const std::string& first, const std::string& second) {
    if (first == second) return false;
    for (const char* firstSuffix : kOwnedObjectSuffixes)
        for (const char* secondSuffix : kOwnedObjectSuffixes)
            if (first + firstSuffix == second + secondSuffix) return true;
    return false;
}

bool FindSenderReachedBy(const SenderNameSet& listed, const std::string& name, std::string& other) {
    for (const std::string& sender : listed) {
        if (SendersShareObjects(name, sender)) {
            other = sender;
            return true;
        }
    }
    return false;
}

#include "registry/sender_objects.h"

#include <cstdlib>
#include <cstring>

#include "registry/sender_frames.h"

namespace {

// A sender's description block, its mutex, its memory-share pixel block and that block's mutex,
// the access mutex of its shared texture, and its frame block; its receivers' wake-up events
// follow (one per slot, numbered).
const char* const kOwnedObjectSuffixes[] = {
    "", "_mutex", "_map", "_map_mutex", "_VeltoAccessMutex", VELTO_FRAME_BLOCK_SUFFIX};

bool IsWakeSuffix(const std::string& suffix) {
    const size_t prefix = std::strlen(VELTO_FRAME_WAKE_SUFFIX);
    if (suffix.compare(0, prefix, VELTO_FRAME_WAKE_SUFFIX) != 0) return false;
    const std::string number = suffix.substr(prefix);
    if (number.empty() || number.size() > 2 || (number.size() == 2 && number[0] == '0')) return false;
    for (char digit : number)
        if (digit < '0' || digit > '9') return false;
    return std::atoi(number.c_str()) < VELTO_FRAME_SLOTS;
}

bool IsOwnedSuffix(const std::string& suffix) {
    for (const char* owned : kOwnedObjectSuffixes)
        if (suffix == owned) return true;
    return IsWakeSuffix(suffix);
}

}  // namespace

// shorter + one suffix == longer + another only when the shorter name begins the longer one and
// the rest of the longer name, followed by the other suffix, is an owned suffix too.
bool SendersShareObjects(const std::string& first, const std::string& second) {
    if (first == second) return false;
    const std::string& shorter = first.size() < second.size() ? first : second;
    const std::string& longer = first.size() < second.size() ? second : first;
    if (longer.compare(0, shorter.size(), shorter) != 0) return false;
    const std::string rest = longer.substr(shorter.size());
    for (const char* owned : kOwnedObjectSuffixes)
        if (IsOwnedSuffix(rest + owned)) return true;
    // The other suffix may also be a wake suffix; but no owned suffix ends in rest followed by one.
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

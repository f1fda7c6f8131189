// Sender-registry commands of velto_test_helper: one veltoSenderNames per helper process, as a
// sender or receiver program holds it, and a stress loop that registers, updates, reads and
// releases names at random. Names are given and answered as words; "hex:" words carry any byte.
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "helper/helper_commands.h"
#include "registry/velto_sender_names.h"

namespace {

veltoSenderNames& Registry() {
    static veltoSenderNames registry;
    return registry;
}

bool ParseDword(const std::string& word, DWORD* value) {
    uint64_t parsed;
    if (!HelperNumber(word, &parsed) || parsed > UINT32_MAX) return false;
    *value = static_cast<DWORD>(parsed);
    return true;
}

std::string Answer(bool succeeded) { return succeeded ? HelperOk() : HelperError("refused"); }

// Names as hex words, so any byte survives the line protocol.
std::string HexWords(const std::set<std::string>& names) {
    std::string words;
    for (const std::string& name : names) words += (words.empty() ? "" : " ") + HelperHex(name.data(), name.size());
    return words;
}

// The records of the stress loop are self-checking: every field follows from the width, and the
// host path is either all zero (as published) or all one byte (as stored), so a copy that mixed
// two writes shows.
const DWORD kHeightMask = 0x5A5A5A5Au;
DWORD FormatOf(DWORD width) { return width * 3u + 1u; }
char PathByteOf(DWORD width) { return static_cast<char>('A' + width % 26); }

SenderInfo StressRecord(DWORD width) {
    SenderInfo record;
    std::memset(&record, 0, sizeof(record));
    record.width = width;
    record.height = width ^ kHeightMask;
    record.format = FormatOf(width);
    std::memset(record.hostPath, PathByteOf(width), sizeof(record.hostPath) - 1);
    return record;
}

bool IsAllZero(const SenderInfo& record) {
    const char* bytes = reinterpret_cast<const char*>(&record);
    for (size_t i = 0; i < sizeof(record); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// A block that was created a moment ago and not written yet reads as zeros: whole, not torn.
bool IsWholeRecord(const SenderInfo& record) {
    if (IsAllZero(record)) return true;
    if (record.height != (record.width ^ kHeightMask) || record.format != FormatOf(record.width)) return false;
    if (record.reserved0 != 0 || record.reserved1 != 0 || record.hostPath[255] != 0) return false;
    const char first = record.hostPath[0];
    if (first != 0 && first != PathByteOf(record.width)) return false;
    for (size_t i = 1; i < sizeof(record.hostPath) - 1; ++i)
        if (record.hostPath[i] != first) return false;
    return true;
}

}  // namespace

VELTO_HELPER_COMMAND(registry_max_senders, "usage: registry_max_senders <count>") {
    uint64_t count;
    if (arguments.size() != 1 || !HelperNumber(arguments[0], &count)) return HelperUsage();
    Registry().SetMaxSenders(static_cast<long long>(count));
    return HelperOk(std::to_string(Registry().MaxSenders));
}

VELTO_HELPER_COMMAND(registry_publish, "usage: registry_publish <name> <width> <height> <handle> <format>") {
    DWORD width, height, handle, format;
    if (arguments.size() != 5 || !ParseDword(arguments[1], &width) || !ParseDword(arguments[2], &height) ||
        !ParseDword(arguments[3], &handle) || !ParseDword(arguments[4], &format))
        return HelperUsage();
    return Answer(
        Registry().PublishSender(HelperBytes(arguments[0]).c_str(), width, height, WidenShareHandle(handle), format));
}

VELTO_HELPER_COMMAND(registry_list, "usage: registry_list <name>") {
    if (arguments.size() != 1) return HelperUsage();
    return Answer(Registry().ListSenderName(HelperBytes(arguments[0]).c_str()));
}

VELTO_HELPER_COMMAND(registry_unlist, "usage: registry_unlist <name>") {
    if (arguments.size() != 1) return HelperUsage();
    return Answer(Registry().UnlistSenderName(HelperBytes(arguments[0]).c_str()));
}

VELTO_HELPER_COMMAND(registry_choose_active, "usage: registry_choose_active <name>") {
    if (arguments.size() != 1) return HelperUsage();
    return Answer(Registry().ChooseActiveSender(HelperBytes(arguments[0]).c_str()));
}

VELTO_HELPER_COMMAND(registry_names, "usage: registry_names") {
    if (!arguments.empty()) return HelperUsage();
    SenderNameSet names;
    if (!Registry().ReadNameList(names)) return HelperError("refused");
    return HelperOk(HexWords(names));
}

VELTO_HELPER_COMMAND(registry_active, "usage: registry_active") {
    if (!arguments.empty()) return HelperUsage();
    char active[256];
    if (!Registry().ReadActiveName(active)) return HelperError("refused");
    return HelperOk(HelperHex(active, std::strlen(active)));
}

// Answers "ok <width> <height> <share handle as 16 hex digits> <format>".
VELTO_HELPER_COMMAND(registry_query, "usage: registry_query <name>") {
    if (arguments.size() != 1) return HelperUsage();
    DWORD width = 0, height = 0, format = 0;
    HANDLE handle = nullptr;
    if (!Registry().QuerySenderInfo(HelperBytes(arguments[0]).c_str(), width, height, handle, format))
        return HelperError("refused");
    const uint64_t wide = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    unsigned char bigEndian[8];
    for (int i = 0; i < 8; ++i) bigEndian[i] = static_cast<unsigned char>(wide >> (56 - 8 * i));
    return HelperOk(std::to_string(width) + " " + std::to_string(height) + " " + HelperHex(bigEndian, 8) + " " +
                    std::to_string(format));
}

// Runs for <milliseconds>: registers names of the pool (holding at most <hold> at once), rewrites
// their records, reads the records of listed names and releases names, all at random from <seed>.
// Answers "ok <torn records read> <registrations> <refused registrations> <names held at the
// end, hex>"; the held names stay registered.
VELTO_HELPER_COMMAND(registry_stress, "usage: registry_stress <milliseconds> <seed> <hold> <name>...") {
    uint64_t milliseconds, seed, hold;
    if (arguments.size() < 4 || !HelperNumber(arguments[0], &milliseconds) || !HelperNumber(arguments[1], &seed) ||
        !HelperNumber(arguments[2], &hold))
        return HelperUsage();
    std::vector<std::string> pool;
    for (size_t i = 3; i < arguments.size(); ++i) pool.push_back(HelperBytes(arguments[i]));

    veltoSenderNames& registry = Registry();
    std::mt19937_64 random(seed);
    std::set<std::string> held;
    uint64_t torn = 0, registrations = 0, refusals = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        const std::string& name = pool[random() % pool.size()];
        const DWORD width = static_cast<DWORD>(random() % 100000 + 1);
        switch (random() % 4) {
        case 0:  // register or release
            if (held.count(name) != 0) {
                registry.UnlistSenderName(name.c_str());
                held.erase(name);
            } else if (held.size() < hold) {
                if (registry.PublishSender(name.c_str(), width, width ^ kHeightMask, nullptr, FormatOf(width))) {
                    held.insert(name);
                    ++registrations;
                } else {
                    ++refusals;
                }
            }
            break;
        case 1:  // rewrite a held record whole
            if (held.count(name) != 0) registry.StoreSenderInfo(name.c_str(), StressRecord(width));
            break;
        default: {  // read what is listed, as receivers do
            SenderNameSet listed;
            registry.ReadNameList(listed);
            for (const std::string& other : listed) {
                SenderInfo record;
                if (registry.FetchSenderInfo(other.c_str(), record) && !IsWholeRecord(record)) ++torn;
            }
        }
        }
    }
    return HelperOk(std::to_string(torn) + " " + std::to_string(registrations) + " " + std::to_string(refusals) +
                    (held.empty() ? "" : " ") + HexWords(held));
}

// The machine-wide list of sender names in the "VeltoSenderNames" block.
#include "registry/velto_sender_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "registry/block_lock.h"
#include "registry/report_once.h"
#include "registry/sender_name_rules.h"

namespace {

bool IsSupportedSlotCount(long long slots) {
    return slots >= 1 && slots <= static_cast<long long>(0xFFFFFFFFull / VELTO_NAME_SLOT_BYTES);
}

}  // namespace

veltoSenderNames::veltoSenderNames()
    : senderInfoBlocks(new std::unordered_map<std::string, std::unique_ptr<VeltoSharedMemory>>()) {}

veltoSenderNames::~veltoSenderNames() {
    senderInfoBlocks.reset();  // closes every description block of this process's senders
    activeNameBlock.Close();
    senderNamesBlock.Close();
}

void veltoSenderNames::SetMaxSenders(long long configured) {
    if (IsSupportedSlotCount(configured)) {
        MaxSenders = static_cast<int>(configured);
        return;
    }
    std::printf("veltoSenderNames - MaxSenders %lld is out of range, using %d\n", configured,
                VELTO_DEFAULT_MAX_SENDERS);
    std::fflush(stdout);
    MaxSenders = VELTO_DEFAULT_MAX_SENDERS;
}

int veltoSenderNames::UsableSlots() const {
    const long long configured = IsSupportedSlotCount(MaxSenders) ? MaxSenders : VELTO_DEFAULT_MAX_SENDERS;
    const long long mapped = static_cast<long long>(senderNamesBlock.ViewSize() / VELTO_NAME_SLOT_BYTES);
    return static_cast<int>(std::min(configured, mapped));
}

bool veltoSenderNames::CreateSenderSet() {
    const int slots = IsSupportedSlotCount(MaxSenders) ? MaxSenders : VELTO_DEFAULT_MAX_SENDERS;
    const DWORD bytes = static_cast<DWORD>(slots) * VELTO_NAME_SLOT_BYTES;
    if (senderNamesBlock.Create(VELTO_SENDER_NAMES_BLOCK, bytes) != VELTO_CREATE_FAILED) return true;
    std::printf("veltoSenderNames::CreateSenderSet()\n    VELTO_CREATE_FAILED\n");
    std::fflush(stdout);
    return false;
}

void veltoSenderNames::ParseNameSlots(const char* bytes, SenderNameSet& set, int count) {
    set.clear();
    for (int slot = 0; slot < count; ++slot) {
        const char* name = bytes + static_cast<size_t>(slot) * VELTO_NAME_SLOT_BYTES;
        if (name[0] == '\0') break;
        // A slot without a zero byte comes from a foreign writer: cut it, never read the next slot.
        set.insert(std::string(name, strnlen(name, VELTO_MAX_NAME_LENGTH)));
    }
}

void veltoSenderNames::FillNameSlots(const SenderNameSet& set, char* bytes, int count) {
    int written = 0;
    for (const std::string& name : set) {
        if (written >= count) break;
        char* slot = bytes + static_cast<size_t>(written) * VELTO_NAME_SLOT_BYTES;
        const size_t length = std::min<size_t>(name.size(), VELTO_MAX_NAME_LENGTH);
        std::memcpy(slot, name.data(), length);
        slot[length] = '\0';
        ++written;
    }
    if (written < count) bytes[static_cast<size_t>(written) * VELTO_NAME_SLOT_BYTES] = '\0';
}

bool veltoSenderNames::ListSenderName(const char* name) {
    if (!IsUsableSenderName(name)) return false;
    if (!CreateSenderSet()) return false;
    BlockLock lock(senderNamesBlock);
    if (!lock) return false;

    const int slots = UsableSlots();
    SenderNameSet names;
    ParseNameSlots(lock.bytes(), names, slots);
    const bool listed = names.count(name) != 0;
    const bool full = names.size() >= static_cast<size_t>(slots);
    if (listed || full) {
        // Only dead senders may make room or give up their name.
        PruneNameList();
        ParseNameSlots(lock.bytes(), names, slots);
        if (names.count(name) != 0) return false;
        if (names.size() >= static_cast<size_t>(slots)) {
            // Storing one more name would push the last listed sender, live, out of the list.
            std::printf("veltoSenderNames::ListSenderName - the list of %d senders is full, %s is not listed\n", slots,
                        name);
            std::fflush(stdout);
            return false;
        }
    }

    names.insert(name);
    FillNameSlots(names, lock.bytes(), slots);
    activeNameBlock.Create(VELTO_ACTIVE_NAME_BLOCK, VELTO_ACTIVE_NAME_BYTES);
    ChooseActiveSender(name);
    return true;
}

bool veltoSenderNames::UnlistSenderName(const char* name) {
    if (name == nullptr) return false;
    const bool setOpen = CreateSenderSet();
    BlockLock lock(senderNamesBlock);
    // The own description block goes in every case, even when the list cannot be reached: a
    // released sender must not stay alive to other processes. Under the lock when there is one,
    // so no other process can prune and re-register the name before it leaves the list.
    senderInfoBlocks->erase(name);
    if (!setOpen || !lock || FittingNameLength(name) == 0) return false;

    const int slots = UsableSlots();
    SenderNameSet names;
    ParseNameSlots(lock.bytes(), names, slots);
    if (names.erase(name) == 0) return false;
    FillNameSlots(names, lock.bytes(), slots);

    if (!names.empty()) {
        char active[VELTO_ACTIVE_NAME_BYTES];
        const bool releasedWasActive = ReadActiveName(active) && std::strcmp(active, name) == 0;
        if (releasedWasActive || names.size() == 1) WriteActiveName(names.begin()->c_str());
    }
    return true;
}

bool veltoSenderNames::IsNameListed(const char* name) {
    bool listed = false;
    return LookUpName(name, listed) && listed;
}

bool veltoSenderNames::LookUpName(const char* name, bool& listed) {
    listed = false;
    const size_t length = FittingNameLength(name);
    if (length == 0) return true;
    if (!CreateSenderSet()) return false;
    BlockLock lock(senderNamesBlock);
    if (!lock) return false;
    // Searched where it lies: a receiver asks every frame, and a copy of the list would allocate.
    const int slots = UsableSlots();
    for (int slot = 0; slot < slots && !listed; ++slot) {
        const char* listedName = lock.bytes() + static_cast<size_t>(slot) * VELTO_NAME_SLOT_BYTES;
        if (listedName[0] == '\0') break;
        // Cut as the list is read everywhere: a slot without a zero byte ends at the longest name.
        listed = strnlen(listedName, VELTO_MAX_NAME_LENGTH) == length && std::memcmp(listedName, name, length) == 0;
    }
    return true;
}

bool veltoSenderNames::ReadNameList(SenderNameSet& set) {
    if (!CreateSenderSet()) return false;
    BlockLock lock(senderNamesBlock);
    if (!lock) return false;
    if (lock.bytes()[0] != '\0') ParseNameSlots(lock.bytes(), set, UsableSlots());
    return true;
}

namespace {

// A sender whose block could not be looked at may well be alive: say once per cause why it was
// kept, since the caller's own failures that follow would not.
void ReportUnknownSender(const char* name, DWORD error) {
    if (!FirstReportOf("unknown sender " + std::to_string(error))) return;
    std::printf("veltoSenderNames - cannot tell whether sender %s is alive (error %lu, %s), it stays listed\n", name,
                static_cast<unsigned long>(error), SystemErrorText(error));
    std::fflush(stdout);
}

}  // namespace

bool veltoSenderNames::SenderBlockExists(const char* name) {
    if (FittingNameLength(name) == 0) return false;
    // Only a block that is certainly gone is a dead sender's: any other failure to open it (no
    // handles or memory left, no access) proves nothing about its owner.
    SetLastError(ERROR_SUCCESS);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (mapping != nullptr) {
        CloseHandle(mapping);
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return false;
    // ERROR_INVALID_HANDLE: an object of another kind holds the name, which is no sign of death either.
    if (error != ERROR_INVALID_HANDLE) ReportUnknownSender(name, error);
    return true;
}

void veltoSenderNames::PruneNameList() {
    if (!CreateSenderSet()) return;
    BlockLock lock(senderNamesBlock);
    if (!lock) return;

    const int slots = UsableSlots();
    SenderNameSet names;
    ParseNameSlots(lock.bytes(), names, slots);
    bool removed = false;
    for (auto it = names.begin(); it != names.end();) {
        if (senderInfoBlocks->count(*it) != 0 || SenderBlockExists(it->c_str())) {
            ++it;
        } else {
            it = names.erase(it);
            removed = true;
        }
    }
    if (removed) FillNameSlots(names, lock.bytes(), slots);
}

bool veltoSenderNames::UnlistDeadNames(SenderNameSet& listed) {
    listed.clear();
    // Probed outside the list's lock: every other sender's create and every receiver wait for
    // that lock, and a probe opens a block. Only a name that looks dead takes the lock.
    if (!ReadNameList(listed)) return false;
    for (auto name = listed.begin(); name != listed.end();) {
        if (senderInfoBlocks->count(*name) == 0 && !SenderBlockExists(name->c_str()) && UnlistIfDead(*name))
            name = listed.erase(name);
        else
            ++name;
    }
    return true;
}

bool veltoSenderNames::UnlistIfDead(const std::string& name) {
    if (!CreateSenderSet()) return false;
    // Tested again under the lock and released in the same hold, so a name that was registered
    // again by a live sender since the probe is never taken from that sender.
    BlockLock lock(senderNamesBlock);
    if (!lock || SenderBlockExists(name.c_str())) return false;
    return UnlistSenderName(name.c_str());
}

/*
 * Lists the live senders and gets or sets the active one, keeping no state between calls. Each of
 * these operations builds its own names object and sizes its slots before it touches the list.
 */
#include "controller/velto_sender_list.h"

#include <cstring>

#include "directx/velto_directx.h"
#include "registry/sender_name_rules.h"

void ConfigureSenderSlots(veltoSenderNames& names) {
    veltoDirectX directX;
    DWORD maxSenders = 0;
    // When the setting cannot be read, names keeps the slot count it already had.
    if (directX.ReadRegistryDword("MaxSenders", maxSenders)) names.SetMaxSenders(maxSenders);
}

bool ReadLiveSenders(std::vector<LiveSender>& senders) {
    senders.clear();
    veltoSenderNames names;
    ConfigureSenderSlots(names);
    SenderNameSet listed;
    if (!names.ReadNameList(listed)) return false;
    for (const std::string& name : listed) {
        LiveSender sender = {name, {}};
        if (!names.FetchSenderInfo(name.c_str(), sender.record)) continue;  // listed, but its sender ended
        // A path that fills the whole array loses its last character, so reading it as text stops
        // inside the array.
        sender.record.hostPath[sizeof(sender.record.hostPath) - 1] = '\0';
        senders.push_back(sender);
    }
    return true;
}

std::string ReadActiveSenderName() {
    veltoSenderNames names;
    ConfigureSenderSlots(names);
    char active[VELTO_NAME_SLOT_BYTES] = {};
    if (!names.QueryActiveSender(active)) return {};
    return std::string(active, strnlen(active, sizeof(active) - 1));
}

bool ActivateLiveSender(const std::string& name) {
    // The calls below take a C string, so a name of "cam", a zero byte and "2" would otherwise
    // activate the sender "cam".
    if (!FitsNameBuffer(name.c_str()) || name.find('\0') != std::string::npos) return false;
    veltoSenderNames names;
    ConfigureSenderSlots(names);
    SenderInfo record = {};
    // A listed name whose record no longer reads is a sender that ended.
    return names.FetchSenderInfo(name.c_str(), record) && names.ChooseActiveSender(name.c_str());
}

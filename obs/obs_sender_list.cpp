#include "obs_sender_list.h"

// The library's headers first: they settle the calling-convention macros GL's headers share.
#include "directx/velto_directx.h"
#include "registry/sender_name_rules.h"
#include "registry/velto_sender_names.h"

#include <cstring>

LiveSenders ReadLiveSenders() {
    veltoSenderNames names;
    // The slot count is a setting of its own; read as every sender and receiver reads it.
    veltoDirectX directX;
    DWORD maxSenders = 0;
    if (directX.ReadRegistryDword("MaxSenders", maxSenders)) names.SetMaxSenders(maxSenders);

    LiveSenders live;
    SenderNameSet listed;
    if (!names.ReadNameList(listed)) return live;
    for (const std::string& name : listed) {
        SenderInfo record = {};
        if (names.FetchSenderInfo(name.c_str(), record)) live.names.push_back(name);  // else listed but gone
    }
    char active[VELTO_NAME_SLOT_BYTES] = {};
    if (names.QueryActiveSender(active)) live.active.assign(active, strnlen(active, sizeof(active) - 1));
    return live;
}

// The machine's sender list as the programs beside the module read it (the companion package, the
// GStreamer plugin, the OBS plugin): the same list, slot count and records a receiver sees.
#pragma once

#include <string>
#include <vector>

#include "registry/sender_info.h"
#include "registry/velto_sender_names.h"

struct LiveSender {
    std::string name;
    SenderInfo record;  // hostPath ends in a zero byte
};

// Sizes the list's slots from the "MaxSenders" setting, as every engine does.
void ConfigureSenderSlots(veltoSenderNames& names);

// Every listed sender whose record reads, by name; a listed name whose sender ended is left out.
// False when the list cannot be read (no objects folder yet, or a refused one): senders is empty.
bool ReadLiveSenders(std::vector<LiveSender>& senders);

// The active sender's name, "" when none is set.
std::string ReadActiveSenderName();

// Makes a listed sender whose record reads the active one; false when no live sender has the name.
bool ActivateLiveSender(const std::string& name);

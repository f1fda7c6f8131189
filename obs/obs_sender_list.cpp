#include "obs_sender_list.h"

// The library's headers first: they settle the calling-convention macros GL's headers share.
#include "controller/velto_sender_list.h"

LiveSenders ReadSourceSenderList() {
    LiveSenders live;
    std::vector<LiveSender> senders;
    if (!ReadLiveSenders(senders)) return live;
    for (const LiveSender& sender : senders) live.names.push_back(sender.name);
    live.active = ReadActiveSenderName();
    return live;
}

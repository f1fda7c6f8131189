// The senders live on this machine right now, as the source's list offers them.
#pragma once

#include <string>
#include <vector>

struct LiveSenders {
    std::vector<std::string> names;  // in the list's order, each with a readable record
    std::string active;              // empty when no sender is active

    bool operator==(const LiveSenders& other) const { return names == other.names && active == other.active; }
    bool operator!=(const LiveSenders& other) const { return !(*this == other); }
};

// Empty when the list cannot be read (no sender has ever run under this user, say).
LiveSenders ReadSourceSenderList();

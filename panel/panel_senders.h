// The running senders as the panel shows them, read from the machine-wide sender registry.
#pragma once

#include <string>
#include <vector>

class veltoSenderNames;

struct LiveSender {
    std::string name;
    unsigned int width = 0;
    unsigned int height = 0;
    bool active = false;  // the sender a receiver takes when it names none
};

// The listed senders whose description can be read, in the list's order.
std::vector<LiveSender> ListLiveSenders(veltoSenderNames& names);

// "1920 x 1080"
std::string SenderSizeText(const LiveSender& sender);

// Applies the "MaxSenders" setting that every process on the machine shares.
void ConfigureSenderList(veltoSenderNames& names);

// What the user (or the script) decided.
struct PanelOutcome {
    bool chosen = false;
    std::string name;
};

// Sender names are arbitrary bytes: control characters are shown as '?'.
std::string PrintableName(const std::string& name);

// The command line of VeltoPanel.
#pragma once

#include <cstdio>
#include <string>

enum class PanelAction {
    Interactive,  // show the window, or the numbered list without a display
    Select,       // choose options.selectName without asking
    Cancel,       // end as cancelled without asking
};

struct PanelOptions {
    PanelAction action = PanelAction::Interactive;
    std::string selectName;
    bool answerFile = false;  // answer through veltopanel.txt instead of the registry value
    std::string answerDir;    // the caller's executable folder; else taken from the parent process
    bool terminal = false;    // the numbered list even when a display exists
    std::string linePath;     // FIFO or "-": a line there triggers the scripted action or answers
    long timeoutMs = 0;       // give up as cancelled after this long; 0: no limit
    long holdMs = 0;          // keep running this long after the choice
    bool registerInstall = false;
    bool help = false;
    std::string prompt;  // the words that are not options, shown above the list
};

// Exit codes: the caller reads only 0 (a sender was chosen) against anything else.
enum PanelExitCode {
    kPanelChosen = 0,
    kPanelCancelled = 1,
    kPanelUsage = 2,
    kPanelBusy = 3,
    kPanelAnswerFailed = 4,
};

// Without a limit of its own, a panel waiting for a scripted line gives up after this long.
const long kDefaultLineTimeoutMs = 60000;

bool ParsePanelOptions(int argc, char** argv, PanelOptions& options, std::string& error);
void PrintPanelUsage(FILE* out);

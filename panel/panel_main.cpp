// VeltoPanel: lets the user choose the sender that a receiver takes. The library that started it
// watches the named mutex "VeltoPanel", raises the window of that title, and reads the exit code
// and the answer once the mutex is gone.
#include <time.h>

#include <cstdio>
#include <string>

#include "panel_answer.h"
#include "panel_line_source.h"
#include "panel_options.h"
#include "panel_senders.h"
#include "panel_terminal.h"
#include "panel_window.h"
#include "registry/velto_sender_names.h"

namespace {

void SleepMs(long ms) {
    timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

// Scripted runs may wait for a line first, so that a test decides when the answer is given.
PanelOutcome RunScripted(const PanelOptions& options, LineSource& line) {
    PanelOutcome outcome;
    if (line.IsOpen()) {
        std::string ignored;
        long limit = options.timeoutMs > 0 ? options.timeoutMs : kDefaultLineTimeoutMs;
        if (line.WaitLine(ignored, limit) != LineSource::Result::Line) {
            fprintf(stderr, "VeltoPanel: no line arrived; cancelled\n");
            return outcome;
        }
    }
    if (options.action == PanelAction::Select) {
        outcome.chosen = true;
        outcome.name = options.selectName;
    }
    return outcome;
}

PanelOutcome RunChoice(const PanelOptions& options, veltoSenderNames& names, LineSource& line) {
    if (options.action != PanelAction::Interactive) return RunScripted(options, line);
    SenderLister list = [&names]() { return ListLiveSenders(names); };
    PanelOutcome outcome;
    if (!options.terminal && RunPanelWindow(options, list, line, outcome)) return outcome;
    return RunPanelTerminal(options, list, line);
}

}  // namespace

int main(int argc, char** argv) {
    PanelOptions options;
    std::string error;
    if (!ParsePanelOptions(argc, argv, options, error)) {
        fprintf(stderr, "VeltoPanel: %s (--help lists the options)\n", error.c_str());
        return kPanelUsage;
    }
    if (options.help) {
        PrintPanelUsage(stdout);
        return kPanelChosen;
    }
    if (options.registerInstall) return RegisterInstallPath();

    LineSource line;
    if (!options.linePath.empty() && !line.Open(options.linePath, error)) {
        fprintf(stderr, "VeltoPanel: %s\n", error.c_str());
        return kPanelUsage;
    }

    // Held until the process ends: the library takes the exit code as soon as the mutex is gone.
    HANDLE running = CreateMutexA(nullptr, FALSE, "VeltoPanel");
    if (running == nullptr) {
        fprintf(stderr, "VeltoPanel: cannot create the mutex \"VeltoPanel\" (error %u)\n",
                static_cast<unsigned>(GetLastError()));
        return kPanelBusy;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(running);
        fprintf(stderr, "VeltoPanel: another VeltoPanel is running\n");
        return kPanelBusy;
    }

    int exitCode = kPanelCancelled;
    {
        veltoSenderNames names;
        ConfigureSenderList(names);
        PanelOutcome outcome = RunChoice(options, names, line);
        if (outcome.chosen) exitCode = DeliverChoice(options, names, outcome.name);
    }
    if (options.holdMs > 0) SleepMs(options.holdMs);
    return exitCode;
}

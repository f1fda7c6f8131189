/*
 * Runs the panel as a text dialogue: it prints the senders once, then repeats the question until a
 * valid choice, a cancel, the end of the terminal input or the deadline. WaitForInput watches the
 * terminal and the scripted answers together and tells RunPanelTerminal which one gave the line,
 * because a terminal line is a list number while a scripted line is a sender name.
 */
#include "panel_terminal.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>

#include "panel_line_source.h"

namespace {

void PrintSenders(const PanelOptions& options, const std::vector<LiveSender>& senders) {
    if (!options.prompt.empty()) printf("%s\n", PrintableName(options.prompt).c_str());
    printf("Senders:\n");
    for (size_t i = 0; i < senders.size(); ++i)
        printf("%3zu  %s  (%s)\n", i + 1, PrintableName(senders[i].name).c_str(), SenderSizeText(senders[i]).c_str());
}

// A number of the list; 0 when the text is none.
size_t ListNumber(const std::string& text, size_t count) {
    // Nine digits stay below the limit of a 32-bit unsigned long, so strtoul cannot overflow. With
    // three senders, "2" and "02" give 2, while "0", "4" and "-1" give 0.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    size_t number = strtoul(text.c_str(), nullptr, 10);
    return number <= count ? number : 0;
}

enum class Input { Terminal, Answers, None };

// Waits for a line from either source until the deadline (< 0: none).
Input WaitForInput(LineSource& terminal, LineSource& answers, long deadline, std::string& line) {
    for (;;) {
        // Lines already buffered are taken before polling, since poll reports only bytes still in
        // the descriptor. Scripted answers come first when both sources have a line.
        if (answers.TakeBufferedLine(line)) return Input::Answers;
        if (terminal.TakeBufferedLine(line)) return Input::Terminal;
        // poll skips an entry whose descriptor is -1, so closed answers need no separate case.
        pollfd watch[2] = {{terminal.fd(), POLLIN, 0}, {answers.IsOpen() ? answers.fd() : -1, POLLIN, 0}};
        // Worked out anew in each round, so wake-ups that bring no complete line do not extend the
        // wait.
        long left = deadline < 0 ? -1 : deadline - MonotonicMs();
        if (deadline >= 0 && left <= 0) return Input::None;
        int ready = poll(watch, 2, static_cast<int>(left));
        // A timeout or an interrupted poll goes round again; the deadline check above ends the
        // wait.
        if (ready <= 0) continue;
        if (watch[1].revents != 0) {
            LineSource::Result result = answers.ReadAvailable(line);
            if (result == LineSource::Result::Line) return Input::Answers;
        }
        if (watch[0].revents != 0) {
            LineSource::Result result = terminal.ReadAvailable(line);
            if (result == LineSource::Result::Line) return Input::Terminal;
            // The end of the terminal input counts as no answer, which the caller treats as a
            // cancel.
            if (result == LineSource::Result::Closed) return Input::None;
        }
    }
}

}  // namespace

bool AnswerFromLine(const std::string& line, const std::vector<LiveSender>& shown, PanelOutcome& outcome) {
    if (line.empty()) {
        outcome = PanelOutcome();
        return true;
    }
    for (const LiveSender& sender : shown) {
        // Compares the raw name, not the printable form, in which different names can look alike.
        if (sender.name == line) {
            outcome.chosen = true;
            outcome.name = line;
            return true;
        }
    }
    fprintf(stderr, "VeltoPanel: no running sender is named %s\n", PrintableName(line).c_str());
    return false;
}

PanelOutcome RunPanelTerminal(const PanelOptions& options, const SenderLister& list, LineSource& answers) {
    PanelOutcome outcome;
    std::vector<LiveSender> senders = list();
    if (senders.empty()) {
        printf("No senders are running.\n");
        fflush(stdout);
        return outcome;
    }
    PrintSenders(options, senders);
    LineSource terminal;
    std::string unused;
    terminal.Open("-", unused);
    // One deadline covers the whole dialogue; a wrong number does not restart it.
    long deadline = options.timeoutMs > 0 ? MonotonicMs() + options.timeoutMs : -1;
    for (;;) {
        printf("Number of the sender (an empty line cancels): ");
        fflush(stdout);
        std::string line;
        Input input = WaitForInput(terminal, answers, deadline, line);
        if (input == Input::None) break;
        if (input == Input::Answers) {
            if (AnswerFromLine(line, senders, outcome)) break;
            continue;
        }
        if (line.empty()) break;
        size_t number = ListNumber(line, senders.size());
        if (number != 0) {
            outcome.chosen = true;
            // The list is not read again after printing, so the number still means the row the
            // user saw: 2 picks senders[1].
            outcome.name = senders[number - 1].name;
            break;
        }
        printf("    no sender is numbered %s\n", PrintableName(line).c_str());
    }
    printf("\n");
    fflush(stdout);
    return outcome;
}

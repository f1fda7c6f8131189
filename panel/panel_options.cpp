/*
 * Turns the command line into a PanelOptions record, reading argv from left to right, and prints
 * the usage text. Words that are not options are joined into the prompt; an option that needs a
 * value takes the next argument, whatever it looks like. The first bad option or value stops the
 * parse with a message in error, and fields set before that point keep their new values. Callers
 * therefore use options only after a true result.
 */
#include "panel_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const size_t kMaxNameBytes = 255;
// One day, 86,400,000 ms. This fits a 32-bit long and also the guint that the window's timer
// takes.
const long kMaxMilliseconds = 24L * 3600 * 1000;

// Leaves value untouched on failure, so the default in PanelOptions survives. Zero is accepted,
// and for the timeout it means no limit.
bool ParseMilliseconds(const char* text, long& value) {
    if (text == nullptr || *text == 0) return false;
    // strtol reports overflow only through errno and never clears it, so a stale error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long parsed = strtol(text, &end, 10);
    // The end pointer must have reached the terminator: "250ms" stops at 'm' and is refused, and
    // so is "abc", where nothing was converted.
    if (errno != 0 || *end != 0 || parsed < 0 || parsed > kMaxMilliseconds) return false;
    value = parsed;
    return true;
}

// Takes the value of an option that needs one; false when the command line ends first.
bool TakeValue(int argc, char** argv, int& i, const char*& value) {
    // With argc 3 and i at 2 no argument is left, so i stays put. Otherwise i moves onto the
    // value, and the caller's loop then steps past it.
    if (i + 1 >= argc) return false;
    value = argv[++i];
    return true;
}

// Returns false so that a parse branch can set the message and leave in one statement.
bool Fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

void AppendPromptWord(std::string& prompt, const char* word) {
    if (!prompt.empty()) prompt += ' ';
    prompt += word;
}

}  // namespace

bool ParsePanelOptions(int argc, char** argv, PanelOptions& options, std::string& error) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const char* value = nullptr;
        // After a bare "--" even words with leading dashes go to the prompt. A single "-" is also
        // a prompt word here, since two dashes mark an option.
        if (optionsEnded || strncmp(argument, "--", 2) != 0) {
            AppendPromptWord(options.prompt, argument);
        } else if (strcmp(argument, "--") == 0) {
            optionsEnded = true;
        } else if (strcmp(argument, "--select") == 0) {
            if (!TakeValue(argc, argv, i, value)) return Fail(error, "--select needs a sender name");
            size_t length = strlen(value);
            if (length == 0 || length > kMaxNameBytes) return Fail(error, "a sender name has 1 to 255 bytes");
            // Select and Cancel share one field, so the later option on the command line wins.
            options.action = PanelAction::Select;
            options.selectName = value;
        } else if (strcmp(argument, "--cancel") == 0) {
            options.action = PanelAction::Cancel;
        } else if (strcmp(argument, "--answer-file") == 0) {
            options.answerFile = true;
        } else if (strcmp(argument, "--answer-dir") == 0) {
            if (!TakeValue(argc, argv, i, value) || *value == 0) return Fail(error, "--answer-dir needs a folder");
            // Naming a folder implies the file answer, so --answer-file need not be given too.
            options.answerFile = true;
            options.answerDir = value;
        } else if (strcmp(argument, "--terminal") == 0) {
            options.terminal = true;
        } else if (strcmp(argument, "--wait-for-line") == 0) {
            if (!TakeValue(argc, argv, i, value) || *value == 0)
                return Fail(error, "--wait-for-line needs a FIFO path or -");
            options.linePath = value;
        } else if (strcmp(argument, "--timeout-ms") == 0) {
            if (!TakeValue(argc, argv, i, value) || !ParseMilliseconds(value, options.timeoutMs))
                return Fail(error, "--timeout-ms needs a number of milliseconds");
        } else if (strcmp(argument, "--hold-ms") == 0) {
            if (!TakeValue(argc, argv, i, value) || !ParseMilliseconds(value, options.holdMs))
                return Fail(error, "--hold-ms needs a number of milliseconds");
        } else if (strcmp(argument, "--register") == 0) {
            options.registerInstall = true;
        } else if (strcmp(argument, "--help") == 0) {
            options.help = true;
        } else {
            // Options are compared whole, so "--select=NAME" ends up here as well.
            return Fail(error, std::string("unknown option ") + argument);
        }
    }
    return true;
}

void PrintPanelUsage(FILE* out) {
    fputs(
        "Usage: VeltoPanel [options] [prompt words]\n"
        "Lists the running senders; the chosen one becomes the active sender and is written as\n"
        "\"Sendername\" under HKEY_CURRENT_USER\\Software\\Quorrin\\VeltoPanel. Exit code 0: chosen.\n"
        "  --select NAME       choose NAME without asking\n"
        "  --cancel            end as cancelled without asking\n"
        "  --answer-file       write veltopanel.txt into the caller's executable folder instead\n"
        "  --answer-dir DIR    the caller's executable folder (default: the parent process's)\n"
        "  --terminal          the numbered list even when a display exists\n"
        "  --wait-for-line P   FIFO (or - for standard input): a line there starts --select or\n"
        "                      --cancel; otherwise it answers: a sender name, or empty to cancel\n"
        "  --timeout-ms N      give up as cancelled after N milliseconds\n"
        "  --hold-ms N         keep running N milliseconds after the choice\n"
        "  --register          write this program's path as \"InstallPath\" and exit\n",
        out);
}

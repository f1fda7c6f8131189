// velto_test_helper: reads commands on standard input and answers each on standard output.
// The protocol and how to add commands are described in helper_commands.h.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "helper/helper_commands.h"
#include "platform/win32.h"

namespace {

// Turns input lines into calls of registered commands. Registrations fill the table before main
// starts; main then reads a line, Dispatch splits it and calls the function found under the first
// word, and the returned string is printed as the answer. The remaining functions build answers
// and decode arguments for the commands.
struct Command {
    const char* usage;
    HelperCommandFunction function;
};

// A function-local static, because registrations in other source files run during static
// initialisation, in no fixed order between files. The first caller constructs the map.
std::map<std::string, Command>& Commands() {
    static std::map<std::string, Command> commands;
    return commands;
}

// Set by Dispatch just before each call, which suffices because commands run one at a time.
const char* runningUsage = "";

// Empty pieces are dropped, so "lock  a 5" with two spaces still gives three words.
HelperArguments SplitWords(const std::string& line) {
    HelperArguments words;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        if (end > start) words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string Dispatch(const std::string& line) {
    HelperArguments words = SplitWords(line);
    if (words.empty()) return HelperError("empty command");
    auto found = Commands().find(words[0]);
    if (found == Commands().end()) return HelperError("unknown command " + words[0]);
    words.erase(words.begin());
    runningUsage = found->second.usage;
    return found->second.function(words);
}

int HexDigit(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

}  // namespace

HelperCommandRegistration::HelperCommandRegistration(const char* name, const char* usage,
                                                     HelperCommandFunction function) {
    Commands()[name] = Command{usage, function};
}

std::string HelperOk(const std::string& result) { return result.empty() ? "ok" : "ok " + result; }

std::string HelperError(const std::string& reason) { return "error " + reason; }

std::string HelperLastError() { return HelperError(std::to_string(GetLastError())); }

std::string HelperUsage() { return HelperError(runningUsage); }

bool HelperUnhex(const std::string& digits, std::string* bytes) {
    if (digits.size() % 2 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        int high = HexDigit(digits[i]);
        int low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

std::string HelperHex(const void* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        unsigned char byte = static_cast<const unsigned char*>(bytes)[i];
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

// "hex:4a6f" gives "Jo". A word whose digits do not decode, such as "hex:4", is returned
// unchanged.
std::string HelperBytes(const std::string& word) {
    std::string bytes;
    if (word.compare(0, 4, "hex:") == 0 && HelperUnhex(word.substr(4), &bytes)) return bytes;
    return word;
}

// The whole word must be a number. A minus sign is refused up front because strtoull would turn
// "-1" into 2^64 - 1, and overflow is caught through errno.
bool HelperNumber(const std::string& word, uint64_t* value) {
    if (word.empty() || word[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long parsed = strtoull(word.c_str(), &end, 0);
    if (errno != 0 || end == word.c_str() || *end != '\0') return false;
    *value = parsed;
    return true;
}

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string answer = Dispatch(line);
        if (answer.empty()) continue;  // the command answered by itself
        fputs(answer.c_str(), stdout);
        fputc('\n', stdout);
        // A piped stdout is usually fully buffered, so without the flush the test would wait for
        // its answer.
        fflush(stdout);
    }
    return 0;
}

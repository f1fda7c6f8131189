#include "user/user_command_line.h"

#include "platform/testing/user.h"

namespace velto_user {

std::vector<std::string> SplitCommandLine(const char* parameters) {
    std::vector<std::string> arguments;
    if (parameters == nullptr) return arguments;
    std::string current;
    bool started = false;  // an argument is open, even if empty ("")
    int quotes = 0;        // 1 while inside quotes; counts a run of quotes as it is read
    size_t backslashes = 0;
    for (const char* p = parameters; *p != '\0';) {
        const char c = *p;
        if ((c == ' ' || c == '\t') && quotes == 0) {
            current.append(backslashes, '\\');
            backslashes = 0;
            if (started) arguments.push_back(current);
            current.clear();
            started = false;
            ++p;
            continue;
        }
        started = true;
        if (c == '\\') {
            ++backslashes;
            ++p;
            continue;
        }
        if (c != '"') {
            current.append(backslashes, '\\');
            backslashes = 0;
            current.push_back(c);
            ++p;
            continue;
        }
        current.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
            current.push_back('"');
        } else {
            ++quotes;
        }
        backslashes = 0;
        ++p;
        // In a run of quotes every third is a literal quote; two close the quoting.
        for (; *p == '"'; ++p) {
            if (++quotes == 3) {
                current.push_back('"');
                quotes = 0;
            }
        }
        if (quotes == 2) quotes = 0;
    }
    current.append(backslashes, '\\');
    if (started) arguments.push_back(current);
    return arguments;
}

}  // namespace velto_user

std::vector<std::string> velto_testing::SplitCommandLine(const char* parameters) {
    return velto_user::SplitCommandLine(parameters);
}

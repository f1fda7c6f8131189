// Test controls of the user stand-in.
#pragma once

#include <string>
#include <vector>

namespace velto_testing {

// One MessageBoxA call as the user would have seen it.
struct MessageBoxRecord {
    std::string caption;
    std::string text;
    unsigned type = 0;
};

// The boxes shown since the last clear, oldest first (the most recent 1000 are kept).
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();

// How ShellExecuteExA splits its parameters into the program's arguments (the Windows
// command-line rules for quotes and backslashes).
std::vector<std::string> SplitCommandLine(const char* parameters);

}  // namespace velto_testing

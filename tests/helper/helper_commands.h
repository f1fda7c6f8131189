// The command table of velto_test_helper, the second process that tests start.
//
// Protocol: the helper reads one command per line on standard input, words separated by single
// spaces, and answers each with exactly one line on standard output: "ok" or "ok <result>" on
// success, "error <reason>" otherwise (a Win32 failure answers "error <last error in decimal>").
// Tests synchronise on these answers, never on time. The helper exits when standard input
// closes; it inherits its environment (VELTO_OBJECTS_DIR, VELTO_REGISTRY, ...) from the test.
//
// Adding commands for another area: create tests/helper/helper_<area>_commands.cpp and define
// each command with
//
//     VELTO_HELPER_COMMAND(name, "usage: name <arg> ...") {
//         if (arguments.size() != 1) return HelperUsage();
//         ...
//         return HelperOk("result");
//     }
//
// `arguments` holds the words after the command's name. A command that must answer before it
// finishes (hold) prints its line itself, flushes, and returns an empty string. Commands run on the helper's main
// thread, one at a time, so thread-owned state (a held mutex) stays with that thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using HelperArguments = std::vector<std::string>;
using HelperCommandFunction = std::string (*)(const HelperArguments& arguments);

struct HelperCommandRegistration {
    HelperCommandRegistration(const char* name, const char* usage, HelperCommandFunction function);
};

#define VELTO_HELPER_COMMAND(command, usageText)                                                                       \
    static std::string HelperCommand_##command(const HelperArguments& arguments);                                      \
    static const HelperCommandRegistration helperRegistration_##command(#command, usageText, HelperCommand_##command); \
    static std::string HelperCommand_##command(const HelperArguments& arguments)

// Answers.
std::string HelperOk(const std::string& result = std::string());
std::string HelperError(const std::string& reason);
std::string HelperLastError();  // "error <GetLastError()>"
std::string HelperUsage();      // "error usage: ..." of the command that is running

// Arguments. A word "hex:<digits>" stands for the bytes it spells, so tests can pass names with
// spaces or any byte; other words stand for themselves.
std::string HelperBytes(const std::string& word);
bool HelperNumber(const std::string& word, uint64_t* value);  // decimal or 0x-prefixed hex
std::string HelperHex(const void* bytes, size_t count);
bool HelperUnhex(const std::string& digits, std::string* bytes);

// The line protocol between a benchmark's parent and the sides it runs as child processes: a side
// reads commands on standard input, one a line, and answers on standard output, flushed at once.
#pragma once

#include <string>

// The next command line (without its newline); false at the end of input.
bool ReadCommand(std::string& line);
// Whether a command is waiting to be read, without blocking.
bool CommandWaiting();
void Answer(const std::string& line);

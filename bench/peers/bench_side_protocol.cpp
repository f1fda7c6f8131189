/*
 * Reads commands one byte at a time, past any stdio buffer, so the poll in CommandWaiting still
 * sees each byte not yet consumed.
 */
#include "bench_side_protocol.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

bool ReadCommand(std::string& line) {
    line.clear();
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

bool CommandWaiting() {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

void Answer(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

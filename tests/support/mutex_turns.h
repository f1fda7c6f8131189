// Two parties taking a mutex in turns as fast as they can, to see whether a release hands it to
// the waiting party or lets the releaser take it straight back. Used by the kernel suite and by
// velto_test_helper, so a thread of the test and another process can play the same game.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/win32.h"

// Shared by both parties, in a named mapping (or in memory of the test for two threads).
struct MutexTurnBoard {
    std::atomic<uint32_t> started[2];
    std::atomic<uint32_t> turns[2];  // counted only once both parties are in the game
};

// Takes the mutex again and again, holding it for `holdMicroseconds` of busy work each time, until
// the two parties together have `totalTurns` turns. Returns this party's turns, or -1 when a wait
// failed (every wait is bounded by a second, so a lost party cannot hang the other).
inline int TakeMutexTurns(HANDLE mutex, MutexTurnBoard& board, int party, uint32_t totalTurns, int holdMicroseconds) {
    board.started[party].store(1);
    for (;;) {
        if (WaitForSingleObject(mutex, 1000) != WAIT_OBJECT_0) return -1;
        const bool bothIn = board.started[0].load() != 0 && board.started[1].load() != 0;
        if (bothIn) board.turns[party].fetch_add(1);
        const uint32_t total = board.turns[0].load() + board.turns[1].load();
        const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(holdMicroseconds);
        while (std::chrono::steady_clock::now() < busyUntil) {
        }
        ReleaseMutex(mutex);
        if (total >= totalTurns) return static_cast<int>(board.turns[party].load());
    }
}

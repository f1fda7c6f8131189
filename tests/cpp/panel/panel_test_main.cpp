// The suite's own entry point: besides running the tests, a copy of this program placed in a
// folder of its own acts as a receiver process whose executable folder the test controls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "panel_test_support.h"

namespace {

// --panel-child FIFO MESSAGE: one panel round, reported as a single line.
int RunPanelChild(int argc, char** argv) {
    if (argc != 4) return 2;
    PanelFifo go(argv[2], PanelFifo::Make::OpenExisting);
    Velto velto;
    PanelRound round = RunPanelRound(velto, argv[3], go);
    printf("selected=%d seen=%d closed=%d answers=%d name=%s size=%ux%u\n", round.selected, round.seen, round.closed,
           round.answers, velto.senderName, velto.width, velto.height);
    fflush(stdout);
    EndChildPanels();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--panel-child") == 0) return RunPanelChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

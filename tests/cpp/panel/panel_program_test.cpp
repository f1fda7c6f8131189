// VeltoPanel as a program of its own: its numbered list without a display, its options, the one
// panel at a time, and the install step.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <string>

#include "panel_test_support.h"
#include "registry/velto_sender_names.h"

namespace {

// Runs the built panel as a child process and judges it from outside, by its output, its exit code
// and the registry values it leaves. Each test starts with two published senders and no DISPLAY,
// so a panel that has to ask uses the terminal. The expected exit codes are 0 for a choice, 1 for
// a cancel, 2 for refused options and 3 when another panel is already running. Where both are
// checked, output is read to its end before the exit code is awaited.
class PanelProgramTest : public PanelTest {
protected:
    PanelProgramTest() {
        // Beta is published first yet expected as number 2, so the list cannot simply follow the
        // order of publishing.
        senders.PublishSender("Beta", 320, 200, WidenShareHandle(0x80000020), 87);
        senders.PublishSender("Alpha", 640, 480, WidenShareHandle(0x80000010), 87);
        unsetenv("DISPLAY");
    }

    std::string ActiveSender() {
        char active[256] = {};
        return senders.QueryActiveSender(active) ? std::string(active) : std::string("<none>");
    }

    veltoSenderNames senders;
};

TEST_F(PanelProgramTest, NumberedListOnTheTerminal) {
    const std::string list = "Senders:\n  1  Alpha  (640 x 480)\n  2  Beta  (320 x 200)\n";
    const std::string prompt = "Number of the sender (an empty line cancels): ";
    struct Case {
        std::vector<std::string> lines;
        bool closeInput;
        int exitCode;
        const char* chosen;  // "<none>": nothing written
        std::string output;
    } cases[] = {
        {{"2"}, false, 0, "Beta", list + prompt + "\n"},
        {{"9", "x", "1"},
         false,
         0,
         "Alpha",
         list + prompt + "    no sender is numbered 9\n" + prompt + "    no sender is numbered x\n" + prompt + "\n"},
        {{""}, false, 1, "<none>", list + prompt + "\n"},
        {{}, true, 1, "<none>", list + prompt + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "end of input" : c.lines[0]);
        // Both values carry over from the case before. Without the reset, the empty-line case
        // would still find the "Alpha" that the third answer of the previous case wrote to
        // Sendername.
        ASSERT_TRUE(senders.ChooseActiveSender("Alpha"));
        DeletePanelValue("Sendername");
        ChildProcess panel;
        ASSERT_TRUE(panel.Start(BuiltPanelPath(), {"--terminal", "--timeout-ms", "10000"}));
        for (const std::string& line : c.lines) panel.WriteLine(line);
        // Only the last case ends the input. In the empty-line case it stays open, so the line
        // itself has to cancel.
        if (c.closeInput) panel.CloseInput();
        EXPECT_EQ(ReadAllOutput(panel, 10000), c.output);
        EXPECT_EQ(ExitCodeOf(panel, 5000), c.exitCode);
        EXPECT_EQ(PanelString("Sendername"), c.chosen);
        EXPECT_EQ(ActiveSender(), c.exitCode == 0 ? c.chosen : "Alpha");
    }
}

TEST_F(PanelProgramTest, EmptyListCancels) {
    senders.UnlistSenderName("Alpha");
    senders.UnlistSenderName("Beta");
    ChildProcess panel;
    ASSERT_TRUE(panel.Start(BuiltPanelPath(), {"--terminal", "Pick", "one"}));
    EXPECT_EQ(ReadAllOutput(panel, 10000), "No senders are running.\n");
    EXPECT_EQ(ExitCodeOf(panel, 5000), 1);
}

TEST_F(PanelProgramTest, OnePanelAtATime) {
    PanelFifo go(Path("go"));
    ChildProcess first;
    ASSERT_TRUE(first.Start(BuiltPanelPath(), {"--cancel", "--wait-for-line", go.path(), "--timeout-ms", "10000"}));
    // The second panel may start only once the first holds the mutex; otherwise it could get there
    // first and really choose Alpha.
    ASSERT_TRUE(WaitFor(PanelMutexExists, 10000));
    ChildProcess second;
    ASSERT_TRUE(second.Start(BuiltPanelPath(), {"--select", "Alpha"}));
    EXPECT_EQ(ExitCodeOf(second, 10000), 3);
    EXPECT_EQ(PanelString("Sendername"), "<none>");
    // The refused panel has exited by now, and its exit must not take the first panel's mutex
    // along.
    EXPECT_TRUE(PanelMutexExists());
    // Any line releases the first panel; its --cancel then makes the exit code 1.
    go.WriteLine("");
    EXPECT_EQ(ExitCodeOf(first, 10000), 1);
    EXPECT_FALSE(PanelMutexExists());
}

TEST_F(PanelProgramTest, RefusesBadOptions) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"--select"},
        {"--select", ""},
        {"--select", std::string(256, 'n')},
        {"--timeout-ms", "soon"},
        {"--hold-ms", "-1"},
        {"--wait-for-line", Path("not-a-fifo")},
        {"--bogus"},
    };
    // The file has to exist, so that the refusal is about a path that is no FIFO and not about a
    // missing one.
    WriteTextFile(Path("not-a-fifo"), "");
    for (const std::vector<std::string>& options : commandLines) {
        SCOPED_TRACE(options[0]);
        ChildProcess panel;
        ASSERT_TRUE(panel.Start(BuiltPanelPath(), options));
        EXPECT_EQ(ExitCodeOf(panel, 10000), 2);
        EXPECT_FALSE(PanelMutexExists());
    }
}

TEST_F(PanelProgramTest, RegisterWritesInstallPath) {
    char resolved[PATH_MAX];
    // The panel reports a resolved path, so the expected one is resolved too; a symbolic link in
    // the build path would otherwise make them differ.
    ASSERT_NE(realpath(BuiltPanelPath().c_str(), resolved), nullptr);
    ChildProcess panel;
    ASSERT_TRUE(panel.Start(BuiltPanelPath(), {"--register"}));
    EXPECT_EQ(ReadAllOutput(panel, 10000), std::string("VeltoPanel: InstallPath = ") + resolved + "\n");
    EXPECT_EQ(ExitCodeOf(panel, 5000), 0);
    EXPECT_EQ(PanelString("InstallPath"), resolved);
    EXPECT_FALSE(PanelMutexExists());
}

}  // namespace

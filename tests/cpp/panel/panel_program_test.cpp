// VeltoPanel as a program of its own: its numbered list without a display, its options, the one
// panel at a time, and the install step.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <string>

#include "panel_test_support.h"
#include "registry/velto_sender_names.h"

namespace {

class PanelProgramTest : public PanelTest {
protected:
    PanelProgramTest() {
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
        const char* input;
        bool closeInput;
        int exitCode;
        const char* chosen;  // "<none>": nothing written
        std::string output;
    } cases[] = {
        {"2\n", false, 0, "Beta", list + prompt + "\n"},
        {"9\nx\n1\n", false, 0, "Alpha",
         list + prompt + "    no sender is numbered 9\n" + prompt + "    no sender is numbered x\n" + prompt + "\n"},
        {"\n", false, 1, "<none>", list + prompt + "\n"},
        {"", true, 1, "<none>", list + prompt + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ASSERT_TRUE(senders.ChooseActiveSender("Alpha"));
        DeletePanelValue("Sendername");
        ChildProcess panel;
        ASSERT_TRUE(panel.Start({BuiltPanelPath(), "--terminal", "--timeout-ms", "10000"}, true));
        panel.WriteStdin(c.input);
        if (c.closeInput) panel.CloseStdin();
        EXPECT_EQ(panel.ReadOutput(10000), c.output);
        EXPECT_EQ(panel.Wait(5000), c.exitCode);
        EXPECT_EQ(PanelString("Sendername"), c.chosen);
        EXPECT_EQ(ActiveSender(), c.exitCode == 0 ? c.chosen : "Alpha");
    }
}

TEST_F(PanelProgramTest, EmptyListCancels) {
    senders.UnlistSenderName("Alpha");
    senders.UnlistSenderName("Beta");
    ChildProcess panel;
    ASSERT_TRUE(panel.Start({BuiltPanelPath(), "--terminal", "Pick", "one"}, true));
    EXPECT_EQ(panel.ReadOutput(10000), "No senders are running.\n");
    EXPECT_EQ(panel.Wait(5000), 1);
}

TEST_F(PanelProgramTest, OnePanelAtATime) {
    PanelFifo go(Path("go"));
    ChildProcess first;
    ASSERT_TRUE(first.Start({BuiltPanelPath(), "--cancel", "--wait-for-line", go.path(), "--timeout-ms", "10000"}, false));
    ASSERT_TRUE(WaitFor(PanelMutexExists, 10000));
    ChildProcess second;
    ASSERT_TRUE(second.Start({BuiltPanelPath(), "--select", "Alpha"}, false));
    EXPECT_EQ(second.Wait(10000), 3);
    EXPECT_EQ(PanelString("Sendername"), "<none>");
    EXPECT_TRUE(PanelMutexExists());
    go.WriteLine("");
    EXPECT_EQ(first.Wait(10000), 1);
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
    WriteTextFile(Path("not-a-fifo"), "");
    for (const std::vector<std::string>& options : commandLines) {
        SCOPED_TRACE(options[0]);
        std::vector<std::string> argv = {BuiltPanelPath()};
        argv.insert(argv.end(), options.begin(), options.end());
        ChildProcess panel;
        ASSERT_TRUE(panel.Start(argv, false));
        panel.ReadOutput(10000);
        EXPECT_EQ(panel.Wait(5000), 2);
        EXPECT_FALSE(PanelMutexExists());
    }
}

TEST_F(PanelProgramTest, RegisterWritesInstallPath) {
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(BuiltPanelPath().c_str(), resolved), nullptr);
    ChildProcess panel;
    ASSERT_TRUE(panel.Start({BuiltPanelPath(), "--register"}, false));
    EXPECT_EQ(panel.ReadOutput(10000), std::string("VeltoPanel: InstallPath = ") + resolved + "\n");
    EXPECT_EQ(panel.Wait(5000), 0);
    EXPECT_EQ(PanelString("InstallPath"), resolved);
    EXPECT_FALSE(PanelMutexExists());
}

}  // namespace

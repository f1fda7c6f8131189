// VeltoPanel's window on an X display of the test's own: found by its title, raised over other
// windows by a second request, and driven by the keyboard.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "panel_test_support.h"
#include "panel_x11.h"
#include "registry/velto_sender_names.h"
#include "support/private_x_server.h"

namespace {

const unsigned long kKeyUp = 0xff52;
const unsigned long kKeyReturn = 0xff0d;
const unsigned long kKeyEscape = 0xff1b;

class PanelWindowTest : public ScriptedPanelTest {
protected:
    void SetUp() override {
        if (server.display().empty()) GTEST_SKIP() << "no Xvfb to run the panel's window on";
        setenv("DISPLAY", server.display().c_str(), 1);
        ASSERT_TRUE(x.Open(server.display()));
        senders.PublishSender("Alpha", 640, 480, WidenShareHandle(0x80000010), 87);
        senders.PublishSender("Beta", 320, 200, WidenShareHandle(0x80000020), 87);
    }
    void TearDown() override { unsetenv("DISPLAY"); }

    unsigned long WaitForPanelWindow() {
        unsigned long window = 0;
        WaitFor([&] { return (window = x.FindViewable("VeltoPanel")) != 0; }, 10000);
        return window;
    }

    PrivateXServer server;
    X11Probe x;
    veltoSenderNames senders;
};

int CountLines(const std::string& path) {
    std::ifstream file(path);
    int lines = 0;
    for (std::string line; std::getline(file, line);) ++lines;
    return lines;
}

TEST_F(PanelWindowTest, SecondRequestRaisesTheRunningPanel) {
    const std::string starts = Path("starts");
    const std::string wrapper = Path("VeltoPanel");
    WriteTextFile(wrapper, "#!/bin/sh\necho started >> '" + starts + "'\nexec '" + BuiltPanelPath() + "' \"$@\"\n",
                  true);
    SetPanelString("InstallPath", wrapper);

    Velto first;
    ASSERT_TRUE(first.SelectSenderPanel(("--wait-for-line " + go.path() + " --timeout-ms 20000").c_str()));
    unsigned long panel = WaitForPanelWindow();
    ASSERT_NE(panel, 0u);
    ASSERT_TRUE(WaitFor(
        [&] {
            first.CheckPanelAnswer();
            return first.panelSeen;
        },
        10000));
    // GTK raises and focuses its new window itself; the focus comes last, so from then on only
    // the requests below move the window.
    ASSERT_TRUE(WaitFor([&] { return x.HasInputFocus(panel); }, 10000));
    unsigned long cover = x.MapCoveringWindow();
    ASSERT_TRUE(x.IsTopmostViewable(cover));

    Velto second;
    EXPECT_TRUE(second.SelectSenderPanel("--select Beta"));
    EXPECT_FALSE(second.panelLaunched);
    EXPECT_TRUE(WaitFor([&] { return x.IsTopmostViewable(panel); }, 2000));
    EXPECT_GT(x.StackPosition(panel), x.StackPosition(cover));
    EXPECT_EQ(CountLines(starts), 1);

    go.WriteLine("Beta");  // answers the window as a click on Beta would
    ASSERT_TRUE(WaitFor([] { return !PanelMutexExists(); }, 10000));
    EXPECT_FALSE(second.CheckPanelAnswer());
    EXPECT_TRUE(first.CheckPanelAnswer());
    EXPECT_STREQ(first.senderName, "Beta");
    EXPECT_EQ(first.width, 320u);
    EXPECT_STREQ(second.senderName, "");
}

TEST_F(PanelWindowTest, ArrowKeysAndEnterChooseEscapeCancels) {
    // The list opens with the active sender selected.
    struct Case {
        const char* what;
        std::vector<unsigned long> keys;
        int exitCode;
        const char* chosen;
    } cases[] = {
        {"Enter on the active sender", {kKeyReturn}, 0, "Beta"},
        {"Up, Enter", {kKeyUp, kKeyReturn}, 0, "Alpha"},
        {"Escape", {kKeyEscape}, 1, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeletePanelValue("Sendername");
        ASSERT_TRUE(senders.ChooseActiveSender("Beta"));
        ChildProcess program;
        ASSERT_TRUE(program.Start(BuiltPanelPath(), {"--timeout-ms", "20000"}));
        unsigned long panel = WaitForPanelWindow();
        ASSERT_NE(panel, 0u);
        for (unsigned long key : c.keys) ASSERT_TRUE(x.PressKey(panel, key));
        EXPECT_EQ(ExitCodeOf(program, 10000), c.exitCode);
        EXPECT_EQ(PanelString("Sendername"), c.chosen);
        // The window of this run is gone before the next one looks for its own.
        EXPECT_TRUE(WaitFor([&] { return x.FindViewable("VeltoPanel") == 0; }, 5000));
    }
}

}  // namespace

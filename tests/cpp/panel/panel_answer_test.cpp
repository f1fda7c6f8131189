// How the controller takes the answer of a real VeltoPanel process: "Sendername" first, the
// active sender preferred, once only, and nothing at all when the panel cancelled or never ran.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "panel_test_support.h"
#include "registry/velto_sender_names.h"

namespace {

// Lets a Velto launch a panel program and checks which sender, if any, it takes over once that
// program has closed. The constructor publishes the senders and names the built panel as the
// program to launch, so a test only has to script what the panel does. In a full round the test's
// callback runs after the panel has closed but before its answer is taken, which is where the
// active sender or the stored answer is altered. Every test uses its own Velto, because the launch
// flags and the adopted sender are kept in that object.
class PanelAnswerTest : public ScriptedPanelTest {
protected:
    PanelAnswerTest() {
        senders.PublishSender("Camera", 640, 480, WidenShareHandle(0x80000010), 87);
        senders.PublishSender("Other", 320, 200, WidenShareHandle(0x80000020), 28);
        senders.PublishSender(longName.c_str(), 16, 8, WidenShareHandle(0x80000030), 87);
        SetPanelString("InstallPath", BuiltPanelPath());
    }

    // Holds only for a Velto that has not taken a sender yet: it compares with the empty initial
    // state, not with an earlier one.
    void ExpectUnchanged(const Velto& velto) const {
        EXPECT_STREQ(velto.senderName, "");
        EXPECT_EQ(velto.width, 0u);
        EXPECT_EQ(velto.height, 0u);
        EXPECT_EQ(velto.format, 0u);
    }

    // 255 bytes is the longest answer that can be read, as it fills a 256-byte buffer together
    // with the zero byte. One more character makes the overlong answer used further down.
    const std::string longName = std::string(255, 'C');
    veltoSenderNames senders;
};

TEST_F(PanelAnswerTest, TakesTheChosenSenderOrTheActiveOneOnce) {
    // The panel picks "Camera" in both rounds. In the second, "Other" becomes active after the
    // panel has closed and wins, so the size must be 320 x 200 and the format 28, while the stored
    // "Sendername" still says "Camera".
    struct Case {
        const char* activeAfterClose;  // made active after the panel closed; nullptr: left alone
        const char* name;
        unsigned int width, height;
        DWORD format;
    } cases[] = {{nullptr, "Camera", 640, 480, 87}, {"Other", "Other", 320, 200, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Velto velto;
        PanelRound round = RunPanelRound(velto, Scripted("--select Camera"), go, [&] {
            if (c.activeAfterClose) {
                ASSERT_TRUE(senders.ChooseActiveSender(c.activeAfterClose));
            }
        });
        EXPECT_TRUE(round.selected && round.seen && round.closed);
        EXPECT_EQ(round.answers, 1);
        EXPECT_STREQ(velto.senderName, c.name);
        EXPECT_EQ(velto.width, c.width);
        EXPECT_EQ(velto.height, c.height);
        EXPECT_EQ(velto.format, c.format);
        // Taking the answer clears both flags, which is what keeps it from being taken a second
        // time.
        EXPECT_FALSE(velto.panelLaunched || velto.panelSeen);
        EXPECT_EQ(PanelString("Sendername"), "Camera");
    }
}

TEST_F(PanelAnswerTest, CancelledPanelChangesNothing) {
    SetPanelString("Sendername", "Camera");  // an old answer must not count
    Velto velto;
    PanelRound round = RunPanelRound(velto, Scripted("--cancel"), go);
    EXPECT_TRUE(round.selected && round.seen && round.closed);
    EXPECT_EQ(round.answers, 0);
    EXPECT_FALSE(velto.panelLaunched);
    ExpectUnchanged(velto);
}

TEST_F(PanelAnswerTest, ProgramWithoutTheMutexNeverAnswers) {
    SetPanelString("Sendername", "Camera");
    std::string impostor = Path("VeltoPanel");
    // The script runs and exits with 0 like a panel that ended well, but never creates the mutex
    // by which a panel is recognised.
    WriteTextFile(impostor, "#!/bin/sh\nexit 0\n", true);
    SetPanelString("InstallPath", impostor);
    Velto velto;
    ASSERT_TRUE(velto.SelectSenderPanel(""));
    ASSERT_TRUE(velto.panelLaunched);
    ASSERT_NE(velto.panelLaunch.hProcess, nullptr);
    DWORD code = STILL_ACTIVE;
    // Waits until the program has really ended, so that the checks below cannot fail to find an
    // answer merely because it is still running.
    ASSERT_TRUE(
        WaitFor([&] { return GetExitCodeProcess(velto.panelLaunch.hProcess, &code) && code != STILL_ACTIVE; }, 10000));
    EXPECT_EQ(code, 0u);
    // "Sendername" names a live sender all this time. It is ignored because the panel was never
    // seen, and for the same reason the launch stays pending.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(velto.CheckPanelAnswer());
    EXPECT_TRUE(velto.panelLaunched);
    EXPECT_FALSE(velto.panelSeen);
    ExpectUnchanged(velto);
}

TEST_F(PanelAnswerTest, NoCheckBeforeALaunch) {
    Velto velto;
    EXPECT_FALSE(velto.CheckPanelAnswer());
    EXPECT_FALSE(velto.panelSeen);
}

TEST_F(PanelAnswerTest, UnreadableAnswerIsNoAnswer) {
    // After the panel closed its answer is spoilt, and the active sender names no live sender.
    struct Case {
        const char* what;
        DWORD type;
        std::string data;
    } cases[] = {
        {"a number", REG_DWORD, std::string("\x07\x00\x00\x00", 4)},
        {"bytes", REG_BINARY, std::string("Camera")},
        {"256 bytes whose first 255 name a live sender", REG_SZ, longName + "C"},
    };
    // The overlong row is the subtle one: cut to 255 bytes, it would name a published sender and
    // be taken by mistake.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Velto velto;
        PanelRound round = RunPanelRound(velto, Scripted("--select Camera"), go, [&] {
            SetPanelValue("Sendername", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
            // The active sender would otherwise be taken in place of the spoilt answer. "Gone" was
            // never published, so this way out is closed as well.
            ASSERT_TRUE(senders.WriteActiveName("Gone"));
        });
        EXPECT_TRUE(round.selected && round.seen && round.closed);
        EXPECT_EQ(round.answers, 0);
        EXPECT_FALSE(velto.panelLaunched);
        ExpectUnchanged(velto);
    }
}

TEST_F(PanelAnswerTest, ReadPanelSettingHandsOutWholeStringsOnly) {
    // The data length decides whether a zero byte is stored: "Camera" with 7 bytes includes it,
    // with 6 it does not, and both must read the same. 255 characters plus the zero byte just fill
    // the buffer, while 256 are refused rather than shortened.
    struct Case {
        const char* what;
        DWORD type;
        std::string data;
        bool read;
        std::string value;
    } cases[] = {
        {"string", REG_SZ, std::string("Camera", 7), true, "Camera"},
        {"string stored without its zero byte", REG_SZ, "Camera", true, "Camera"},
        {"255 bytes", REG_SZ, std::string(255, 'n') + '\0', true, std::string(255, 'n')},
        {"256 bytes", REG_SZ, std::string(256, 'n') + '\0', false, ""},
        {"256 bytes without a zero byte", REG_SZ, std::string(256, 'n'), false, ""},
        {"a number", REG_DWORD, std::string("\x41\x42\x43\x00", 4), false, ""},
        {"bytes", REG_BINARY, std::string("ABC", 4), false, ""},
    };
    Velto velto;
    char buffer[256];
    memset(buffer, '#', sizeof(buffer));
    EXPECT_FALSE(velto.ReadPanelSetting(buffer, "Sendername")) << "no key yet";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPanelValue("Sendername", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        // The filler shows any write: after a refused read all 256 bytes must still be '#', so a
        // caller's buffer never holds part of a value.
        memset(buffer, '#', sizeof(buffer));
        ASSERT_EQ(velto.ReadPanelSetting(buffer, "Sendername"), c.read);
        if (c.read)
            EXPECT_EQ(std::string(buffer), c.value);
        else
            EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), '#'));
    }
    // The key exists by now, unlike in the first check, so this covers a missing value inside an
    // existing key.
    EXPECT_FALSE(velto.ReadPanelSetting(buffer, "Missing"));
}

}  // namespace

// Where the controller finds VeltoPanel, and when it starts nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "panel_test_support.h"
#include "registry/velto_sender_names.h"

namespace {

// Publishes Camera at 640 x 480 before the test body runs, so a launch can be judged by the name
// and size the controller ends up with. Where a panel can be found is left to the test itself.
class PanelLaunchTest : public ScriptedPanelTest {
protected:
    PanelLaunchTest() { senders.PublishSender("Camera", 640, 480, WidenShareHandle(0x80000010), 87); }

    veltoSenderNames senders;
};

// Runs the test in another folder and comes back, whatever happens.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& folder) {
        char previous[PATH_MAX];
        EXPECT_NE(getcwd(previous, sizeof(previous)), nullptr);
        previous_ = previous;
        EXPECT_EQ(chdir(folder.c_str()), 0) << folder;
    }
    // Runs on an early return from a failed ASSERT too, so later tests in this process do not
    // inherit the folder.
    ~WorkingDirectory() { EXPECT_EQ(chdir(previous_.c_str()), 0); }

private:
    std::string previous_;
};

TEST_F(PanelLaunchTest, FoundThroughInstallPath) {
    SetPanelString("InstallPath", BuiltPanelPath());
    Velto velto;
    PanelRound round = RunPanelRound(velto, Scripted("--select Camera"), go);
    EXPECT_TRUE(round.selected && round.seen && round.closed);
    // RunPanelRound checks three times after the panel has closed; a total of 1 means that the
    // answer was taken once and not repeated.
    EXPECT_EQ(round.answers, 1);
    EXPECT_STREQ(velto.senderName, "Camera");
}

TEST_F(PanelLaunchTest, FoundInTheWorkingDirectory) {
    std::string folder = Path("work");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // InstallPath stays unset here, so this link in the working directory is what the lookup has
    // to find.
    ASSERT_EQ(symlink(BuiltPanelPath().c_str(), (folder + "/VeltoPanel").c_str()), 0);
    WorkingDirectory inFolder(folder);
    Velto velto;
    PanelRound round = RunPanelRound(velto, Scripted("--select Camera"), go);
    EXPECT_TRUE(round.selected && round.seen && round.closed);
    EXPECT_EQ(round.answers, 1);
    EXPECT_STREQ(velto.senderName, "Camera");
}

// A receiver in a folder of its own: a copy of this program, VeltoPanel beside it.
class ReceiverInOwnFolder : public PanelLaunchTest {
protected:
    // The program is copied, not linked, because /proc/self/exe resolves symbolic links: a linked
    // receiver would report the folder of the original.
    ReceiverInOwnFolder() {
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        std::error_code failed;
        std::filesystem::copy_file(SelfExecutablePath(), receiver, failed);
        EXPECT_FALSE(failed) << failed.message();
        EXPECT_EQ(chmod(receiver.c_str(), 0755), 0);
        EXPECT_EQ(symlink(BuiltPanelPath().c_str(), (folder + "/VeltoPanel").c_str()), 0);
    }

    // The child's one-line report of its panel round.
    std::string RunReceiver(const std::string& message) {
        // The child opens the existing FIFO by its path and writes the go line itself. The text
        // returned when it cannot start matches none of the expected reports.
        ChildProcess child;
        if (!child.Start(receiver, {"--panel-child", go.path(), message})) return "<not started>";
        child.CloseInput();
        std::string report = ReadAllOutput(child, 20000);
        EXPECT_EQ(ExitCodeOf(child, 5000), 0);
        return report;
    }

    // Members are initialised in this order, before the constructor body; receiver and answerFile
    // are built from folder, so folder must stay first.
    const std::string folder = Path("bin");
    const std::string receiver = folder + "/receiver";
    const std::string answerFile = folder + "/veltopanel.txt";
};

TEST_F(ReceiverInOwnFolder, FindsThePanelBesideItsExecutable) {
    EXPECT_EQ(RunReceiver(Scripted("--select Camera")),
              "selected=1 seen=1 closed=1 answers=1 name=Camera size=640x480\n");
}

TEST_F(ReceiverInOwnFolder, AnswerFileIsReadOnceAndDeleted) {
    const std::string noReport = "selected=1 seen=1 closed=1 answers=0 name= size=0x0\n";
    const std::string cameraReport = "selected=1 seen=1 closed=1 answers=1 name=Camera size=640x480\n";
    // Published as a real sender of 255 characters: a reader that cut a longer line down to 255
    // would find it and report answers=1. The 256-byte and 10 kB cases expect answers=0.
    const std::string longName(255, 'C');
    senders.PublishSender(longName.c_str(), 16, 8, WidenShareHandle(0x80000030), 87);
    // Answers the panel itself does not write: it chooses a sender that does not exist and
    // writes its own file elsewhere, so only the file prepared here can name Camera.
    const std::string elsewhere = Path("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const std::string foreignPanel = "--select Gone --answer-dir " + elsewhere;
    struct Case {
        const char* what;
        std::string prepared;  // empty: no file
        std::string panel;
        std::string report;
        // True for the last case alone: the panel's own answer, Camera, wins over the file's
        // Other, and the file stays where it was.
        bool fileLeft;
    } cases[] = {
        {"written by the panel", "", "--select Camera --answer-file", cameraReport, false},
        {"a line", "Camera\n", foreignPanel, cameraReport, false},
        {"a line ended by CR LF", "Camera\r\nrest\n", foreignPanel, cameraReport, false},
        {"the last line, without a line feed", "Camera", foreignPanel, cameraReport, false},
        {"the last line, ended by CR alone", "Camera\r", foreignPanel, cameraReport, false},
        {"a 256-byte line without a line feed", longName + "C", foreignPanel, noReport, false},
        {"an empty line", "\n", foreignPanel, noReport, false},
        {"a 10 kB first line", longName + std::string(10000, 'C') + "\n", foreignPanel, noReport, false},
        {"behind \"Sendername\"", "Other\n", "--select Camera", cameraReport, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Names a sender that is not published, so an active sender left by an earlier case cannot
        // pass for an answer.
        ASSERT_TRUE(senders.WriteActiveName("Gone"));
        if (!c.prepared.empty()) WriteTextFile(answerFile, c.prepared);
        EXPECT_EQ(RunReceiver(Scripted(c.panel)), c.report);
        EXPECT_EQ(FileExists(answerFile), c.fileLeft);
        unlink(answerFile.c_str());
    }
}

TEST_F(PanelLaunchTest, NotFoundOrNotStartableStartsNothing) {
    const std::string empty = Path("empty");
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    // An empty working directory rules out a find there; notProgram lies one level up and is
    // reached through InstallPath alone.
    WorkingDirectory inFolder(empty);
    const std::string notProgram = Path("VeltoPanel");
    WriteTextFile(notProgram, "#!/bin/sh\n");  // not executable
    struct Case {
        const char* what;
        // A null entry leaves the registry as it is and does not delete the value, so that case
        // has to come before those that set InstallPath.
        const char* installPath;  // nullptr: no value
    } cases[] = {{"no InstallPath", nullptr},
                 {"InstallPath naming a missing file", "/nonexistent/VeltoPanel"},
                 {"an empty InstallPath", ""},
                 {"InstallPath naming a file that cannot run", notProgram.c_str()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.installPath) SetPanelString("InstallPath", c.installPath);
        Velto velto;
        EXPECT_FALSE(velto.SelectSenderPanel("--select Camera"));
        EXPECT_FALSE(velto.panelLaunched);
        EXPECT_EQ(velto.panelLaunch.hProcess, nullptr);
    }
}

TEST_F(PanelLaunchTest, MessageMustFitItsBuffer) {
    const std::string started = Path("started");
    std::string program = Path("VeltoPanel");
    WriteTextFile(program, "#!/bin/sh\n: > '" + started + "'\n", true);
    SetPanelString("InstallPath", program);
    {
        Velto velto;
        // 512 characters need 513 bytes with the terminating null and are refused; 511 characters,
        // tried below, need 512 and are accepted.
        EXPECT_FALSE(velto.SelectSenderPanel(std::string(512, 'm').c_str()));
        EXPECT_FALSE(velto.panelLaunched);
        EXPECT_EQ(velto.panelLaunch.hProcess, nullptr);
    }
    // A null and an empty message are accepted like a short one. The cast gives the list a single
    // element type; a bare nullptr beside string literals would not compile.
    for (const char* message : {static_cast<const char*>(nullptr), "", "m"}) {
        Velto velto;
        EXPECT_TRUE(velto.SelectSenderPanel(message));
        EXPECT_TRUE(velto.panelLaunched);
    }
    Velto velto;
    EXPECT_TRUE(velto.SelectSenderPanel(std::string(511, 'm').c_str()));
    EXPECT_TRUE(velto.panelLaunched);
    EXPECT_TRUE(WaitFor([&] { return FileExists(started); }, 10000));
}

}  // namespace

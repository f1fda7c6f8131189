// Frames with an identity across processes: numbers, drops, the wait, the receiver count, torn
// frames from a killed writer, shared readers beside an exclusive one, and stalled readers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller/velto.h"
#include "support/child_process.h"
#include "support/gl_context.h"
#include "support/isolated_environment.h"
#include "support/numbered_frames.h"
#include "support/scoped_environment.h"

namespace {

struct ShareMode {
    const char* name;
    const char* setting;  // the hive's DWORD that turns it on; null: GPU interop
};
const ShareMode kModes[] = {{"interop", nullptr}, {"cpu", "CPU"}, {"memory", "MemoryShare"}};

bool StartsOk(const std::string& answer) { return answer.compare(0, 2, "ok") == 0; }

std::vector<std::string> Words(const std::string& answer) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < answer.size()) {
        size_t end = answer.find(' ', start);
        if (end == std::string::npos) end = answer.size();
        if (end > start) words.push_back(answer.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// A receiver in this process that takes frames into memory and follows the sender's size.
struct MemoryReceiver {
    explicit MemoryReceiver(const char* sender) { std::snprintf(name, sizeof(name), "%s", sender); }
    VeltoReceive Take(bool onlyNew) {
        pixels.resize(static_cast<size_t>(width) * height * 4);
        unsigned w = width, h = height;
        const VeltoReceive result =
            velto.ReceivePixels(name, w, h, pixels.data(), static_cast<size_t>(width) * 4, false, 0, onlyNew);
        if (result == VeltoReceive::kResized) {
            width = w;
            height = h;
        }
        return result;
    }
    // Connects (the first receive says the size), then takes one frame.
    VeltoReceive TakeFollowing(bool onlyNew) {
        VeltoReceive result = Take(onlyNew);
        if (result == VeltoReceive::kResized) result = Take(onlyNew);
        return result;
    }
    long Number() const { return WholeFrameNumber(pixels.data(), width, height); }
    bool Blank() const {
        return std::all_of(pixels.begin(), pixels.end(), [](uint8_t byte) { return byte == 0; });
    }

    Velto velto;
    char name[VELTO_NAME_BYTES] = {};
    unsigned width = 1;
    unsigned height = 1;
    std::vector<uint8_t> pixels;
};

class FramesTest : public IsolatedTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        mode = kModes[GetParam()];
        veltoDirectX settings;
        if (mode.setting != nullptr) {
            ASSERT_TRUE(settings.WriteRegistryDword(mode.setting, 1));
        }
        VELTO_REQUIRE_CONTEXT(gl);
    }
    // A sender in another process; the mode is the one the hive holds.
    void StartSender(ChildProcess& child, const char* name, unsigned width, unsigned height) {
        ASSERT_TRUE(child.StartHelper());
        const std::string answer = child.Command("frame_sender " + std::string(name) + " " + std::to_string(width) +
                                                 " " + std::to_string(height));
        ASSERT_EQ(answer, "ok " + std::string(name));
    }
    static std::string Send(ChildProcess& child, int count, unsigned width, unsigned height) {
        return child.Command("frame_send " + std::to_string(count) + " " + std::to_string(width) + " " +
                             std::to_string(height));
    }
    void StartReceiver(ChildProcess& child, const char* name, bool exclusive = false) {
        ASSERT_TRUE(child.StartHelper());
        ASSERT_EQ(child.Command(std::string("frame_receiver ") + name + (exclusive ? " exclusive" : "")), "ok");
    }

    bool memoryShare() const { return mode.setting != nullptr && std::string(mode.setting) == "MemoryShare"; }

    ShareMode mode = {};
    EglPbufferContext gl{16, 16};
};

TEST_P(FramesTest, NumbersFollowEveryFrameAcrossAResizeAndDropsAreCountedExactly) {
    ChildProcess sender;
    StartSender(sender, "Cam", 64, 32);
    MemoryReceiver receiver("Cam");
    ASSERT_EQ(receiver.Take(true), VeltoReceive::kResized);
    EXPECT_TRUE(receiver.velto.FrameNumbersKnown());
    EXPECT_EQ(receiver.velto.FrameTaken(), 0u);

    LONGLONG lastTime = 0;
    for (unsigned frame = 1; frame <= 6; ++frame) {
        const unsigned width = frame < 4 ? 64 : 80;
        const unsigned height = frame < 4 ? 32 : 40;
        std::string answer = Send(sender, 1, width, height);
        if (frame == 4 && memoryShare() && answer == "ok 3") {
            // A pixel block cannot grow while a receiver holds it: the first frame at the new
            // size gets no number, the receiver follows and lets go (it tells the new size only
            // once a block of that size backs it), and the next one goes out.
            EXPECT_EQ(receiver.Take(true), VeltoReceive::kNoFrame);
            answer = Send(sender, 1, width, height);
        }
        ASSERT_EQ(answer, "ok " + std::to_string(frame));
        ASSERT_EQ(receiver.TakeFollowing(true), VeltoReceive::kFrame) << frame;
        EXPECT_EQ(receiver.width, width);
        EXPECT_EQ(receiver.velto.FrameTaken(), frame);
        EXPECT_EQ(receiver.Number(), static_cast<long>(frame));
        EXPECT_GT(receiver.velto.FrameTakenTime(), lastTime);
        lastTime = receiver.velto.FrameTakenTime();
        // The frame taken is not taken again.
        EXPECT_EQ(receiver.Take(true), VeltoReceive::kNotNew);
    }
    EXPECT_EQ(receiver.velto.FramesDropped(), 0u);

    // Ten frames published while the receiver takes none: nine of them it never sees.
    ASSERT_EQ(Send(sender, 10, 80, 40), "ok 16");
    ASSERT_EQ(receiver.Take(true), VeltoReceive::kFrame);
    EXPECT_EQ(receiver.velto.FrameTaken(), 16u);
    EXPECT_EQ(receiver.Number(), 16);
    EXPECT_EQ(receiver.velto.FramesDropped(), 9u);
    // Without onlyNew every call copies, as the module's receive does, and drops nothing more.
    EXPECT_EQ(receiver.Take(false), VeltoReceive::kFrame);
    EXPECT_EQ(receiver.velto.FramesDropped(), 9u);

    SenderFrameStatus status = {};
    ASSERT_TRUE(ReadSenderFrames("Cam", status));
    EXPECT_EQ(status.frame, 16u);
    EXPECT_EQ(status.processId, static_cast<DWORD>(sender.pid()));
    EXPECT_EQ(status.receivers, 1u);
    EXPECT_EQ(status.width, 80u);
    EXPECT_FALSE(status.writing);
}

TEST_P(FramesTest, WaitEndsOnPublishOnResizeAndOnTheSendersDeathAndTimesOutOtherwise) {
    ChildProcess sender;
    StartSender(sender, "Cam", 64, 32);
    MemoryReceiver receiver("Cam");
    ASSERT_EQ(Send(sender, 1, 64, 32), "ok 1");
    ASSERT_EQ(receiver.TakeFollowing(true), VeltoReceive::kFrame);
    EXPECT_EQ(receiver.velto.WaitFrame(0), VeltoWait::kTimeout);
    EXPECT_EQ(receiver.velto.WaitFrame(30), VeltoWait::kTimeout);

    // The wait needs no GL: it runs on a thread of its own while this one drives the sender.
    const struct {
        const char* what;
        unsigned width;
        VeltoWait expected;
    } steps[] = {{"publish", 64, VeltoWait::kNewFrame}, {"resize", 80, VeltoWait::kSenderChanged}};
    for (const auto& step : steps) {
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = static_cast<int>(receiver.velto.WaitFrame(20000)); });
        EXPECT_TRUE(StartsOk(Send(sender, 1, step.width, 32)));
        waiter.join();
        EXPECT_EQ(result.load(), static_cast<int>(step.expected)) << step.what;
        VeltoReceive taken = receiver.TakeFollowing(true);
        if (taken != VeltoReceive::kFrame && memoryShare()) {
            // The grown block's first frame got no number (see above): the next one does.
            EXPECT_TRUE(StartsOk(Send(sender, 1, step.width, 32)));
            taken = receiver.TakeFollowing(true);
        }
        EXPECT_EQ(taken, VeltoReceive::kFrame) << step.what;
    }
    EXPECT_EQ(receiver.velto.FrameTaken(), 3u);

    std::atomic<int> result{-1};
    std::thread waiter([&] { result = static_cast<int>(receiver.velto.WaitFrame(20000)); });
    sender.Kill();
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<int>(VeltoWait::kSenderGone));
    EXPECT_EQ(receiver.velto.WaitFrame(20000), VeltoWait::kSenderGone);
}

TEST_P(FramesTest, ReceiverCountFollowsReceiversThatStartExitAndAreKilled) {
    ChildProcess sender;
    StartSender(sender, "Cam", 32, 16);
    ASSERT_EQ(sender.Command("frame_status"), "ok 0 0");
    ChildProcess receivers[3];
    for (ChildProcess& receiver : receivers) StartReceiver(receiver, "Cam");
    EXPECT_EQ(sender.Command("frame_status"), "ok 0 3");
    {
        MemoryReceiver here("Cam");
        ASSERT_EQ(here.Take(true), VeltoReceive::kResized);
        EXPECT_EQ(sender.Command("frame_status"), "ok 0 4");
    }
    EXPECT_EQ(sender.Command("frame_status"), "ok 0 3");
    receivers[0].Kill();
    ASSERT_TRUE(receivers[0].Wait());
    EXPECT_EQ(sender.Command("frame_status"), "ok 0 2");
    receivers[1].CloseInput();
    ASSERT_TRUE(receivers[1].Wait());
    EXPECT_EQ(sender.Command("frame_status"), "ok 0 1");
    // A killed receiver's slot is taken again by the next one.
    receivers[2].Kill();
    ASSERT_TRUE(receivers[2].Wait());
    StartReceiver(receivers[0], "Cam");
    SenderFrameStatus status = {};
    ASSERT_TRUE(ReadSenderFrames("Cam", status));
    EXPECT_EQ(status.receivers, 1u);
}

// A sender that dies in the middle of a write leaves the frame marked incomplete and the mutex
// abandoned: the receiver, which looked at the sender just before, reads nothing of what it left,
// on the first read after the death (which finds the mutex abandoned) or on any later one.
TEST_P(FramesTest, AFrameLeftHalfWrittenByADeadSenderIsNeverRead) {
    ChildProcess sender;
    StartSender(sender, "Half", 64, 32);
    ASSERT_EQ(Send(sender, 1, 64, 32), "ok 1");
    MemoryReceiver receiver("Half");
    ASSERT_EQ(receiver.TakeFollowing(false), VeltoReceive::kFrame);
    ASSERT_EQ(receiver.Number(), 1);
    unsigned width = 64, height = 32;
    bool connected = false;
    ASSERT_TRUE(receiver.velto.PollReceiver(receiver.name, width, height, connected));
    ASSERT_TRUE(sender.WriteLine("frame_die_in_write 64 32"));
    int status = 0;
    ASSERT_TRUE(sender.Wait(20000, &status));
    ASSERT_TRUE(WIFSIGNALED(status));
    SenderFrameStatus frames = {};
    EXPECT_TRUE(ReadSenderFrames("Half", frames) && frames.writing);
    for (int read = 0; read < 3; ++read) {
        EXPECT_FALSE(receiver.velto.interop.ReadFramePixels(receiver.pixels.data(), 64 * 4, 64, 32, false, 0))
            << "read " << read << ": frame " << receiver.Number();
    }
    EXPECT_EQ(receiver.velto.FrameTaken(), 1u);
}

// A sender killed while it writes leaves its frame marked incomplete; its receiver, which copies
// on every call as the module does, never delivers a frame mixed of two writes, neither while the
// sender lives nor between its death and the moment the receiver learns of it.
TEST_P(FramesTest, AWriterKilledMidWriteLeavesNoTornFrame) {
    const char* given = std::getenv("VELTO_TORN_KILLS");
    const int rounds = given != nullptr ? std::atoi(given) : 12;
    int whole = 0, torn = 0, killedMidWrite = 0;
    for (int round = 0; round < rounds; ++round) {
        // A name per round: a receiver that outlives its sender can keep the dead sender's objects
        // alive through the stand-in's texture-memory hand-over (a fault of its own, reported
        // apart), and the next sender would take another name.
        const std::string name = "Torn" + std::to_string(round);
        ChildProcess sender;
        StartSender(sender, name.c_str(), 256, 256);
        ASSERT_EQ(sender.Command("frame_send_forever 256 256 0"), "ok");
        MemoryReceiver receiver(name.c_str());
        int taken = 0;
        for (int look = 0; look < 100000 && taken < 3 + round % 4; ++look) {
            // Before the sender's first frame the texture holds none: it is no torn frame either.
            if (receiver.TakeFollowing(false) != VeltoReceive::kFrame || receiver.Blank()) continue;
            ++taken;
            (receiver.Number() < 0 ? torn : whole)++;
        }
        sender.Kill();
        ASSERT_TRUE(sender.Wait());
        SenderFrameStatus status = {};
        if (ReadSenderFrames(name.c_str(), status) && status.writing) ++killedMidWrite;
        for (int look = 0; look < 1000 && receiver.velto.initialized; ++look) {
            if (receiver.Take(false) == VeltoReceive::kFrame) (receiver.Number() < 0 ? torn : whole)++;
        }
    }
    EXPECT_EQ(torn, 0) << whole << " whole frames";
    std::printf("%d of %d senders were killed in the middle of a write\n", killedMidWrite, rounds);
}

TEST_P(FramesTest, SharedReadersAndAnExclusiveReaderSeeOnlyWholeFramesWhileTheSenderResizes) {
    // Textures in CPU memory: under a storm of resizes the stand-in's hand-over of GPU texture
    // memory lets a receiver open a texture whose pixels it cannot see (a fault of the stand-in's
    // own, reported apart); the GPU-memory path is read by the other tests of this suite.
    ScopedEnvironment cpuTextures("VELTO_CPU_TEXTURES", "1");
    // Memory-share readers copy plain memory beside the writer: frames large enough that a copy
    // and a write overlap often.
    const std::string size = memoryShare() ? "1024 512" : "128 64";
    ChildProcess sender;
    ASSERT_TRUE(sender.StartHelper());
    ASSERT_EQ(sender.Command("frame_sender Cam " + size), "ok Cam");
    ASSERT_TRUE(StartsOk(sender.Command("frame_send 1 " + size)));
    ChildProcess receivers[4];
    for (int index = 0; index < 4; ++index) StartReceiver(receivers[index], "Cam", index == 3);
    ASSERT_EQ(sender.Command("frame_send_forever " + size + " 20"), "ok");
    for (ChildProcess& receiver : receivers) ASSERT_TRUE(receiver.WriteLine("frame_check 60"));
    for (int index = 0; index < 4; ++index) {
        ChildProcess& receiver = receivers[index];
        SCOPED_TRACE(index == 3 ? "exclusive reader" : "shared reader");
        // A receiver that follows a resize to a texture the sender has already replaced says so
        // on its standard output before it answers.
        std::string answer;
        do {
            ASSERT_TRUE(receiver.ReadLine(&answer, 60000));
        } while (!StartsOk(answer) && answer.compare(0, 5, "error") != 0);
        const std::vector<std::string> words = Words(answer);
        ASSERT_EQ(words.size(), 5u) << answer;
        EXPECT_EQ(words[1], "60") << answer;
        EXPECT_EQ(words[2], "0") << "torn frames: " << answer;
        // A memory-share reader never takes a block the sender no longer writes, so every frame
        // it takes carries the number it was counted as (interop readers of a replaced texture
        // take one uncounted).
        if (memoryShare()) {
            EXPECT_EQ(words[4], "0") << "frames taken under another number: " << answer;
        }
    }
}

// A reader stopped or killed in the middle of its copy holds the sender up once, for one lock
// wait at most, and never again.
TEST_P(FramesTest, AReaderStoppedOrKilledMidCopyDelaysTheSenderOneLockWaitAtMost) {
    Velto sender;
    const unsigned width = 64, height = 32;
    ASSERT_TRUE(sender.CreateSender("Cam", width, height, 0));
    GLuint texture = CreateRgbaTexture(width, height, nullptr);
    auto send = [&] {
        UploadNumberedFrame(texture, width, height, sender.SenderFrame() + 1);
        return sender.SendTexture(texture, GL_TEXTURE_2D, width, height, false, 0);
    };
    ASSERT_TRUE(send());
    for (int signal : {SIGSTOP, SIGKILL}) {
        ChildProcess reader;
        StartReceiver(reader, "Cam");
        ASSERT_EQ(reader.Command("frame_stall_read"), "ok");
        ASSERT_EQ(kill(reader.pid(), signal), 0);
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(send());
        const Clock::time_point first = Clock::now();
        for (int frame = 0; frame < 10; ++frame) EXPECT_TRUE(send());
        const Clock::time_point end = Clock::now();
        const auto ms = [](Clock::duration d) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        };
        // The first write waits for the reader's copy (one lock wait, 67 ms), later ones do not.
        EXPECT_GE(ms(first - start), 50) << signal;
        EXPECT_LT(ms(first - start), 1000) << signal;
        EXPECT_LT(ms(end - first), 10 * 67 / 2) << signal;
        if (signal == SIGSTOP) kill(reader.pid(), SIGCONT);
    }
    glDeleteTextures(1, &texture);
}

// A memory-share sender written without the frame block that took the name of ours while our
// receiver still holds our sender's block: the receiver copies under the pixel block's mutex, as
// from any sender without a frame block, and takes every frame.
TEST_P(FramesTest, AReceiverOfASenderThatTookTheNameOfOursCopiesUnderTheBlockMutex) {
    if (!memoryShare()) GTEST_SKIP() << "the pixel block is memory share's";
    const unsigned width = 64, height = 32;
    GLuint texture = CreateRgbaTexture(width, height, nullptr);
    MemoryReceiver receiver("Cam");
    {
        Velto ours;
        ASSERT_TRUE(ours.CreateSender("Cam", width, height, 0));
        UploadNumberedFrame(texture, width, height, 1);
        ASSERT_TRUE(ours.SendTexture(texture, GL_TEXTURE_2D, width, height, false, 0));
        ASSERT_EQ(receiver.TakeFollowing(false), VeltoReceive::kFrame);
        ASSERT_TRUE(receiver.velto.FrameNumbersKnown());
        ours.ReleaseSender(0);
    }
    Velto plain;
    ASSERT_TRUE(plain.CreateSender("Cam", width, height, 0));
    plain.interop.frameWriter = nullptr;
    plain.frameWriter.Close();
    for (long number : {7, 8}) {
        UploadNumberedFrame(texture, width, height, number);
        ASSERT_TRUE(plain.SendTexture(texture, GL_TEXTURE_2D, width, height, false, 0));
        ASSERT_EQ(receiver.TakeFollowing(false), VeltoReceive::kFrame) << number;
        EXPECT_EQ(receiver.Number(), number);
    }
    // Held by another thread (this one would take it again), the mutex keeps the receiver out.
    std::promise<void> held, release;
    std::thread holder([&] {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "Cam_map_mutex");
        WaitForSingleObject(mutex, 1000);
        held.set_value();
        release.get_future().wait();
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    held.get_future().wait();
    EXPECT_EQ(receiver.Take(false), VeltoReceive::kNoFrame);
    release.set_value();
    holder.join();
    EXPECT_EQ(receiver.Take(false), VeltoReceive::kFrame);
    plain.ReleaseSender(0);
    glDeleteTextures(1, &texture);
}

INSTANTIATE_TEST_SUITE_P(Modes, FramesTest, ::testing::Range(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return kModes[info.param].name; });

// A sender written without the frame block: its receivers take every look as a possibly new
// frame, as before, and say that its frame numbers are unknown.
class UnnumberedSenderTest : public IsolatedTest {
protected:
    EglPbufferContext gl{16, 16};
};

TEST_F(UnnumberedSenderTest, IsReceivedAsBeforeWithItsNumbersUnknown) {
    VELTO_REQUIRE_CONTEXT(gl);
    Velto sender;
    const unsigned width = 32, height = 16;
    ASSERT_TRUE(sender.CreateSender("Plain", width, height, 0));
    sender.interop.frameWriter = nullptr;
    sender.frameWriter.Close();
    SenderFrameStatus status = {};
    EXPECT_FALSE(ReadSenderFrames("Plain", status));

    GLuint texture = CreateRgbaTexture(width, height, nullptr);
    UploadNumberedFrame(texture, width, height, 7);
    ASSERT_TRUE(sender.SendTexture(texture, GL_TEXTURE_2D, width, height, false, 0));
    MemoryReceiver receiver("Plain");
    for (int look = 0; look < 3; ++look) {
        ASSERT_EQ(receiver.TakeFollowing(true), VeltoReceive::kFrame) << look;
        EXPECT_EQ(receiver.Number(), 7);
    }
    EXPECT_FALSE(receiver.velto.FrameNumbersKnown());
    EXPECT_EQ(receiver.velto.FrameTaken(), 0u);
    EXPECT_EQ(receiver.velto.FramesDropped(), 0u);
    EXPECT_EQ(receiver.velto.WaitFrame(100), VeltoWait::kNewFrame);
    sender.ReleaseSender(0);
    EXPECT_EQ(receiver.velto.WaitFrame(100), VeltoWait::kSenderGone);
    glDeleteTextures(1, &texture);
}

// A sender lists its name before it makes its frame block: a receiver that connected in between
// finds the block on a later poll and numbers the frames from then on.
TEST_F(UnnumberedSenderTest, AFrameBlockMadeAfterTheConnectionIsFoundByALaterPoll) {
    VELTO_REQUIRE_CONTEXT(gl);
    Velto sender;
    const unsigned width = 32, height = 16;
    ASSERT_TRUE(sender.CreateSender("Late", width, height, 0));
    sender.interop.frameWriter = nullptr;
    sender.frameWriter.Close();
    GLuint texture = CreateRgbaTexture(width, height, nullptr);
    UploadNumberedFrame(texture, width, height, 3);
    ASSERT_TRUE(sender.SendTexture(texture, GL_TEXTURE_2D, width, height, false, 0));
    MemoryReceiver receiver("Late");
    ASSERT_EQ(receiver.TakeFollowing(false), VeltoReceive::kFrame);
    EXPECT_FALSE(receiver.velto.FrameNumbersKnown());

    ASSERT_TRUE(sender.frameWriter.Open("Late", width, height, sender.format, sender.shareHandle));
    sender.interop.frameWriter = &sender.frameWriter;
    ASSERT_TRUE(sender.SendTexture(texture, GL_TEXTURE_2D, width, height, false, 0));
    int polls = 0;
    while (!receiver.velto.FrameNumbersKnown() && polls < 200) {
        receiver.Take(false);
        ++polls;
    }
    EXPECT_TRUE(receiver.velto.FrameNumbersKnown()) << polls << " polls";
    ASSERT_TRUE(sender.SendTexture(texture, GL_TEXTURE_2D, width, height, false, 0));
    ASSERT_EQ(receiver.Take(true), VeltoReceive::kFrame);
    EXPECT_EQ(receiver.velto.FrameTaken(), sender.SenderFrame());
    sender.ReleaseSender(0);
    glDeleteTextures(1, &texture);
}

}  // namespace

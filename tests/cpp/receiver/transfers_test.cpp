// The CPU-copy and memory-share transfers between a sender and a receiver controller: every
// pixel arrives at a size whose rows the driver pads, flipped where asked and one call late per
// buffered side; a held access mutex bounds a write; a memory-share sender that grows while a
// receiver holds the old block never overruns it and is followed once the receiver reconnects;
// pixel-store state that the caller left set neither moves the rows nor is changed.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cpp/pixel_copy/image_rows.h"
#include "cpp/receiver/sender_and_receiver.h"
#include "platform/testing.h"

namespace {

// api ("dx11" or "dx9"), Buffering, sender inverts, receiver inverts
typedef std::tuple<const char*, bool, bool, bool> CpuCase;

class CpuCopy : public SenderAndReceiver, public ::testing::WithParamInterface<CpuCase> {};

TEST_P(CpuCopy, EveryPixelArrivesFlippedWhereAskedAndLateByOneCallPerBufferedSide) {
    const bool dx9 = std::string(std::get<0>(GetParam())) == "dx9";
    const bool buffering = std::get<1>(GetParam());
    const bool senderInverts = std::get<2>(GetParam());
    const bool receiverInverts = std::get<3>(GetParam());
    WriteSetting("CPU", 1);
    WriteSetting("DX9", dx9 ? 1 : 0);
    WriteSetting("Buffering", buffering ? 1 : 0);
    if (!OpenContext(dx9)) {
        if (gl->unavailable()) GTEST_SKIP() << gl->error();
        FAIL() << gl->error();
    }
    Connect("cpu", kWidth, kHeight);
    ASSERT_TRUE(sender->interop.cpuMode);
    ASSERT_EQ(dx9, sender->interop.useDX9);

    const int lag = buffering ? 2 : 0;
    std::vector<std::vector<uint8_t>> frames;
    for (int call = 0; call < 4; ++call) {
        frames.push_back(MakeRgbaPattern(kWidth, kHeight, 100 + call));
        Send(frames.back(), kWidth, kHeight, senderInverts);
        ASSERT_TRUE(Receive(kWidth, kHeight, receiverInverts)) << "call " << call;
        if (call < lag) continue;
        std::vector<uint8_t> expected = frames[call - lag];
        if (senderInverts != receiverInverts) expected = Flipped(expected, kWidth, kHeight);
        ASSERT_EQ(expected, ReadRgbaTexture(receiverTexture, kWidth, kHeight)) << "call " << call;
    }
}

std::string CpuCaseName(const ::testing::TestParamInfo<CpuCase>& info) {
    return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_buffered" : "_direct") +
           (std::get<2>(info.param) ? "_senderFlips" : "") + (std::get<3>(info.param) ? "_receiverFlips" : "");
}

INSTANTIATE_TEST_SUITE_P(Modes, CpuCopy,
                         ::testing::Combine(::testing::Values("dx11", "dx9"), ::testing::Bool(), ::testing::Bool(),
                                            ::testing::Bool()),
                         CpuCaseName);

// Pixel-store state that a caller left set for its own transfers: a row length, skips and 8-byte
// alignment, each of which would move the rows of an unguarded copy (here still inside the memory).
class StrayPixelStore {
public:
    StrayPixelStore() {
        for (const Store& store : kStores) glPixelStorei(store.name, store.stray);
    }
    ~StrayPixelStore() {
        for (const Store& store : kStores) glPixelStorei(store.name, store.initial);
    }
    bool Kept() const {
        for (const Store& store : kStores) {
            GLint value = -1;
            glGetIntegerv(store.name, &value);
            if (value != store.stray) return false;
        }
        return true;
    }

private:
    struct Store {
        GLenum name;
        GLint stray;
        GLint initial;
    };
    static constexpr Store kStores[] = {
        {GL_PACK_ALIGNMENT, 8, 4},   {GL_PACK_ROW_LENGTH, 32, 0},   {GL_PACK_SKIP_ROWS, 1, 0},
        {GL_PACK_SKIP_PIXELS, 2, 0}, {GL_UNPACK_ALIGNMENT, 8, 4},   {GL_UNPACK_ROW_LENGTH, 32, 0},
        {GL_UNPACK_SKIP_ROWS, 1, 0}, {GL_UNPACK_SKIP_PIXELS, 2, 0},
    };
};

// setting ("CPU" or "MemoryShare"), Buffering
typedef std::tuple<const char*, bool> StrayCase;

class CallersPixelStore : public SenderAndReceiver, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(CallersPixelStore, NeitherMovesTheRowsNorIsChanged) {
    const bool buffering = std::get<1>(GetParam());
    WriteSetting(std::get<0>(GetParam()), 1);
    WriteSetting("Buffering", buffering ? 1 : 0);
    ASSERT_TRUE(OpenContext(false)) << gl->error();
    // 64 pixels make 256-byte rows, which the driver does not pad: no row length of its own.
    const int width = 64, height = 8;
    Connect("stray", width, height);
    const int lag = buffering ? 2 : 0;
    std::vector<std::vector<uint8_t>> frames;
    for (int call = 0; call < 3 + lag; ++call) {
        frames.push_back(MakeRgbaPattern(width, height, 40 + call));
        Upload(senderTexture, width, height, frames.back());
        {
            StrayPixelStore stray;
            ASSERT_TRUE(sender->SendTexture(senderTexture, GL_TEXTURE_2D, width, height, false, 0));
            ASSERT_TRUE(Receive(width, height, false)) << "call " << call;
            ASSERT_TRUE(stray.Kept()) << "call " << call;
        }
        if (call < lag) continue;
        ASSERT_EQ(frames[call - lag], ReadRgbaTexture(receiverTexture, width, height)) << "call " << call;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CallersPixelStore,
                         ::testing::Combine(::testing::Values("CPU", "MemoryShare"), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<StrayCase>& info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_buffered" : "_direct");
                         });

// Holds a named mutex on its own thread (mutexes belong to threads) until released.
class MutexHolder {
public:
    explicit MutexHolder(const std::string& name) {
        std::future<void> heldNow = held_.get_future();
        thread_ = std::thread([this, name] {
            HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
            WaitForSingleObject(mutex, 1000);
            held_.set_value();
            release_.get_future().wait();
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        });
        heldNow.wait();
    }
    ~MutexHolder() {
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> held_;
    std::promise<void> release_;
    std::thread thread_;
};

bool FreeForAnotherThread(const std::string& name) {
    bool free = false;
    std::thread probe([&] {
        HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        if (mutex == nullptr) return;
        free = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
        if (free) ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    probe.join();
    return free;
}

TEST_F(SenderAndReceiver, AWriteGivesUpWhenTheAccessMutexIsHeldElsewhere) {
    WriteSetting("CPU", 1);
    ASSERT_TRUE(OpenContext(false)) << gl->error();
    Connect("held", kWidth, kHeight);
    std::vector<uint8_t> frame = MakeRgbaPattern(kWidth, kHeight, 9);
    {
        MutexHolder holder("held_VeltoAccessMutex");
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Send(frame, kWidth, kHeight, false));
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(50));
        EXPECT_LT(waited, std::chrono::seconds(2));
    }
    EXPECT_TRUE(Send(frame, kWidth, kHeight, false));
    ASSERT_TRUE(Receive(kWidth, kHeight, false));
    EXPECT_EQ(frame, ReadRgbaTexture(receiverTexture, kWidth, kHeight));
}

TEST_F(SenderAndReceiver, ASurfaceThatCannotBeLockedFailsTheReadAndFreesTheMutex) {
    WriteSetting("CPU", 1);
    WriteSetting("DX9", 1);
    if (!OpenContext(true)) {
        if (gl->unavailable()) GTEST_SKIP() << gl->error();
        FAIL() << gl->error();
    }
    Connect("lock", kWidth, kHeight);
    ASSERT_TRUE(Send(MakeRgbaPattern(kWidth, kHeight, 10), kWidth, kHeight, false));
    TestD3DFailCall("LockRect", D3DERR_INVALIDCALL, 1);
    EXPECT_FALSE(Receive(kWidth, kHeight, false));
    EXPECT_TRUE(FreeForAnotherThread("lock_VeltoAccessMutex"));
}

TEST_F(SenderAndReceiver, MemoryShareBlockHoldsRgbaRowZeroFirst) {
    WriteSetting("MemoryShare", 1);
    ASSERT_TRUE(OpenContext(false)) << gl->error();
    Connect("layout", 2, 2);
    const std::vector<uint8_t> redBottomLeft = {255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    for (bool invert : {false, true}) {
        ASSERT_TRUE(Send(redBottomLeft, 2, 2, invert));
        VeltoSharedMemory block;
        ASSERT_TRUE(block.Open("layout_map"));
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block.Lock());
        ASSERT_NE(nullptr, bytes);
        std::vector<uint8_t> seen(bytes, bytes + 16);
        block.Unlock();
        EXPECT_EQ(invert ? Flipped(redBottomLeft, 2, 2) : redBottomLeft, seen) << "invert " << invert;
    }
}

// Textures larger than the frame, upright (RGBA8 textures are read into and written from the block
// directly) and flipped on both sides (through the local texture): the frame's corner of the
// sender's texture lands in the same corner of the receiver's, and nothing else changes there.
TEST_F(SenderAndReceiver, MemoryShareTouchesOnlyTheFramesCornerOfLargerTextures) {
    WriteSetting("MemoryShare", 1);
    ASSERT_TRUE(OpenContext(false)) << gl->error();
    Connect("corner", kWidth, kHeight);
    const int wide = kWidth + 13, tall = kHeight + 5;
    auto corner = [&](const std::vector<uint8_t>& image) {
        std::vector<uint8_t> part;
        for (int y = 0; y < kHeight; ++y)
            part.insert(part.end(), image.begin() + y * wide * 4, image.begin() + (y * wide + kWidth) * 4);
        return part;
    };
    for (bool invert : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "invert " << invert);
        const std::vector<uint8_t> source = MakeRgbaPattern(wide, tall, invert ? 31 : 32);
        const std::vector<uint8_t> before = MakeRgbaPattern(wide, tall, invert ? 33 : 34);
        glDeleteTextures(1, &senderTexture);
        glDeleteTextures(1, &receiverTexture);
        senderTexture = CreateRgbaTexture(wide, tall, source);
        receiverTexture = CreateRgbaTexture(wide, tall, before);
        ASSERT_TRUE(sender->SendTexture(senderTexture, GL_TEXTURE_2D, kWidth, kHeight, invert, 0));
        ASSERT_TRUE(Receive(kWidth, kHeight, invert));
        std::vector<uint8_t> expected = before;
        const std::vector<uint8_t> frame = corner(source);
        for (int y = 0; y < kHeight; ++y)
            std::copy(frame.begin() + y * kWidth * 4, frame.begin() + (y + 1) * kWidth * 4,
                      expected.begin() + y * wide * 4);
        EXPECT_EQ(expected, ReadRgbaTexture(receiverTexture, wide, tall));
    }
}

TEST_F(SenderAndReceiver, MemoryShareSenderThatGrowsIsFollowedWithoutOverrun) {
    WriteSetting("MemoryShare", 1);
    ASSERT_TRUE(OpenContext(false)) << gl->error();
    Connect("grow", 40, 20);
    std::vector<uint8_t> small = MakeRgbaPattern(40, 20, 11);
    ASSERT_TRUE(Send(small, 40, 20, false));
    ASSERT_TRUE(Receive(40, 20, false));
    ASSERT_EQ(small, ReadRgbaTexture(receiverTexture, 40, 20));

    // The sender grows while the receiver still holds the 40 x 20 block.
    glDeleteTextures(1, &senderTexture);
    senderTexture = CreateRgbaTexture(64, 48, nullptr);
    std::vector<uint8_t> large = MakeRgbaPattern(64, 48, 12);
    EXPECT_TRUE(Send(large, 64, 48, false));   // the resize itself publishes no frame
    EXPECT_FALSE(Send(large, 64, 48, false));  // the old block is too small and still held
    EXPECT_EQ(64u, sender->width);

    // The receiver reconnects at the new size and lets the old block go.
    EXPECT_TRUE(Receive(40, 20, false));
    glDeleteTextures(1, &receiverTexture);
    receiverTexture = CreateRgbaTexture(64, 48, std::vector<uint8_t>(64 * 48 * 4, 0));
    EXPECT_TRUE(Send(large, 64, 48, false));
    ASSERT_TRUE(Receive(64, 48, false));
    EXPECT_EQ(large, ReadRgbaTexture(receiverTexture, 64, 48));
}

// Every share mode as a user chooses it. GPU interop ignores Buffering.
struct ShareMode {
    const char* name;
    const char* setting;  // set to 1, with "DX9" where dx9
    bool dx9;
    bool throughCpu;
};
const ShareMode kShareModes[] = {
    {"interop", nullptr, false, false}, {"interopDx9", nullptr, true, false},   {"cpu", "CPU", false, true},
    {"cpuDx9", "CPU", true, true},      {"memory", "MemoryShare", false, true},
};

// share mode, invert, Buffering
typedef std::tuple<int, bool, bool> HostCase;

class HostFramebuffer : public SenderAndReceiver, public ::testing::WithParamInterface<HostCase> {
protected:
    void ExpectHostBound(const char* what) {
        GLint draw = -1, read = -1;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        EXPECT_EQ(draw, static_cast<GLint>(host)) << what;
        EXPECT_EQ(read, static_cast<GLint>(host)) << what;
    }
    // Each call starts with some other framebuffer of the caller's bound.
    bool SendWithHost(bool invert, const char* what, int width = kWidth) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, stray);
        const bool sent = sender->SendTexture(senderTexture, GL_TEXTURE_2D, width, kHeight, invert, host);
        ExpectHostBound(what);
        return sent;
    }
    bool ReceiveWithHost(bool invert, const char* what) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, stray);
        const bool received =
            receiver->ReceiveFrame(nameBuffer, kWidth, kHeight, receiverTexture, GL_TEXTURE_2D, invert, host);
        ExpectHostBound(what);
        return received;
    }

    GLuint host = 0;
    GLuint stray = 0;
};

TEST_P(HostFramebuffer, IsBoundWhenEveryTransferReturnsHoweverItEnds) {
    const ShareMode& mode = kShareModes[std::get<0>(GetParam())];
    const bool invert = std::get<1>(GetParam());
    const bool buffering = std::get<2>(GetParam());
    if (mode.setting != nullptr) WriteSetting(mode.setting, 1);
    WriteSetting("DX9", mode.dx9 ? 1 : 0);
    WriteSetting("Buffering", buffering ? 1 : 0);
    if (!OpenContext(mode.dx9)) {
        if (gl->unavailable()) GTEST_SKIP() << gl->error();
        FAIL() << gl->error();
    }
    Connect("host", kWidth, kHeight);
    GLuint names[2] = {};
    glGenFramebuffersEXT(2, names);
    host = names[0];
    stray = names[1];

    const int lag = buffering && mode.throughCpu ? 2 : 0;
    std::vector<std::vector<uint8_t>> frames;
    for (int call = 0; call < 2 + lag; ++call) {
        frames.push_back(MakeRgbaPattern(kWidth, kHeight, 60 + call));
        Upload(senderTexture, kWidth, kHeight, frames.back());
        ASSERT_TRUE(SendWithHost(invert, "send"));
        ASSERT_TRUE(ReceiveWithHost(invert, "receive"));
    }
    EXPECT_EQ(frames[frames.size() - 1 - lag], ReadRgbaTexture(receiverTexture, kWidth, kHeight));

    {
        // Calls that give up: the lock they need is held elsewhere. A receiver of a sender with a
        // frame block reads the shared texture (or pixel block) beside the mutex's holder (another
        // reader).
        const bool memory = mode.name == std::string("memory");
        MutexHolder holder(memory ? "host_map_mutex" : "host_VeltoAccessMutex");
        EXPECT_FALSE(SendWithHost(invert, "refused send"));
        EXPECT_TRUE(ReceiveWithHost(invert, "shared receive"));
    }
    // Calls that run no transfer: a resize, and the receiver's reconnection that follows it.
    EXPECT_TRUE(SendWithHost(invert, "resize", kWidth + 2));
    EXPECT_TRUE(ReceiveWithHost(invert, "reconnection"));
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteFramebuffersEXT(2, names);
}

INSTANTIATE_TEST_SUITE_P(Modes, HostFramebuffer,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                             return std::string(kShareModes[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_inverted" : "_upright") +
                                    (std::get<2>(info.param) ? "_buffered" : "_direct");
                         });

}  // namespace

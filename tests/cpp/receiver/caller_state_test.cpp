// The caller's GL state and its textures, in every share mode with and without pixel buffers: state
// that a caller leaves set (pixel buffers bound, a scissor box, sRGB writes, rasterizer discard, a
// texture bound, an error queued) neither changes a frame nor is changed by one; and a texture
// that cannot be copied makes the call fail with its framebuffer status instead of reporting a copy.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "cpp/receiver/sender_and_receiver.h"

namespace {

struct ShareMode {
    const char* name;
    const char* settings[2];  // values set to 1
    bool window;              // Direct3D 9Ex needs a window
};

const ShareMode kModes[] = {
    {"interop", {nullptr, nullptr}, false},
    {"cpu", {"CPU", nullptr}, false},
    {"memory", {"MemoryShare", nullptr}, false},
    {"dx9", {"DX9", nullptr}, true},
    {"dx9cpu", {"DX9", "CPU"}, true},
};

GLint Integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

// A piece of caller state: set before a call, still as set after it, given up at the end.
struct CallerState {
    const char* what;
    std::function<void()> set;
    std::function<bool()> kept;
    std::function<void()> undo;
};

// A buffer with a store far too small for any frame, bound where a frame's pixels would go.
GLuint BindSmallBuffer(GLenum target) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(target, buffer);
    glBufferData(target, 64, nullptr, target == GL_PIXEL_PACK_BUFFER ? GL_STREAM_READ : GL_STREAM_DRAW);
    return buffer;
}

std::vector<CallerState> CallerStates(GLuint ownTexture) {
    static GLuint buffer = 0;
    auto buffered = [](GLenum target, GLenum binding) {
        return CallerState{target == GL_PIXEL_PACK_BUFFER ? "pack buffer bound" : "unpack buffer bound",
                           [=] { buffer = BindSmallBuffer(target); }, [=] { return Integer(binding) == GLint(buffer); },
                           [=] {
                               glBindBuffer(target, 0);
                               glDeleteBuffers(1, &buffer);
                           }};
    };
    auto enabled = [](const char* what, GLenum name) {
        return CallerState{what, [=] { glEnable(name); }, [=] { return glIsEnabled(name) == GL_TRUE; },
                           [=] { glDisable(name); }};
    };
    return {
        {"nothing", [] {}, [] { return glGetError() == GL_NO_ERROR; }, [] {}},
        buffered(GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING),
        buffered(GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING),
        {"1x1 scissor box",
         [] {
             glEnable(GL_SCISSOR_TEST);
             glScissor(0, 0, 1, 1);
         },
         [] {
             GLint box[4] = {};
             glGetIntegerv(GL_SCISSOR_BOX, box);
             return glIsEnabled(GL_SCISSOR_TEST) && box[0] == 0 && box[1] == 0 && box[2] == 1 && box[3] == 1;
         },
         [] { glDisable(GL_SCISSOR_TEST); }},
        enabled("sRGB writes", GL_FRAMEBUFFER_SRGB),
        enabled("rasterizer discard", GL_RASTERIZER_DISCARD),
        {"texture bound", [=] { glBindTexture(GL_TEXTURE_2D, ownTexture); },
         [=] { return Integer(GL_TEXTURE_BINDING_2D) == GLint(ownTexture); }, [] { glBindTexture(GL_TEXTURE_2D, 0); }},
        // The error is the caller's: it is still there, alone, after the call.
        {"error queued", [] { glBindTexture(0x1234, 1); },
         [] { return glGetError() == GL_INVALID_ENUM && glGetError() == GL_NO_ERROR; }, [] {}},
    };
}

typedef std::tuple<int, bool> ModeCase;  // index into kModes, Buffering

class EveryShareMode : public SenderAndReceiver, public ::testing::WithParamInterface<ModeCase> {
protected:
    void SetUp() override {
        const ShareMode& mode = kModes[std::get<0>(GetParam())];
        for (const char* setting : mode.settings) {
            if (setting != nullptr) WriteSetting(setting, 1);
        }
        WriteSetting("Buffering", std::get<1>(GetParam()) ? 1 : 0);
        if (!OpenContext(mode.window)) {
            if (gl->unavailable()) GTEST_SKIP() << gl->error();
            FAIL() << gl->error();
        }
        // A buffered CPU side delivers the previous call's frame from its second call on.
        const bool copiesThroughCpu = std::string(mode.name) != "interop" && std::string(mode.name) != "dx9";
        lag = std::get<1>(GetParam()) && copiesThroughCpu ? 2 : 0;
    }
    // A fresh sender and receiver: nothing of one case's buffers is left for the next.
    void Reconnect(const std::string& name) {
        receiver.reset();
        sender.reset();
        glDeleteTextures(1, &senderTexture);
        glDeleteTextures(1, &receiverTexture);
        Connect(name.c_str(), kWidth, kHeight);
    }

    int lag = 0;
};

std::string ModeCaseName(const ::testing::TestParamInfo<ModeCase>& info) {
    return std::string(kModes[std::get<0>(info.param)].name) + (std::get<1>(info.param) ? "_buffered" : "_direct");
}

TEST_P(EveryShareMode, CallerStateNeitherChangesAFrameNorIsChangedByOne) {
    GLuint own = CreateRgbaTexture(4, 4, nullptr);
    int round = 0;
    for (const CallerState& state : CallerStates(own)) {
        SCOPED_TRACE(state.what);
        Reconnect("state" + std::to_string(round++));
        std::vector<std::vector<uint8_t>> frames;
        for (int call = 0; call < 3 + lag; ++call) {
            frames.push_back(MakeRgbaPattern(kWidth, kHeight, 60 + call));
            Upload(senderTexture, kWidth, kHeight, frames.back());
            state.set();
            EXPECT_TRUE(sender->SendTexture(senderTexture, GL_TEXTURE_2D, kWidth, kHeight, false, 0)) << call;
            EXPECT_TRUE(state.kept()) << "after the send of call " << call;
            state.undo();
            state.set();
            EXPECT_TRUE(Receive(kWidth, kHeight, false)) << call;
            EXPECT_TRUE(state.kept()) << "after the receive of call " << call;
            state.undo();
            if (call >= lag) {
                EXPECT_EQ(frames[call - lag], ReadRgbaTexture(receiverTexture, kWidth, kHeight)) << call;
            }
        }
    }
    glDeleteTextures(1, &own);
}

// A texture that a transfer cannot copy into or out of, and the framebuffer status it gives.
struct UnusableTexture {
    const char* what;
    GLuint texture;
    GLenum target;
    const char* line;
};

TEST_P(EveryShareMode, ATransferThatCopiedNothingSaysSo) {
    const char* missing = "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT\n";
    GLuint deleted = CreateRgbaTexture(kWidth, kHeight, nullptr);
    glDeleteTextures(1, &deleted);
    GLuint empty = 0;
    glGenTextures(1, &empty);
    glBindTexture(GL_TEXTURE_2D, empty);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLuint small = CreateRgbaTexture(kWidth, kHeight / 2, nullptr);
    Reconnect("nothing");
    const std::vector<uint8_t> frame = MakeRgbaPattern(kWidth, kHeight, 70);
    for (int call = 0; call <= lag; ++call) {
        ASSERT_TRUE(Send(frame, kWidth, kHeight, false));
        ASSERT_TRUE(Receive(kWidth, kHeight, false));
    }
    ASSERT_EQ(frame, ReadRgbaTexture(receiverTexture, kWidth, kHeight));

    const UnusableTexture cases[] = {
        {"texture 0", 0, GL_TEXTURE_2D, missing},
        {"a deleted texture", deleted, GL_TEXTURE_2D, missing},
        {"a name that never was a texture", 4242, GL_TEXTURE_2D, missing},
        {"target 1234", senderTexture, 1234, missing},
        {"a texture without storage", empty, GL_TEXTURE_2D, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT\n"},
        {"a texture smaller than the frame", small, GL_TEXTURE_2D,
         "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT - width-height problems?\n"},
    };
    for (const UnusableTexture& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(sender->SendTexture(c.texture, c.target, kWidth, kHeight, false, 0));
        EXPECT_EQ(c.line, ::testing::internal::GetCapturedStdout());
        EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
        if (c.texture == 0) continue;  // a receive into texture 0 only tests the connection
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(receiver->ReceiveFrame(nameBuffer, kWidth, kHeight, c.texture, c.target, false, 0));
        EXPECT_EQ(c.line, ::testing::internal::GetCapturedStdout());
        EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
    }
    // Nothing was published in between: the receiver still gets the last whole frame.
    for (int call = 0; call <= lag; ++call) ASSERT_TRUE(Receive(kWidth, kHeight, false));
    EXPECT_EQ(frame, ReadRgbaTexture(receiverTexture, kWidth, kHeight));
    EXPECT_TRUE(receiver->ReceiveFrame(nameBuffer, kWidth, kHeight, 0, GL_TEXTURE_2D, false, 0));
    glDeleteTextures(1, &empty);
    glDeleteTextures(1, &small);
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryShareMode,
                         ::testing::Combine(::testing::Range(0, int(sizeof(kModes) / sizeof(kModes[0]))),
                                            ::testing::Bool()),
                         ModeCaseName);

}  // namespace

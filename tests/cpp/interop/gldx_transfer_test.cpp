// Frames in GPU interop mode and the GPU-side helpers of the other modes.
#include <chrono>
#include <future>
#include <thread>

#include "interop/velto_interop.h"
#include "interop_fixture.h"
#include "platform/testing/kernel.h"

namespace {

// Width and height differ, so a copy that mixed them up would not pass. A frame is 4 rows of 8 * 4
// = 32 bytes, 128 bytes in all.
const unsigned kWidth = 8;
const unsigned kHeight = 4;

// Starts at -1 so that a query that wrote nothing cannot pass for 0, the default framebuffer.
GLint BoundFramebuffer() {
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    return bound;
}

// Gives each test a sender linked under the name "Cam", a GL texture holding a known pattern, and
// a framebuffer name that plays the host's. The GL context is a member of the base class, so it
// outlives everything declared here.
class GldxTransferTest : public GlInteropTest {
protected:
    void SetUp() override {
        GlInteropTest::SetUp();
        // A fatal failure or skip in the base SetUp only returns from that function, so it has to
        // be checked here before any GL call.
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(sender.SetupExtensions());
        ASSERT_TRUE(sender.CreateInterop(nullptr, "Cam", kWidth, kHeight, 0, false));
        pattern = MakeRgbaPattern(kWidth, kHeight, 7);
        source = CreateRgbaTexture(kWidth, kHeight, pattern);
        ASSERT_NE(source, 0u);
        glGenFramebuffersEXT(1, &hostFBO);
    }
    // GoogleTest runs this even when SetUp failed or skipped, hence the checks for names that were
    // never made.
    void TearDown() override {
        if (source != 0) glDeleteTextures(1, &source);
        if (hostFBO != 0) glDeleteFramebuffersEXT(1, &hostFBO);
        sender.ReleaseInterop(true);
    }

    // Reads the sender's shared texture back through its own Direct3D device. The bytes come out
    // as BGRA, so expectations convert the RGBA pattern first.
    std::vector<uint8_t> Shared() { return ReadD3D11Texture(sender.dx11.device, sender.dx11.texture); }

    veltoInterop sender;
    std::vector<uint8_t> pattern;
    GLuint source = 0;
    GLuint hostFBO = 0;
};

TEST_F(GldxTransferTest, WriteDeliversTheCallersPixelsAndInvertReversesTheRows) {
    // The last argument names the framebuffer that must be bound when the call returns, which the
    // binding check below confirms.
    ASSERT_TRUE(sender.WriteFrameGLDX(source, GL_TEXTURE_2D, kWidth, kHeight, false, hostFBO));
    EXPECT_EQ(Shared(), RgbaToBgra(pattern)) << "BGRA in Direct3D, GL row 0 first";
    EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(hostFBO));

    // With invert on, shared row 0 holds row 3 of the pattern. A host framebuffer of 0 must leave
    // the default one bound.
    ASSERT_TRUE(sender.WriteFrame(source, GL_TEXTURE_2D, kWidth, kHeight, true, 0));
    EXPECT_EQ(Shared(), RgbaToBgra(FlipRows(pattern, kWidth, kHeight)));
    EXPECT_EQ(BoundFramebuffer(), 0);

    sender.blitAvailable = false;  // the copy without a blit cannot flip
    // Invert is still requested and the call still succeeds, but the rows arrive in their original
    // order.
    ASSERT_TRUE(sender.WriteFrameGLDX(source, GL_TEXTURE_2D, kWidth, kHeight, true, 0));
    EXPECT_EQ(Shared(), RgbaToBgra(pattern));
}

TEST_F(GldxTransferTest, ReceiverReadsWhatTheSenderWrote) {
    ASSERT_TRUE(sender.WriteFrameGLDX(source, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
    veltoInterop receiver;
    ASSERT_TRUE(receiver.SetupExtensions());
    // Same name and size as the sender; only the last argument differs, true here and false for
    // the sender.
    ASSERT_TRUE(receiver.CreateInterop(nullptr, "Cam", kWidth, kHeight, 0, true));
    GLuint target = CreateRgbaTexture(kWidth, kHeight, nullptr);
    ASSERT_TRUE(receiver.ReadFrame(target, GL_TEXTURE_2D, kWidth, kHeight, false, hostFBO));
    EXPECT_EQ(ReadRgbaTexture(target, kWidth, kHeight), pattern);
    EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(hostFBO));
    ASSERT_TRUE(receiver.ReadFrameGLDX(target, GL_TEXTURE_2D, kWidth, kHeight, true, 0));
    EXPECT_EQ(ReadRgbaTexture(target, kWidth, kHeight), FlipRows(pattern, kWidth, kHeight));
    EXPECT_EQ(Shared(), RgbaToBgra(pattern)) << "reading leaves the shared pixels alone";
    glDeleteTextures(1, &target);
    receiver.ReleaseInterop(true);
}

TEST_F(GldxTransferTest, OtherSizeIsRefusedWithoutTouchingTheMutex) {
    // Clears the counts that SetUp may have added, so the zero below speaks for the two refused
    // calls alone.
    velto_testing::ResetKernelCallCounts();
    EXPECT_FALSE(sender.WriteFrameGLDX(source, GL_TEXTURE_2D, kWidth + 1, kHeight, false, 0));
    EXPECT_FALSE(sender.ReadFrameGLDX(source, GL_TEXTURE_2D, kWidth, kHeight - 1, false, 0));
    EXPECT_EQ(velto_testing::GetKernelCallCounts().waitForSingleObject, 0u);

    veltoInterop unlinked;
    EXPECT_FALSE(unlinked.WriteFrameGLDX(source, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
}

TEST_F(GldxTransferTest, NameThatIsNoTexturePrintsTheStatusFailsAndKeepsHostFbo) {
    // A good frame first gives the shared texture known pixels, so anything the failing write
    // copied would show.
    ASSERT_TRUE(sender.WriteFrameGLDX(source, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
    StdoutCapture output;
    output.Start();
    EXPECT_FALSE(sender.WriteFrameGLDX(4242, GL_TEXTURE_2D, kWidth, kHeight, false, hostFBO));
    const std::string printed = output.Stop();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that accepts whichever incomplete status is reported.
    EXPECT_EQ(printed.rfind("GL_FRAMEBUFFER_INCOMPLETE", 0), 0u) << "[" << printed << "]";
    EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(hostFBO));
    EXPECT_EQ(Shared(), RgbaToBgra(pattern)) << "nothing copied, not even the earlier frame's texture";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    output.Start();
    EXPECT_FALSE(sender.FramebufferCopy(4242, GL_TEXTURE_2D, source, GL_TEXTURE_2D, kWidth, kHeight, false, hostFBO));
    EXPECT_NE(output.Stop(), "");
    EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(hostFBO));
    // The lock and the mutex were given back: the next frame goes through.
    EXPECT_TRUE(sender.WriteFrameGLDX(source, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
}

// A mutex belongs to a thread and its owner can take it again, so a second thread has to hold it.
// One promise reports that it is held, the other lets it go.
TEST_F(GldxTransferTest, MutexHeldElsewhereMakesTheWriteGiveUp) {
    std::promise<void> held, done;
    std::future<void> release = done.get_future();
    std::thread holder([&] {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "Cam_VeltoAccessMutex");
        WaitForSingleObject(mutex, 1000);
        held.set_value();
        // The time limit lets the holder finish even if the signal never comes.
        release.wait_for(std::chrono::seconds(5));
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    // Without this wait the write could reach the mutex before the holder does.
    held.get_future().wait();
    StdoutCapture output;
    output.Start();
    const auto start = std::chrono::steady_clock::now();
    const bool written = sender.WriteFrameGLDX(source, GL_TEXTURE_2D, kWidth, kHeight, false, 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    const std::string printed = output.Stop();
    // The holder is released and joined before any expectation, because destroying a thread that
    // is still joinable ends the process.
    done.set_value();
    holder.join();
    EXPECT_FALSE(written);
    EXPECT_EQ(printed, "CheckAccess : WAIT_TIMEOUT\n");
    // The lower bound shows that the write really waited. The upper one is well under the holder's
    // 5 seconds, so the write gave up by itself.
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_TRUE(sender.WriteFrameGLDX(source, GL_TEXTURE_2D, kWidth, kHeight, false, 0)) << "interop lock released";
}

TEST_F(GldxTransferTest, LocalTextureIsMadeOncePerSize) {
    sender.EnsureLocalTexture(16, 8);
    const GLuint first = sender.localTexture.name;
    ASSERT_NE(first, 0u);
    sender.EnsureLocalTexture(16, 8);
    EXPECT_EQ(sender.localTexture.name, first);
    // Only the width changes, from 16 to 32, and that is enough to require a new size.
    sender.EnsureLocalTexture(32, 8);
    EXPECT_EQ(sender.localTexture.width, 32u);
    GLint width = 0, wrap = 0, filter = 0, binding = -1;
    glBindTexture(GL_TEXTURE_2D, sender.localTexture.name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(filter, GL_LINEAR);
    // GL may hand a deleted name out again, so the old name can be tested only when the new one
    // differs.
    if (sender.localTexture.name != first) {
        EXPECT_FALSE(glIsTexture(first)) << "the old texture is deleted";
    }
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
    EXPECT_EQ(binding, 0);

    // The copy through the framebuffer fills it, flipped on request.
    sender.EnsureLocalTexture(kWidth, kHeight);
    ASSERT_TRUE(sender.FramebufferCopy(source, GL_TEXTURE_2D, sender.localTexture.name, GL_TEXTURE_2D, kWidth, kHeight,
                                       true, hostFBO));
    EXPECT_EQ(ReadRgbaTexture(sender.localTexture.name, kWidth, kHeight), FlipRows(pattern, kWidth, kHeight));
    EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(hostFBO));
}

TEST_F(GldxTransferTest, FramebufferStatusLinesLeaveTheCallersErrorQueue) {
    // Each status is passed in directly, so no broken framebuffer is needed. The last one is no
    // known status and is printed in decimal and hex: 0x1234 is 4096 + 512 + 48 + 4 = 4660.
    const std::pair<GLenum, const char*> cases[] = {
        {GL_FRAMEBUFFER_UNSUPPORTED_EXT, "GL_FRAMEBUFFER_UNSUPPORTED_EXT\n"},
        {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT\n"},
        {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT, "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT\n"},
        {GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT,
         "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT - width-height problems?\n"},
        {GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT, "GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT\n"},
        {GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT, "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT\n"},
        {GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT, "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT\n"},
        {0x1234, "\n Unknown Code: glCheckFramebufferStatusEXT returned 4660 (1234)\n"},
    };
    StdoutCapture output;
    for (const auto& c : cases) {
        glBindTexture(0x1234, 1);  // leaves GL_INVALID_ENUM queued
        output.Start();
        sender.ReportFramebufferStatus(c.first);
        EXPECT_EQ(output.Stop(), c.second);
        // The error queued before the call must still be there, and alone. Reading it also clears
        // it, so the next case starts with an empty queue.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

}  // namespace

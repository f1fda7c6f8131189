// The pixel-buffer pair: every call delivers the previous call's pixels, except that the first
// call, and the first after a change of size, delivers its own at once (never nothing, never an
// image of another layout); refused calls leave the pair alone; padded rows land at their pitch.
#include <gtest/gtest.h>

#include <vector>

#include "cpp/pixel_copy/image_rows.h"
#include "glext/velto_glext.h"
#include "interop/velto_interop.h"
#include "interop/velto_pixel_buffers.h"
#include "support/gl_context.h"
#include "support/isolated_environment.h"

namespace {

// Drives the engine's readback and upload calls on a real GL context and compares the bytes that
// arrive. The engine keeps its pair of buffers between calls, so the order of calls within a test
// decides which image is expected. Images made with different pattern numbers show which call a
// result came from. The context must be usable before the engine sets up its extensions, and the
// engine must let go of its objects while the context still exists. State queries start from -1,
// so one that GL refuses cannot pass for 0.
GLint Integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

class PixelBuffers : public IsolatedTest {
protected:
    void SetUp() override {
        VELTO_REQUIRE_CONTEXT(gl);
        ASSERT_TRUE(engine.SetupExtensions());
        ASSERT_TRUE(engine.pboAvailable);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after SetUp stopped early, so the context is checked
        // before anything is released.
        if (gl.ok()) engine.ReleaseInterop(true);
    }

    // Declared before the engine, so it is destroyed after it.
    EglPbufferContext gl{16, 16};
    veltoInterop engine;
};

TEST_F(PixelBuffers, FirstReadbackDeliversItsOwnTextureThenEachCallThePreviousOnes) {
    const int w = 8, h = 4;
    std::vector<uint8_t> first = MakeRgbaPattern(w, h, 1), second = MakeRgbaPattern(w, h, 2);
    GLuint texture = CreateRgbaTexture(w, h, first);
    GLuint hostFBO = 0;
    glGenFramebuffersEXT(1, &hostFBO);
    // The filler makes a call that writes nothing show up as a mismatch.
    std::vector<uint8_t> destination(first.size(), 0xEE);

    EXPECT_TRUE(engine.ReadbackThroughPBO(texture, GL_TEXTURE_2D, w, h, destination.data(), GL_RGBA, false, hostFBO));
    EXPECT_EQ(first, destination);
    // The framebuffer passed as the last argument must be the bound one when the call returns.
    EXPECT_EQ(GLint(hostFBO), Integer(GL_FRAMEBUFFER_BINDING_EXT));

    Upload(texture, w, h, second);
    std::fill(destination.begin(), destination.end(), 0xEE);
    EXPECT_TRUE(engine.ReadbackThroughPBO(texture, GL_TEXTURE_2D, w, h, destination.data(), GL_RGBA, false, hostFBO));
    // The texture already holds the second image, but this call hands over what the first call
    // read and only starts on the second.
    EXPECT_EQ(first, destination);
    EXPECT_EQ(GLint(hostFBO), Integer(GL_FRAMEBUFFER_BINDING_EXT));
    // The second image was read by a call without a flip and is delivered by one with it, so for
    // readbacks the flag of the delivering call counts.
    EXPECT_TRUE(engine.ReadbackThroughPBO(texture, GL_TEXTURE_2D, w, h, destination.data(), GL_RGBA, true, 0));
    EXPECT_EQ(Flipped(second, w, h), destination);
    EXPECT_EQ(GL_NO_ERROR, glGetError());

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteFramebuffersEXT(1, &hostFBO);
    glDeleteTextures(1, &texture);
}

TEST_F(PixelBuffers, FirstUploadGoesUpAtOnceThenEachCallThePreviousOneFlippedWhereAsked) {
    const int w = 8, h = 4;
    std::vector<uint8_t> blank(w * h * 4, 0), a = MakeRgbaPattern(w, h, 3), b = MakeRgbaPattern(w, h, 4);
    GLuint texture = CreateRgbaTexture(w, h, blank);

    EXPECT_TRUE(engine.UploadThroughPBO(texture, GL_TEXTURE_2D, w, h, a.data(), GL_RGBA, false));
    EXPECT_EQ(a, ReadRgbaTexture(texture, w, h));
    EXPECT_TRUE(engine.UploadThroughPBO(texture, GL_TEXTURE_2D, w, h, b.data(), GL_RGBA, true));
    EXPECT_EQ(a, ReadRgbaTexture(texture, w, h));
    // Here the flip belongs to the call that supplied the pixels: b was passed with true and
    // arrives flipped, although this call passes false.
    EXPECT_TRUE(engine.UploadThroughPBO(texture, GL_TEXTURE_2D, w, h, a.data(), GL_RGBA, false));
    EXPECT_EQ(Flipped(b, w, h), ReadRgbaTexture(texture, w, h));
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    glDeleteTextures(1, &texture);
}

TEST_F(PixelBuffers, RefusedCallsLeaveThePairAlone) {
    std::vector<uint8_t> pixels = MakeRgbaPattern(4, 4, 5);
    EXPECT_FALSE(engine.UploadThroughPBO(0, GL_TEXTURE_2D, 4, 4, pixels.data(), GL_RGBA, false));
    // Name 0 means that no buffer was even created, so the refusal comes before any allocation.
    EXPECT_EQ(0u, engine.pixelBuffers.names[0]);
    EXPECT_EQ(0, engine.pixelBuffers.current);
    EXPECT_EQ(0, engine.pixelBuffers.next);

    GLuint texture = CreateRgbaTexture(4, 4, pixels);
    ASSERT_TRUE(engine.UploadThroughPBO(texture, GL_TEXTURE_2D, 4, 4, pixels.data(), GL_RGBA, false));
    // Taken after an accepted upload, when the two indexes differ; a refused call that advanced or
    // swapped them would now be noticed.
    const int current = engine.pixelBuffers.current, next = engine.pixelBuffers.next;
    EXPECT_NE(current, next);
    EXPECT_FALSE(engine.UploadThroughPBO(0, GL_TEXTURE_2D, 4, 4, pixels.data(), GL_RGBA, false));
    EXPECT_FALSE(engine.UploadThroughPBO(texture, GL_TEXTURE_2D, 4, 4, nullptr, GL_RGBA, false));
    EXPECT_FALSE(engine.ReadbackThroughPBO(0, GL_TEXTURE_2D, 4, 4, pixels.data(), GL_RGBA, false, 0));
    EXPECT_EQ(current, engine.pixelBuffers.current);
    EXPECT_EQ(next, engine.pixelBuffers.next);
    glDeleteTextures(1, &texture);
}

TEST_F(PixelBuffers, PaddedRowsLandAtTheirPitchAndTheCallersRowLengthStays) {
    const int w = 5, h = 3;
    const size_t pitch = 32;  // 8 pixels: three of padding per row
    std::vector<uint8_t> image = MakeRgbaPattern(w, h, 6);
    GLuint texture = CreateRgbaTexture(w, h, image);
    std::vector<uint8_t> padded(pitch * h, 0);
    // The first pass delivers at once and the second delivers what the first one read, so both
    // ways through the pair write to the padded rows.
    for (int pass = 0; pass < 2; ++pass)
        ReadbackRowsThroughPBO(engine, texture, GL_TEXTURE_2D, w, h, padded.data(), pitch, Rgba8Layout(), false, 0,
                               false);
    // Only the 5 * 4 = 20 image bytes of each row are compared. Row 1 starts at byte 32 of the
    // padded buffer but at byte 20 of the image.
    for (int y = 0; y < h; ++y)
        EXPECT_TRUE(std::equal(image.begin() + y * w * 4, image.begin() + (y + 1) * w * 4, padded.begin() + y * pitch))
            << "row " << y;
    // The test never sets a row length, so GL's default of 0 must be back. A leftover 8 would
    // shift the rows of the caller's next tight transfer.
    EXPECT_EQ(0, Integer(GL_PACK_ROW_LENGTH));

    GLuint target = CreateRgbaTexture(w, h, std::vector<uint8_t>(w * h * 4, 0));
    for (int pass = 0; pass < 2; ++pass)
        UploadRowsThroughPBO(engine, target, GL_TEXTURE_2D, w, h, padded.data(), pitch, Rgba8Layout(), false, false);
    EXPECT_EQ(image, ReadRgbaTexture(target, w, h));
    EXPECT_EQ(0, Integer(GL_UNPACK_ROW_LENGTH));
    glDeleteTextures(1, &texture);
    glDeleteTextures(1, &target);
}

TEST_F(PixelBuffers, AChangeOfSizeDeliversTheNewImageAtOnceNeverTheOldLayout) {
    // Both ways: a buffer filled at the larger size holds enough bytes, but in the wrong rows.
    for (bool grows : {true, false}) {
        SCOPED_TRACE(grows ? "grows" : "shrinks");
        const int before = grows ? 4 : 16, after = grows ? 16 : 4;
        GLuint old = CreateRgbaTexture(before, before, MakeRgbaPattern(before, before, 7));
        std::vector<uint8_t> image = MakeRgbaPattern(after, after, 8);
        GLuint resized = CreateRgbaTexture(after, after, image);
        // Sized for the larger image, 1024 bytes, so one buffer serves both directions.
        std::vector<uint8_t> destination(16 * 16 * 4, 0xEE);
        // Two calls at the old size, so the pair is past its first-call case when the size
        // changes.
        for (int pass = 0; pass < 2; ++pass)
            engine.ReadbackThroughPBO(old, GL_TEXTURE_2D, before, before, destination.data(), GL_RGBA, false, 0);
        // The first pass must deliver its own image, because the pair holds only the old size. The
        // second is back to delivering the previous call's, which is the same image.
        for (int pass = 0; pass < 2; ++pass) {
            std::fill(destination.begin(), destination.end(), 0xEE);
            EXPECT_TRUE(
                engine.ReadbackThroughPBO(resized, GL_TEXTURE_2D, after, after, destination.data(), GL_RGBA, false, 0));
            // The smaller image fills just the first 4 * 4 * 4 = 64 bytes, so the comparison stops
            // at the image's own size.
            EXPECT_EQ(image, std::vector<uint8_t>(destination.begin(), destination.begin() + image.size()));
        }

        GLuint target = CreateRgbaTexture(after, after, std::vector<uint8_t>(image.size(), 0));
        std::vector<uint8_t> oldImage = MakeRgbaPattern(before, before, 9);
        // Gives the pair an upload of the old size; the next call must send its own image and not
        // this one.
        engine.UploadThroughPBO(old, GL_TEXTURE_2D, before, before, oldImage.data(), GL_RGBA, false);
        EXPECT_TRUE(engine.UploadThroughPBO(target, GL_TEXTURE_2D, after, after, image.data(), GL_RGBA, false));
        EXPECT_EQ(image, ReadRgbaTexture(target, after, after));
        EXPECT_EQ(GL_NO_ERROR, glGetError());
        glDeleteTextures(1, &old);
        glDeleteTextures(1, &resized);
        glDeleteTextures(1, &target);
    }
}

}  // namespace

/*
 * Times a read-back, an upload, a flipped blit and a plain blit of one frame size, and returns the
 * median of each. MeasurePhysicalLimit gives TimeMedian an untimed preparation and a timed step
 * for each operation. The four measurements run in turn on the same two textures, and share the
 * host buffer index and the frame counter.
 */
#include "bench_physical_limit.h"

#include <cstring>
#include <functional>

namespace {

const int kRepeats = 15;
// Host frames cycled through, so an upload's source has left the caches (32 MB of L3 hold four
// 1920 x 1080 frames).
const int kHostFrames = 6;

// With kRepeats at 15 the loop runs 16 times and keeps 15 times, those of i = 1 to 15.
double TimeMedian(const std::function<void()>& prepare, const std::function<void()>& step) {
    std::vector<double> times;
    for (int i = 0; i <= kRepeats; ++i) {
        prepare();
        // Waits for the GPU work of the preparation, which would otherwise be counted in the step.
        glFinish();
        const auto start = BenchClock::now();
        step();
        // GL calls may return before the GPU has done the work; waiting here puts all of it into
        // the measured time.
        glFinish();
        if (i > 0) times.push_back(MillisecondsSince(start));  // the first warms the driver up
    }
    return Median(times);
}

}  // namespace

PhysicalLimit MeasurePhysicalLimit(FrameSize size) {
    PhysicalLimit limit;
    GLuint source = MakeFrameTexture(size), target = MakeFrameTexture(size);
    GLuint sourceFbo = MakeFrameFramebuffer(source), targetFbo = MakeFrameFramebuffer(target);
    // At 1920 x 1080 a buffer holds 8,294,400 bytes, so the six take 49,766,400. Filling them also
    // touches their memory before any timing starts.
    std::vector<std::vector<unsigned char>> host(kHostFrames, std::vector<unsigned char>(size.bytes(), 0x40));
    int next = 0;
    unsigned int frame = 0;

    // The counter runs on through the three drawing measurements: frames 1 to 16 here, 17 to 32
    // for the flipped blit, 33 to 48 for the plain one.
    limit.readbackMs =
        TimeMedian([&] { DrawNumberedFrame(sourceFbo, size, ++frame); },
                   [&] {
                       glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, sourceFbo);
                       glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, host[next].data());
                       glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
                       next = (next + 1) % kHostFrames;
                   });
    // The index moves on before each upload, so a buffer is used again only after the five others.
    // Sixteen read-backs leave it at 4, so the first upload takes buffer 5.
    limit.uploadMs = TimeMedian([&] { next = (next + 1) % kHostFrames; },
                                [&] {
                                    glBindTexture(GL_TEXTURE_2D, target);
                                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width, size.height, GL_RGBA,
                                                    GL_UNSIGNED_BYTE, host[next].data());
                                    glBindTexture(GL_TEXTURE_2D, 0);
                                });
    limit.flippedBlitMs = TimeMedian([&] { DrawNumberedFrame(sourceFbo, size, ++frame); },
                                     [&] {
                                         glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, sourceFbo);
                                         glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, targetFbo);
                                         // The target's y runs from height down to 0, which
                                         // reverses the rows: at height 1080, source row 0 lands
                                         // in row 1079.
                                         glBlitFramebufferEXT(0, 0, size.width, size.height, 0, size.height, size.width,
                                                              0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                                         // Binding GL_FRAMEBUFFER_EXT resets the read and the draw
                                         // binding together.
                                         glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
                                     });
    limit.blitMs = TimeMedian([&] { DrawNumberedFrame(sourceFbo, size, ++frame); },
                              [&] {
                                  glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, sourceFbo);
                                  glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, targetFbo);
                                  glBlitFramebufferEXT(0, 0, size.width, size.height, 0, 0, size.width, size.height,
                                                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
                                  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
                              });
    glDeleteFramebuffersEXT(1, &sourceFbo);
    glDeleteFramebuffersEXT(1, &targetFbo);
    glDeleteTextures(1, &source);
    glDeleteTextures(1, &target);
    return limit;
}

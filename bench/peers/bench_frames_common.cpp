/*
 * Holds the helpers for sizes, timing, test frames and memory use. A frame's number is written as
 * a clear colour by DrawNumberedFrame and recovered from a single pixel by ReadFrameNumber, so it
 * survives any transfer that keeps red and green exact. The GL helpers leave the binding point
 * they used at 0, not at what was bound before.
 */
#include "bench_frames_common.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

bool ParseFrameSize(const std::string& text, FrameSize& size) {
    // On false, size may already be partly overwritten.
    return std::sscanf(text.c_str(), "%ux%u", &size.width, &size.height) == 2 && size.width && size.height;
}

std::string FrameSizeText(FrameSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

double MillisecondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values: for four values, the third
    // smallest.
    return values[values.size() / 2];
}

GLuint MakeFrameTexture(FrameSize size) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter wants mipmaps; with level 0 alone the texture would be
    // incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width, size.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

GLuint MakeFrameFramebuffer(GLuint texture) {
    GLuint framebuffer = 0;
    glGenFramebuffersEXT(1, &framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return framebuffer;
}

void DrawNumberedFrame(GLuint framebuffer, FrameSize size, unsigned int frame) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glViewport(0, 0, size.width, size.height);
    // Frame 300 gives red 44 and green 1, read back as 44 + 256 = 300. Only 16 bits are carried,
    // so frame 65536 reads as 0.
    glClearColor((frame & 0xFF) / 255.0f, ((frame >> 8) & 0xFF) / 255.0f, 0.25f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

unsigned int ReadFrameNumber(GLuint framebuffer) {
    unsigned char pixel[4] = {};
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return pixel[0] | (pixel[1] << 8);
}

size_t ResidentBytes() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return 0;
    unsigned long total = 0, resident = 0;
    // The second field counts resident pages, hence the multiplication by the page size.
    const bool read = std::fscanf(file, "%lu %lu", &total, &resident) == 2;
    std::fclose(file);
    return read ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

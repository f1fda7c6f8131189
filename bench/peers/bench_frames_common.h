// What every side of the frame benchmarks shares: frame sizes, timing, the numbered test frame
// that a receiver reads back to count distinct frames, and the process's resident memory.
// GL entry points beyond 1.1 come from the library's loader (call loadExtensionGroups first).
#pragma once

#include "glext/velto_glext.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

struct FrameSize {
    unsigned int width;
    unsigned int height;
    size_t bytes() const { return static_cast<size_t>(width) * height * 4; }
};

bool ParseFrameSize(const std::string& text, FrameSize& size);
std::string FrameSizeText(FrameSize size);

typedef std::chrono::steady_clock BenchClock;
double MillisecondsSince(BenchClock::time_point start);
double Median(std::vector<double> values);

// An RGBA8 texture of the frame size, and a framebuffer with it attached.
GLuint MakeFrameTexture(FrameSize size);
GLuint MakeFrameFramebuffer(GLuint texture);
// Frame n as a solid colour that carries n in red and green.
void DrawNumberedFrame(GLuint framebuffer, FrameSize size, unsigned int frame);
unsigned int ReadFrameNumber(GLuint framebuffer);

// Resident bytes of this process now.
size_t ResidentBytes();

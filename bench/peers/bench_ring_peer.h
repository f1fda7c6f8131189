// The hand-written peer that the library is measured against: what a user writes in thirty
// lines without it. Two processes, each with its own GL context; the sender reads its frame back
// as RGBA into a two-slot ring in shared memory, the receiver uploads it as RGBA into its
// texture; two process-shared semaphores count free and full slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench_frames_common.h"

// Makes the ring's file (in memory, under `path`) for frames of `size`; false on failure.
bool CreateFrameRing(const std::string& path, FrameSize size);

class FrameRing {
public:
    FrameRing(const std::string& path, FrameSize size);
    ~FrameRing();
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;
    bool ok() const { return header_ != nullptr; }

    // Reads the framebuffer back into the next free slot; false when no slot came free in timeoutMs.
    bool Send(GLuint framebuffer, unsigned int frameNumber, int timeoutMs);
    // Uploads the oldest full slot into the texture; false when none filled in timeoutMs.
    bool Receive(GLuint texture, int timeoutMs);
    // The number of the frame last received, and the milliseconds from its read-back's end to the
    // end of its upload call.
    unsigned int LastNumber() const { return lastNumber_; }
    double LastLatencyMs() const { return lastLatencyMs_; }

    struct Header;

private:
    unsigned char* Slot(int index) const;

    FrameSize size_;
    Header* header_ = nullptr;
    size_t mappedBytes_ = 0;
    int next_ = 0;
    unsigned int lastNumber_ = 0;
    double lastLatencyMs_ = -1;
};

// The physical limit of moving one frame between two GL processes through memory: one RGBA
// read-back on the sending side and one RGBA upload on the receiving side (plus a flipped blit
// where a flip is asked); and of sharing the frame in GPU memory: one blit of it, each side's
// whole work when the texture is shared without a copy. Each is timed alone, ended by glFinish, from memory the way a transfer
// meets it: the frame freshly drawn before each read-back, the upload's source not cache-hot.
#pragma once

#include "bench_frames_common.h"

struct PhysicalLimit {
    double readbackMs = 0;
    double uploadMs = 0;
    double flippedBlitMs = 0;
    double blitMs = 0;
};

// Needs a current GL context with the library's entry points loaded.
PhysicalLimit MeasurePhysicalLimit(FrameSize size);

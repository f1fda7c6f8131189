// GStreamer's shared-memory transport as a peer: `shmsink` and `shmsrc` carrying raw RGBA frames
// of the benchmark's size between two gst-launch-1.0 processes. It moves memory only (a test
// source fills the frames, a fake sink drops them): there is no GL read-back or upload on
// either side, so it bounds what any transport of whole frames through shared memory reaches.
#pragma once

#include <string>

#include "bench_frames_common.h"

bool GstShmPeerAvailable();

// Frames per second that reached the receiving pipeline over `seconds`, both pipelines running
// freely; negative when gst-launch-1.0 is missing or a pipeline failed. The socket lives in
// `folder`.
double RunGstShmPeer(FrameSize size, double seconds, const std::string& folder);

// The two pipelines, for other benchmarks that drive them themselves.
std::string GstShmSenderPipeline(FrameSize size, const std::string& socketPath);
std::string GstShmReceiverPipeline(FrameSize size, const std::string& socketPath);

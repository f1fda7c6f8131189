// GStreamer's shared-memory transport as a peer: `shmsink` and `shmsrc` carrying raw RGBA frames
// of the benchmark's size between two gst-launch-1.0 processes, in two forms. Without GL it moves
// memory only (a test source fills the frames, a fake sink drops them): no GL read-back or upload
// on either side, so it bounds what any transport of whole frames through shared memory reaches.
// With GL it does a sender's and a receiver's GL work around the same transport: the sending
// pipeline renders each frame into a texture and reads it back (gltestsrc, gldownload), the
// receiving one uploads it into a texture (glupload), on a headless EGL device. Needs
// gstreamer1.0-gl for the second.
#pragma once

#include <string>

#include "bench_frames_common.h"

bool GstShmPeerAvailable();

// Frames per second that reached the receiving pipeline over `seconds`, both pipelines running
// freely; negative when gst-launch-1.0 is missing or a pipeline failed. The socket lives in
// `folder`.
double RunGstShmPeer(FrameSize size, double seconds, const std::string& folder, bool gl);

// The two pipelines, for other benchmarks that drive them themselves.
std::string GstShmSenderPipeline(FrameSize size, const std::string& socketPath);
std::string GstShmReceiverPipeline(FrameSize size, const std::string& socketPath);
std::string GstShmGlSenderPipeline(FrameSize size, const std::string& socketPath);
std::string GstShmGlReceiverPipeline(FrameSize size, const std::string& socketPath);
// The GL work of veltosink and veltosrc around the same transport: raw frames uploaded into a
// texture and read back before shmsink, uploaded and read back again after shmsrc.
std::string GstShmElementsGlSenderPipeline(FrameSize size, const std::string& socketPath);
std::string GstShmElementsGlReceiverPipeline(FrameSize size, const std::string& socketPath);
// Points GStreamer's GL elements of the processes started from now on at a headless EGL device.
void UseHeadlessGstGl();

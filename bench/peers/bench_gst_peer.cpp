#include "bench_gst_peer.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "bench_child_process.h"

namespace {

const char* kGstLaunch = "gst-launch-1.0";

// A GL source ends at once at 0/1: its frames carry a rate it never keeps (nothing syncs to it).
std::string RawCaps(FrameSize size, bool gl = false) {
    return "video/x-raw,format=RGBA,width=" + std::to_string(size.width) + ",height=" + std::to_string(size.height) +
           (gl ? ",framerate=10000/1" : ",framerate=0/1");
}

size_t ShmBytes(FrameSize size) {
    // The source's buffers are allocated in the shared area: with room for fewer than about eight
    // frames (and at least 32 MB at small sizes) no frame ever reaches the receiving pipeline.
    return std::max(size.bytes() * 8, static_cast<size_t>(32) << 20);
}

std::vector<std::string> LaunchWords(const std::string& pipeline, bool verbose) {
    std::vector<std::string> words = {kGstLaunch, verbose ? "-v" : "-q"};
    std::stringstream stream(pipeline);
    std::string word;
    while (stream >> word) words.push_back(word);
    return words;
}

// "... last-message = rendered: 755, dropped: 0, current: 1500.64, average: 1500.64"
bool ParseAverage(const std::string& line, double& fps) {
    const size_t at = line.find("average: ");
    return at != std::string::npos && std::sscanf(line.c_str() + at, "average: %lf", &fps) == 1;
}

}  // namespace

bool GstShmPeerAvailable() { return ProgramOnPath(kGstLaunch); }

std::string GstShmSenderPipeline(FrameSize size, const std::string& socketPath) {
    return "videotestsrc is-live=false pattern=solid-color ! " + RawCaps(size) +
           " ! shmsink socket-path=" + socketPath + " shm-size=" + std::to_string(ShmBytes(size)) +
           " wait-for-connection=true sync=false";
}

// The receiving pipelines time their buffers themselves: a buffer that arrives without a timestamp
// is never counted by fpsdisplaysink, whose measurements then stay empty.
std::string GstShmReceiverPipeline(FrameSize size, const std::string& socketPath) {
    return "shmsrc socket-path=" + socketPath + " is-live=true do-timestamp=true ! " + RawCaps(size) +
           " ! fpsdisplaysink video-sink=fakesink text-overlay=false sync=false";
}

std::string GstShmGlSenderPipeline(FrameSize size, const std::string& socketPath) {
    std::string glCaps = RawCaps(size, true);
    glCaps.insert(std::string("video/x-raw").size(), "(memory:GLMemory)");
    return "gltestsrc is-live=false pattern=white ! " + glCaps + " ! gldownload ! " + RawCaps(size, true) +
           " ! shmsink socket-path=" + socketPath + " shm-size=" + std::to_string(ShmBytes(size)) +
           " wait-for-connection=true sync=false";
}

std::string GstShmGlReceiverPipeline(FrameSize size, const std::string& socketPath) {
    return "shmsrc socket-path=" + socketPath + " is-live=true do-timestamp=true ! " + RawCaps(size, true) +
           " ! glupload ! fpsdisplaysink video-sink=fakesink text-overlay=false sync=false";
}

std::string GstShmElementsGlSenderPipeline(FrameSize size, const std::string& socketPath) {
    return "videotestsrc is-live=false pattern=solid-color ! " + RawCaps(size) + " ! glupload ! gldownload ! " +
           RawCaps(size) + " ! shmsink socket-path=" + socketPath + " shm-size=" + std::to_string(ShmBytes(size)) +
           " wait-for-connection=true sync=false";
}

std::string GstShmElementsGlReceiverPipeline(FrameSize size, const std::string& socketPath) {
    return "shmsrc socket-path=" + socketPath + " is-live=true do-timestamp=true ! " + RawCaps(size) +
           " ! glupload ! gldownload ! fpsdisplaysink video-sink=fakesink text-overlay=false sync=false";
}

void UseHeadlessGstGl() {
    // GStreamer's GL elements on an EGL device: no window system, as the other sides have none.
    setenv("GST_GL_PLATFORM", "egl", 1);
    setenv("GST_GL_WINDOW", "egl-device", 1);
}

namespace {

double RunGstShmPeerOnce(FrameSize size, double seconds, const std::string& folder, bool gl) {
    if (gl) UseHeadlessGstGl();
    const std::string socketPath = folder + "/gst-shm.sock";
    unlink(socketPath.c_str());
    const std::string senderPipeline =
        gl ? GstShmGlSenderPipeline(size, socketPath) : GstShmSenderPipeline(size, socketPath);
    const std::string receiverPipeline =
        gl ? GstShmGlReceiverPipeline(size, socketPath) : GstShmReceiverPipeline(size, socketPath);
    BenchChild sender(LaunchWords(senderPipeline, false), true);
    if (!sender.started()) return -1;
    // The sink makes its socket when it starts; the source fails when there is none yet.
    for (int i = 0; i < 500 && access(socketPath.c_str(), F_OK) != 0; ++i) usleep(10000);
    BenchChild receiver(LaunchWords(receiverPipeline, true), true);
    if (!receiver.started()) return -1;
    // gst-launch-1.0 buffers its output into a pipe; an interrupt ends the pipeline cleanly and
    // flushes the measurements, the last of which holds the average over the whole run.
    usleep(static_cast<useconds_t>(seconds * 1e6));
    receiver.Signal(SIGINT);
    double fps = -1;
    std::string line;
    while (receiver.ReadLine(line, 3000)) {
        double average = 0;
        if (ParseAverage(line, average)) fps = average;
    }
    receiver.Stop();
    // Killed any other way, the sink leaves its shared area (eight frames) in /dev/shm.
    sender.Stop(3000, SIGINT);
    unlink(socketPath.c_str());
    return fps;
}

}  // namespace

// A shmsrc that connects while shmsink is still starting now and then receives nothing at all:
// such a run is measured again.
double RunGstShmPeer(FrameSize size, double seconds, const std::string& folder, bool gl) {
    if (!GstShmPeerAvailable()) return -1;
    double fps = -1;
    for (int attempt = 0; attempt < 3 && fps <= 0; ++attempt) fps = RunGstShmPeerOnce(size, seconds, folder, gl);
    return fps;
}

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

std::string RawCaps(FrameSize size) {
    return "video/x-raw,format=RGBA,width=" + std::to_string(size.width) + ",height=" + std::to_string(size.height) +
           ",framerate=0/1";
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
    // The source's buffers are allocated in the shared area: with room for fewer than about eight
    // frames (and at least 32 MB at small sizes) no frame ever reaches the receiving pipeline.
    const size_t shmBytes = std::max(size.bytes() * 8, static_cast<size_t>(32) << 20);
    return "videotestsrc is-live=false pattern=solid-color ! " + RawCaps(size) +
           " ! shmsink socket-path=" + socketPath + " shm-size=" + std::to_string(shmBytes) +
           " wait-for-connection=true sync=false";
}

std::string GstShmReceiverPipeline(FrameSize size, const std::string& socketPath) {
    return "shmsrc socket-path=" + socketPath + " is-live=true ! " + RawCaps(size) +
           " ! fpsdisplaysink video-sink=fakesink text-overlay=false sync=false";
}

double RunGstShmPeer(FrameSize size, double seconds, const std::string& folder) {
    if (!GstShmPeerAvailable()) return -1;
    const std::string socketPath = folder + "/gst-shm.sock";
    unlink(socketPath.c_str());
    BenchChild sender(LaunchWords(GstShmSenderPipeline(size, socketPath), false), true);
    if (!sender.started()) return -1;
    // The sink makes its socket when it starts; the source fails when there is none yet.
    for (int i = 0; i < 500 && access(socketPath.c_str(), F_OK) != 0; ++i) usleep(10000);
    BenchChild receiver(LaunchWords(GstShmReceiverPipeline(size, socketPath), true), true);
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

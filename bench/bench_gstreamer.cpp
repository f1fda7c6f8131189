// veltosink and veltosrc against GStreamer's shmsink and shmsrc, moving the same raw RGBA frames
// (the same test source, the same caps) in the same run. For each side: the frames per second it
// handled and its CPU time per frame (the whole process, all threads). Medians of several runs and,
// per run, the ratio of the frames per second that can reach the receiving pipeline; the target is
// at least 0.8.
//
//   build/bench/bench_gstreamer [--seconds 3] [--runs 5] [--size 1920x1080] [--modes interop,memory,cpu]
//                               [--queue no|yes]
//
// The shm pipelines are those of bench/peers/bench_gst_peer, in two forms. "shm-gl" does the GL
// work of the elements around the transport: the raw frame uploaded into a texture (as veltosink
// does) and read back before shmsink, uploaded and read back into memory (as veltosrc does) after
// shmsrc, on a headless EGL device; the elements are compared with it. "shm" does no GL work (the
// source renders straight into the shared area, so shm moves no pixel between the pipelines): it
// bounds what any shared-memory transport reaches, and the 0.8 target is taken against it.
// shmsink waits for its receiver, so both shm sides run in lock-step; a sender never waits for a
// receiver, and veltosrc with framerate=0/1 takes the current frame as fast as it can, so for the
// elements "delivered" is the rate of the slower side. --modes chooses the share modes the
// elements run in, through settings as a user chooses them: interop (the default), memory
// ("MemoryShare" = 1), cpu ("CPU" = 1). --queue yes puts a queue before both sending sinks, so the
// test source fills its frames in a thread of its own, as a pipeline of a camera or decoder does.
// CPU time includes each process's start (well under a tenth of a second). Needs gst-launch-1.0,
// the plugin in build/gstreamer, fpsdisplaysink and, for shm-gl, gstreamer1.0-gl.
#include "bench_run_folder.h"
#include "peers/bench_child_process.h"
#include "peers/bench_frames_common.h"
#include "peers/bench_gst_peer.h"

#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
    double seconds = 3;
    int runs = 5;
    FrameSize size = {1920, 1080};
    std::vector<std::string> modes = {"interop", "memory", "cpu"};
    bool queue = false;
};

const std::map<std::string, std::string> kModeSettings = {{"interop", ""},
                                                          {"memory", "\"MemoryShare\"=dword:00000001"},
                                                          {"cpu", "\"CPU\"=dword:00000001"}};

struct Side {
    double fps = -1;
    double cpuMsPerFrame = -1;
};

struct Pair {
    Side sender, receiver;
    double delivered() const { return sender.fps < 0 ? receiver.fps : std::min(sender.fps, receiver.fps); }
};

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--seconds")
            options.seconds = std::atof(value.c_str());
        else if (flag == "--runs")
            options.runs = std::atoi(value.c_str());
        else if (flag == "--size") {
            if (!ParseFrameSize(value, options.size)) return false;
        } else if (flag == "--modes")
            options.modes = Split(value, ',');
        else if (flag == "--queue" && (value == "yes" || value == "no"))
            options.queue = value == "yes";
        else
            return false;
    }
    if (argc % 2 == 0 || options.seconds <= 0 || options.runs < 1) return false;
    for (const std::string& mode : options.modes)
        if (kModeSettings.count(mode) == 0) return false;
    return true;
}

std::vector<std::string> Launch(const std::vector<std::string>& elements) {
    std::vector<std::string> words = {"gst-launch-1.0", "-v"};
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) words.push_back("!");
        for (const std::string& word : Split(elements[i], ' ')) words.push_back(word);
    }
    return words;
}

// fpsdisplaysink's report of a whole run: "... average: 1500.64".
double LastAverage(BenchChild& child) {
    double fps = -1;
    std::string line;
    while (child.ReadLine(line, 3000)) {
        const size_t at = line.find("average: ");
        double average = 0;
        if (at != std::string::npos && std::sscanf(line.c_str() + at, "average: %lf", &average) == 1) fps = average;
    }
    return fps;
}

double ReapedChildrenCpuSeconds() {
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Interrupts a running side (gst-launch-1.0 then prints its last measurements), reads its rate,
// reaps it and charges it the CPU time it used.
Side Finish(BenchChild& child, double seconds) {
    Side side;
    child.Signal(SIGINT);
    side.fps = LastAverage(child);
    const double before = ReapedChildrenCpuSeconds();
    child.Stop();
    const double cpu = ReapedChildrenCpuSeconds() - before;
    if (side.fps > 0) side.cpuMsPerFrame = cpu * 1000 / (side.fps * seconds);
    return side;
}

std::string FpsSink(const std::string& sink) {
    return "fpsdisplaysink text-overlay=false sync=false video-sink=" + sink;
}

Pair RunShmOnce(const Options& options, const std::string& folder, bool gl) {
    const std::string socketPath = folder + "/gst-shm.sock";
    // The peer's own sender pipeline; a tee is not needed: in lock-step its rate is the receiver's.
    std::vector<std::string> senderWords = {"gst-launch-1.0", "-q"};
    std::string senderPipeline =
        gl ? GstShmElementsGlSenderPipeline(options.size, socketPath) : GstShmSenderPipeline(options.size, socketPath);
    if (options.queue) senderPipeline.replace(senderPipeline.find(" ! shmsink "), 3, " ! queue ! ");
    for (const std::string& word : Split(senderPipeline, ' ')) senderWords.push_back(word);
    BenchChild sender(senderWords, true);
    for (int i = 0; i < 200 && access(socketPath.c_str(), F_OK) != 0; ++i) usleep(10000);
    std::vector<std::string> receiverWords = {"gst-launch-1.0", "-v"};
    const std::string receiverPipeline = gl ? GstShmElementsGlReceiverPipeline(options.size, socketPath)
                                            : GstShmReceiverPipeline(options.size, socketPath);
    for (const std::string& word : Split(receiverPipeline, ' ')) receiverWords.push_back(word);
    BenchChild receiver(receiverWords, true);
    Pair pair;
    if (!sender.started() || !receiver.started()) return pair;
    usleep(static_cast<useconds_t>(options.seconds * 1e6));
    pair.receiver = Finish(receiver, options.seconds);
    const double before = ReapedChildrenCpuSeconds();
    sender.Stop();
    const double cpu = ReapedChildrenCpuSeconds() - before;
    pair.sender.fps = pair.receiver.fps;
    if (pair.receiver.fps > 0) pair.sender.cpuMsPerFrame = cpu * 1000 / (pair.receiver.fps * options.seconds);
    unlink(socketPath.c_str());
    return pair;
}

// A shmsrc that connects while shmsink is still starting now and then receives nothing at all:
// such a run is measured again.
Pair RunShm(const Options& options, const std::string& folder, bool gl) {
    Pair pair;
    for (int attempt = 0; attempt < 3 && pair.delivered() <= 0; ++attempt) pair = RunShmOnce(options, folder, gl);
    return pair;
}

Pair RunVelto(const Options& options, const std::string& folder, const std::string& mode) {
    const std::string objects = folder + "/objects-" + mode;
    const std::string settings = folder + "/" + mode + ".reg";
    {
        std::ofstream file(settings);
        file << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\r\n"
             << kModeSettings.at(mode) << "\r\n";
    }
    mkdir(objects.c_str(), 0700);
    setenv("VELTO_OBJECTS_DIR", objects.c_str(), 1);
    setenv("VELTO_REGISTRY", settings.c_str(), 1);

    // The same source and caps as the shm peer's sender.
    const std::string caps = "video/x-raw,format=RGBA,width=" + std::to_string(options.size.width) +
                             ",height=" + std::to_string(options.size.height) + ",framerate=0/1";
    std::vector<std::string> senderElements = {"videotestsrc is-live=false pattern=solid-color", caps};
    if (options.queue) senderElements.push_back("queue");
    senderElements.push_back(FpsSink(""));
    std::vector<std::string> senderWords = Launch(senderElements);
    senderWords.back() += "veltosink sender=Bench";  // one argument: the sink's own description
    BenchChild sender(senderWords, true);
    BenchChild receiver(Launch({"veltosrc sender=Bench framerate=0/1", FpsSink("fakesink")}), true);
    Pair pair;
    if (!sender.started() || !receiver.started()) return pair;
    usleep(static_cast<useconds_t>(options.seconds * 1e6));
    pair.receiver = Finish(receiver, options.seconds);
    pair.sender = Finish(sender, options.seconds);
    return pair;
}

// The plugin of this build: $VELTO_BUILD_DIR/gstreamer, else the folder beside this program's.
std::string PluginFolder() {
    if (const char* build = std::getenv("VELTO_BUILD_DIR")) return std::string(build) + "/gstreamer";
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string program(path, length > 0 ? static_cast<size_t>(length) : 0);
    const size_t benchFolder = program.rfind('/');
    const size_t buildFolder = benchFolder == std::string::npos ? benchFolder : program.rfind('/', benchFolder - 1);
    return buildFolder == std::string::npos ? "gstreamer" : program.substr(0, buildFolder) + "/gstreamer";
}

bool IsShm(const std::string& transport) { return transport.rfind("shm", 0) == 0; }

void PrintRow(const char* transport, const char* side, const std::vector<Side>& sides) {
    std::vector<double> fps, cpu;
    for (const Side& s : sides) {
        fps.push_back(s.fps);
        cpu.push_back(s.cpuMsPerFrame);
    }
    std::printf("%-14s %-10s %10.1f %14.2f\n", transport, side, Median(fps), Median(cpu));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: bench_gstreamer [--seconds S] [--runs N] [--size WxH] [--modes interop,memory,cpu] "
                     "[--queue no|yes]\n");
        return 2;
    }
    if (!GstShmPeerAvailable()) {
        std::printf("gst-launch-1.0 is not on PATH: nothing to measure\n");
        return 0;
    }
    setenv("GST_PLUGIN_PATH", PluginFolder().c_str(), 1);
    unsetenv("DISPLAY");
    UseHeadlessGstGl();

    std::map<std::string, std::vector<Pair>> results;
    std::map<std::string, std::vector<double>> ratios;
    std::vector<std::string> transports;
    for (const std::string& mode : options.modes) transports.push_back("velto-" + mode);
    transports.push_back("shm-gl");
    transports.push_back("shm");
    for (int run = 0; run < options.runs; ++run) {
        const std::string folder = MakeRunFolder("velto-bench-gst");
        if (folder.empty()) return 1;
        std::map<std::string, Pair> pairs;
        // Turn the order round each run, so no transport always meets the warmest machine.
        for (size_t k = 0; k < transports.size(); ++k) {
            const std::string& transport = transports[(k + run) % transports.size()];
            if (transport.rfind("shm", 0) == 0)
                pairs[transport] = RunShm(options, folder, transport == "shm-gl");
            else
                pairs[transport] = RunVelto(options, folder, transport.substr(6));
        }
        RemoveRunFolder(folder);
        std::printf("run %d:", run + 1);
        for (const std::string& transport : transports) {
            const Pair& pair = pairs[transport];
            results[transport].push_back(pair);
            std::printf(" %s %.1f fps", transport.c_str(), pair.delivered());
            if (IsShm(transport)) {
                std::printf(";");
                continue;
            }
            for (const char* peer : {"shm-gl", "shm"}) {
                if (pairs[peer].delivered() <= 0) continue;
                ratios[transport + " / " + peer].push_back(pair.delivered() / pairs[peer].delivered());
                std::printf(" (x %s %.2f)", peer, ratios[transport + " / " + peer].back());
            }
            std::printf(";");
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    std::printf("\n%s RGBA, %.1f s per side, medians of %d runs%s\n", FrameSizeText(options.size).c_str(),
                options.seconds, options.runs, options.queue ? ", a queue before each sending sink" : "");
    std::printf("%-14s %-10s %10s %14s\n", "", "side", "fps", "CPU ms/frame");
    for (const std::string& transport : transports) {
        const bool shm = IsShm(transport);
        std::vector<Side> senders, receivers;
        std::vector<double> delivered;
        for (const Pair& pair : results[transport]) {
            senders.push_back(pair.sender);
            receivers.push_back(pair.receiver);
            delivered.push_back(pair.delivered());
        }
        PrintRow(transport.c_str(), shm ? "shmsink" : "veltosink", senders);
        PrintRow(transport.c_str(), shm ? "shmsrc" : "veltosrc", receivers);
        std::printf("%-14s %-10s %10.1f\n", transport.c_str(), "delivered", Median(delivered));
    }
    for (const std::string& transport : transports) {
        if (IsShm(transport)) continue;
        std::printf("%s / shm-gl delivered (the same GL work): median %.2f\n", transport.c_str(),
                    Median(ratios[transport + " / shm-gl"]));
        std::printf("%s / shm delivered (no GL work: the bound): median %.2f (target >= 0.80)\n", transport.c_str(),
                    Median(ratios[transport + " / shm"]));
    }
    return 0;
}

// Frame latency benchmark: how long after a sender publishes a frame a receiver that waits for
// frames holds it, in each share mode, with one and with several receivers, beside the
// hand-written two-slot ring peer (bench/peers) in the same run. Every side is a process of its own
// with its own GL context; the sender publishes numbered frames at a fixed rate, so the figure is
// the wait and the copy, not a queue.
//
// Per mode and receiver count it prints the median and 99th percentile of the latency (publish to
// "the frame is in the receiver's texture", glFinish included) over every frame of every receiver,
// the copies a waiting receiver made per distinct frame (1.00: each frame copied once), the frames
// it missed, and the CPU a waiting receiver used while its sender paused. Every figure is the median
// of --runs runs; the ring's row and the ratios to it come from the same runs.
//
//   build/bench/bench_frame_latency [--seconds 2] [--runs 3] [--size 1920x1080] [--fps 60]
//                                   [--modes interop,interop-dx9,cpu,cpu-dx9,memory] [--receivers 1,4]
//                                   [--pause 1]
//
// The Direct3D 9Ex modes need a window: they run when $DISPLAY (or $VELTO_TEST_XDISPLAY) names an
// X server.
//
// A publish time is the sender's own stamp of the frame (QueryPerformanceCounter, which every
// process reads alike); the ring has no stamps, so its sender notes the time its post returned.
#include "controller/velto.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_run_folder.h"
#include "peers/bench_child_process.h"
#include "peers/bench_frames_common.h"
#include "peers/bench_gl_context.h"
#include "peers/bench_ring_peer.h"
#include "peers/bench_side_protocol.h"

using Mode = ShareMode;

namespace {

// The Direct3D 9Ex modes need a window: they run when an X server can be reached.
const Mode kModes[] = {
    {"interop", 0, 0, 0}, {"interop-dx9", 0, 1, 0}, {"cpu", 1, 0, 0}, {"cpu-dx9", 1, 1, 0}, {"memory", 0, 0, 1},
};

const char* kSenderName = "Velto Latency";
const int kReadyTimeoutMs = 20000;
const int kAnswerTimeoutMs = 20000;
// A waiting receiver looks at its commands between waits of at most this long.
const DWORD kWaitSliceMs = 250;

// ---- Time, on the clock of the sender's stamps ----------------------------------------------

double NowMicroseconds() {
    LARGE_INTEGER ticks = {}, frequency = {};
    QueryPerformanceCounter(&ticks);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(ticks.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

double TicksToMicroseconds(LONGLONG ticks, LONGLONG perSecond) {
    return perSecond > 0 ? static_cast<double>(ticks) * 1e6 / static_cast<double>(perSecond) : 0;
}

double ProcessCpuMilliseconds() {
    timespec used = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return used.tv_sec * 1e3 + used.tv_nsec / 1e6;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * (values.size() - 1) + 0.5));
    return values[index];
}

// ---- Settings and run folder ----------------------------------------------------------------

// A side's GL context with a numbered frame texture and its framebuffer.
struct GlFrame {
    GlFrame(FrameSize frameSize, bool window) : size(frameSize), context(window) {
        ok = context.ok() && loadExtensionGroups() != 0;
        if (!ok) return;
        texture = MakeFrameTexture(size);
        framebuffer = MakeFrameFramebuffer(texture);
        DrawNumberedFrame(framebuffer, size, 0);
        glFinish();
    }
    FrameSize size;
    BenchContext context;
    bool ok = false;
    GLuint texture = 0;
    GLuint framebuffer = 0;
};

// ---- The sender sides: numbered frames at a fixed rate --------------------------------------

// Sends frames 1, 2, ... every period until "pause" (then nothing until "resume") or "stop";
// answers "sent <frames>" and, for the ring, one "at <frame> <microseconds>" line per frame.
template <class Send>
int RunSender(GlFrame& frame, double fps, Send send, bool tellTimes) {
    Answer("ready");
    std::string command;
    if (!ReadCommand(command) || command != "go") return 0;
    const auto period = std::chrono::nanoseconds(static_cast<long long>(1e9 / fps));
    auto next = std::chrono::steady_clock::now();
    unsigned int number = 0;
    std::vector<std::pair<unsigned int, double>> times;
    bool paused = false;
    for (;;) {
        if (CommandWaiting()) {
            if (!ReadCommand(command) || command == "stop") break;
            paused = command == "pause";
            Answer(paused ? "paused" : "resumed");
            next = std::chrono::steady_clock::now();
        }
        if (paused) {
            pollfd input = {STDIN_FILENO, POLLIN, 0};
            poll(&input, 1, 1000);
            continue;
        }
        DrawNumberedFrame(frame.framebuffer, frame.size, ++number);
        glFinish();
        if (send(number)) times.emplace_back(number, NowMicroseconds());
        next += period;
        std::this_thread::sleep_until(next);
    }
    if (tellTimes)
        for (const auto& sent : times) Answer("at " + std::to_string(sent.first) + " " + std::to_string(sent.second));
    Answer("sent " + std::to_string(times.size()));
    while (ReadCommand(command) && command != "quit") {
    }
    return 0;
}

int RunVeltoSender(FrameSize size, double fps, bool window) {
    GlFrame frame(size, window);
    Velto velto;
    if (!frame.ok || !velto.CreateSender(kSenderName, size.width, size.height, 0)) return 3;
    const int result = RunSender(
        frame, fps,
        [&](unsigned int) {
            return velto.SendTexture(frame.texture, GL_TEXTURE_2D, size.width, size.height, false, 0);
        },
        false);
    velto.ReleaseSender(0);
    return result;
}

int RunRingSender(FrameSize size, double fps, const std::string& ring) {
    GlFrame frame(size, false);
    FrameRing peer(ring, size);
    if (!frame.ok || !peer.ok()) return 3;
    return RunSender(
        frame, fps, [&](unsigned int number) { return peer.Send(frame.framebuffer, number, 100); }, true);
}

// ---- The receiver sides: wait, copy, note the time -------------------------------------------

struct Taken {
    unsigned int number;
    double heldAt;       // microseconds, when the frame was in the texture
    double publishedAt;  // the sender's stamp; 0 where the side has none
};

// Runs `take` (one wait and copy: true when a frame was copied) until "stop", measuring the CPU
// between "idle" and "busy"; answers "took <copies> <distinct> <missed> <cpu ms per s>" and one
// "frame <number> <held us> <published us>" line per copy.
template <class Take>
int RunReceiver(GlFrame& frame, Take take, const std::function<unsigned long long()>& missed) {
    Answer("ready");
    std::string command;
    if (!ReadCommand(command) || command != "go") return 0;
    std::vector<Taken> taken;
    double idleStartCpu = 0, idleStartWall = 0, idleCpuPerSecond = -1;
    for (;;) {
        if (CommandWaiting()) {
            if (!ReadCommand(command) || command == "stop") break;
            if (command == "idle") {
                idleStartCpu = ProcessCpuMilliseconds();
                idleStartWall = NowMicroseconds();
            } else if (command == "busy") {
                const double cpuMs = ProcessCpuMilliseconds() - idleStartCpu;
                idleCpuPerSecond = cpuMs * 1e6 / (NowMicroseconds() - idleStartWall);
            }
            Answer(command);
        }
        Taken one = {};
        if (!take(one)) continue;
        one.number = ReadFrameNumber(frame.framebuffer);
        taken.push_back(one);
    }
    std::set<unsigned int> distinct;
    for (const Taken& one : taken) distinct.insert(one.number);
    for (const Taken& one : taken)
        Answer("frame " + std::to_string(one.number) + " " + std::to_string(one.heldAt) + " " +
               std::to_string(one.publishedAt));
    char line[160];
    std::snprintf(line, sizeof(line), "took %zu %zu %llu %.3f", taken.size(), distinct.size(), missed(),
                  idleCpuPerSecond);
    Answer(line);
    while (ReadCommand(command) && command != "quit") {
    }
    return 0;
}

int RunVeltoReceiver(FrameSize size, bool window) {
    GlFrame frame(size, window);
    if (!frame.ok) return 3;
    Velto velto;
    char name[VELTO_NAME_BYTES] = {};
    std::strncpy(name, kSenderName, sizeof(name) - 1);
    unsigned int width = size.width, height = size.height;
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
        velto.PollReceiver(name, width, height, connected);
        if (!connected) usleep(20000);
    }
    if (!connected) return 4;
    return RunReceiver(
        frame,
        [&](Taken& one) {
            if (velto.WaitFrame(kWaitSliceMs) != VeltoWait::kNewFrame) return false;
            unsigned int w = size.width, h = size.height;
            if (velto.ReceiveTexture(name, w, h, frame.texture, GL_TEXTURE_2D, false, 0, true) != VeltoReceive::kFrame)
                return false;
            glFinish();
            one.heldAt = NowMicroseconds();
            one.publishedAt = TicksToMicroseconds(velto.FrameTakenTime(), velto.FrameTicksPerSecond());
            return true;
        },
        [&] { return static_cast<unsigned long long>(velto.FramesDropped()); });
}

int RunRingReceiver(FrameSize size, const std::string& ring) {
    GlFrame frame(size, false);
    FrameRing peer(ring, size);
    if (!frame.ok || !peer.ok()) return 3;
    return RunReceiver(
        frame,
        [&](Taken& one) {
            if (!peer.Receive(frame.texture, static_cast<int>(kWaitSliceMs))) return false;
            glFinish();
            one.heldAt = NowMicroseconds();
            return true;
        },
        [] { return 0ull; });
}

// `extra` is the ring's file for the ring's sides, "--window" for the library's sides in a Direct3D 9Ex mode.
int RunRole(const std::string& role, FrameSize size, double fps, const std::string& extra) {
    const std::string& ring = extra;
    if (role == "velto-sender") return RunVeltoSender(size, fps, extra == "--window");
    if (role == "velto-receiver") return RunVeltoReceiver(size, extra == "--window");
    if (role == "ring-sender") return RunRingSender(size, fps, ring);
    if (role == "ring-receiver") return RunRingReceiver(size, ring);
    return 2;
}

// ---- The parent ---------------------------------------------------------------------------

struct RunResult {
    bool ok = false;
    std::vector<double> latencies;  // microseconds, every frame of every receiver
    double copiesPerFrame = -1;     // receiver 0
    double missed = -1;             // receiver 0: frames published it never took
    double idleCpu = -1;            // receiver 0: CPU ms per second while the sender paused
    const char* failure = "";
};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool Expect(BenchChild& child, const char* prefix, std::string* line = nullptr) {
    return child.WaitForLine([&](const std::string& text) { return StartsWith(text, prefix); }, kAnswerTimeoutMs, line);
}

// Reads a receiver's frame lines and its summary into the result; sentAt holds the ring sender's
// times by frame number (empty for the library, whose receivers know the publish stamps).
bool GatherReceiver(BenchChild& receiver, const std::map<unsigned int, double>& sentAt, bool first, RunResult& result) {
    std::string line;
    for (;;) {
        if (!receiver.ReadLine(line, kAnswerTimeoutMs)) return false;
        unsigned int number = 0;
        double held = 0, published = 0;
        if (std::sscanf(line.c_str(), "frame %u %lf %lf", &number, &held, &published) == 3) {
            auto sent = sentAt.find(number);
            if (sent != sentAt.end()) published = sent->second;
            if (published > 0) result.latencies.push_back(held - published);
            continue;
        }
        size_t copies = 0, distinct = 0;
        unsigned long long missed = 0;
        double cpu = -1;
        if (std::sscanf(line.c_str(), "took %zu %zu %llu %lf", &copies, &distinct, &missed, &cpu) == 4) {
            if (first) {
                result.copiesPerFrame = distinct > 0 ? static_cast<double>(copies) / distinct : -1;
                result.missed = static_cast<double>(missed);
                result.idleCpu = cpu;
            }
            return true;
        }
    }
}

RunResult RunSides(const char* self, const std::string& kind, FrameSize size, double fps, const std::string& ring,
                   int receivers, double seconds, double pauseSeconds) {
    RunResult result;
    const std::string dimensions = FrameSizeText(size);
    const std::string rate = std::to_string(fps);
    BenchChild sender({self, "--role", kind + "-sender", dimensions, rate, ring});
    result.failure = "the sender did not get ready";
    if (!sender.started() || !Expect(sender, "ready")) return result;
    std::vector<std::unique_ptr<BenchChild>> receiving;
    for (int i = 0; i < receivers; ++i) {
        receiving.emplace_back(new BenchChild({self, "--role", kind + "-receiver", dimensions, rate, ring}));
        result.failure = "a receiver did not get ready";
        if (!receiving.back()->started() || !Expect(*receiving.back(), "ready")) return result;
    }
    for (auto& receiver : receiving) receiver->Send("go");
    sender.Send("go");
    usleep(static_cast<useconds_t>(seconds * 1e6));

    // The sender pauses; the first receiver's CPU is measured while it waits for a frame that does not come.
    result.failure = "the pause was not answered";
    sender.Send("pause");
    if (!Expect(sender, "paused")) return result;
    receiving[0]->Send("idle");
    if (!Expect(*receiving[0], "idle")) return result;
    usleep(static_cast<useconds_t>(pauseSeconds * 1e6));
    receiving[0]->Send("busy");
    if (!Expect(*receiving[0], "busy")) return result;

    for (auto& receiver : receiving) receiver->Send("stop");
    sender.Send("stop");
    std::map<unsigned int, double> sentAt;
    std::string line;
    result.failure = "the sender did not tell what it sent";
    for (;;) {
        if (!sender.ReadLine(line, kAnswerTimeoutMs)) return result;
        unsigned int number = 0;
        double at = 0;
        if (std::sscanf(line.c_str(), "at %u %lf", &number, &at) == 2) sentAt[number] = at;
        if (StartsWith(line, "sent ")) break;
    }
    result.failure = "a receiver did not tell what it took";
    for (size_t i = 0; i < receiving.size(); ++i)
        if (!GatherReceiver(*receiving[i], sentAt, i == 0, result)) return result;
    for (auto& receiver : receiving) receiver->Quit();
    sender.Quit();
    result.ok = !result.latencies.empty();
    result.failure = "no frame was received";
    return result;
}

// ---- Command line and tables --------------------------------------------------------------

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> words;
    std::stringstream stream(text);
    std::string word;
    while (std::getline(stream, word, ',')) words.push_back(word);
    return words;
}

struct Options {
    double seconds = 2;
    double pauseSeconds = 1;
    double fps = 60;
    int runs = 3;
    FrameSize size = {1920, 1080};
    std::vector<std::string> modes = {"interop", "interop-dx9", "cpu", "cpu-dx9", "memory"};
    std::vector<int> receivers = {1, 4};
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return false;
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--seconds")
            options.seconds = std::atof(value.c_str());
        else if (option == "--pause")
            options.pauseSeconds = std::atof(value.c_str());
        else if (option == "--fps")
            options.fps = std::atof(value.c_str());
        else if (option == "--runs")
            options.runs = std::max(1, std::atoi(value.c_str()));
        else if (option == "--size") {
            if (!ParseFrameSize(value, options.size)) return false;
        } else if (option == "--modes")
            options.modes = SplitList(value);
        else if (option == "--receivers") {
            options.receivers.clear();
            for (const std::string& word : SplitList(value))
                if (std::atoi(word.c_str()) > 0) options.receivers.push_back(std::atoi(word.c_str()));
        } else
            return false;
    }
    return options.fps > 0 && options.seconds > 0;
}

// Figures of one row, one value per run.
typedef std::map<std::string, std::vector<double>> Figures;

std::string Cell(const Figures& figures, const char* figure, const char* format) {
    auto found = figures.find(figure);
    char text[32];
    if (found == figures.end() || found->second.empty() || Median(found->second) < 0) return "-";
    std::snprintf(text, sizeof(text), format, Median(found->second));
    return text;
}

void AddRun(Figures& row, const RunResult& run, double ringMedian, double ringP99) {
    const double median = Percentile(run.latencies, 0.5) / 1000, p99 = Percentile(run.latencies, 0.99) / 1000;
    row["median"].push_back(median);
    row["p99"].push_back(p99);
    row["copies"].push_back(run.copiesPerFrame);
    row["missed"].push_back(run.missed);
    row["idle cpu"].push_back(run.idleCpu);
    if (ringMedian > 0) row["x ring median"].push_back(median / ringMedian);
    if (ringP99 > 0) row["x ring p99"].push_back(p99 / ringP99);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--role") == 0) {
        FrameSize size = {};
        if (argc < 5 || !ParseFrameSize(argv[3], size)) return 2;
        return RunRole(argv[2], size, std::atof(argv[4]), argc > 5 ? argv[5] : "");
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--seconds S] [--runs N] [--size WxH] [--fps F] [--modes interop,cpu,...] "
                     "[--receivers 1,4] [--pause S]\n",
                     argv[0]);
        return 2;
    }
    std::map<std::string, Figures> rows;
    std::vector<std::string> order;
    auto row = [&](const std::string& name) -> Figures& {
        if (rows.count(name) == 0) order.push_back(name);
        return rows[name];
    };
    for (int run = 0; run < options.runs; ++run) {
        RunResult ring;
        {
            RunFolder folder("velto-latency", nullptr, false);
            const std::string path = folder.root() + "/ring";
            if (folder.ok() && CreateFrameRing(path, options.size))
                ring = RunSides(argv[0], "ring", options.size, options.fps, path, 1, options.seconds,
                                options.pauseSeconds);
        }
        if (!ring.ok) std::fprintf(stderr, "ring peer, run %d: %s\n", run + 1, ring.failure);
        const double ringMedian = ring.ok ? Percentile(ring.latencies, 0.5) / 1000 : -1;
        const double ringP99 = ring.ok ? Percentile(ring.latencies, 0.99) / 1000 : -1;
        if (ring.ok) AddRun(row("ring peer      1"), ring, -1, -1);  // the same columns as "%-11s %4d"
        for (const std::string& modeName : options.modes) {
            const Mode* mode = nullptr;
            for (const Mode& candidate : kModes)
                if (modeName == candidate.name) mode = &candidate;
            if (mode == nullptr || (mode->dx9 != 0 && !HaveX11Display())) continue;
            for (int receivers : options.receivers) {
                RunFolder folder("velto-latency", mode, false);
                if (!folder.ok()) continue;
                RunResult result =
                    RunSides(argv[0], "velto", options.size, options.fps, mode->dx9 != 0 ? "--window" : "", receivers,
                             options.seconds, options.pauseSeconds);
                char name[64];
                std::snprintf(name, sizeof(name), "%-11s %4d", mode->name, receivers);
                if (!result.ok) {
                    std::fprintf(stderr, "%s, run %d: %s\n", name, run + 1, result.failure);
                    continue;
                }
                AddRun(row(name), result, ringMedian, ringP99);
            }
        }
    }
    std::printf(
        "\nLatency from a publish to the frame in a waiting receiver's texture, %s at %.0f fps, medians of "
        "%d runs.\nmedian, p99: over every frame of every receiver, ms. x ring: over the two-slot ring peer's "
        "in the same run. copies: receiver 0's copies per distinct frame.\nmissed: frames it never took. "
        "idle cpu: its CPU ms per second while the sender paused.\n\n",
        FrameSizeText(options.size).c_str(), options.fps, options.runs);
    std::printf("%-16s | %8s %8s | %8s %8s | %6s %6s | %8s\n", "mode   receivers", "median", "p99", "x ring", "x ring",
                "copies", "missed", "idle cpu");
    std::printf("%-16s | %8s %8s | %8s %8s | %6s %6s | %8s\n", "", "ms", "ms", "median", "p99", "", "", "ms/s");
    for (const std::string& name : order) {
        const Figures& figures = rows[name];
        std::printf("%-16s | %8s %8s | %8s %8s | %6s %6s | %8s\n", name.c_str(),
                    Cell(figures, "median", "%.3f").c_str(), Cell(figures, "p99", "%.3f").c_str(),
                    Cell(figures, "x ring median", "%.2f").c_str(), Cell(figures, "x ring p99", "%.2f").c_str(),
                    Cell(figures, "copies", "%.2f").c_str(), Cell(figures, "missed", "%.0f").c_str(),
                    Cell(figures, "idle cpu", "%.3f").c_str());
    }
    return 0;
}

// End-to-end frame benchmark. Every side is a process of its own with its own GL context: the
// library's sender and receivers in each share mode, and, in the same run and at the same size,
// the peers they must stand up to: a hand-written GL peer (RGBA read-back into a two-slot shared
// ring, RGBA upload out of it), GStreamer's shmsink/shmsrc with the same GL work (a texture
// rendered and read back in one pipeline, uploaded in the other) and without any (the bound of a
// shared-memory transport; when gst-launch-1.0 is installed), and the physical limit (one RGBA
// read-back, one RGBA upload) and one blit of the frame, all a side of a texture shared in GPU
// memory must do.
//
// Per mode and size it prints, side by side, what both sides do running freely (distinct frames
// per second at the receiver, counted by the sender's frame numbers where it has them, else by the
// number drawn into the frame; the sender's frames per second; the receiver's copies per distinct
// frame; each side's median time per call; a frame's age when first taken, median and 99th
// percentile) and each side's milliseconds per frame in lock-step (one side at a time, each call
// ended by glFinish); the ratios of those to the limit and of the frame rate to each peer; each
// side's resident memory above the same process before it used the library, in frames; and a
// connected receiver's per-frame registry poll. A second table runs 1, 2, 4 and 8 receivers of one
// sender, receivers that poll (ReceiveFrame as fast as they can) and receivers that wait for each
// frame: the sender's rate, every receiver's, the total over the ring peer's and over one
// receiver's, copies per frame and the worst 99th-percentile frame age. Every figure is the median
// of --runs runs; ratios are taken within a run.
//
//   build/bench/bench_frames [--seconds 2] [--runs 3] [--sizes 640x480,1920x1080,3840x2160]
//                            [--modes interop,cpu,cpu-dx9,memory] [--buffering off,on]
//                            [--receivers 1,2,4,8] [--scaling-modes interop,memory]
//                            [--scaling-size 1920x1080] [--scaling-receivers poll,wait]
//
// Each run has its own objects folder and settings file in a temporary folder. The Direct3D 9Ex
// mode needs a window: it runs when $DISPLAY (or $VELTO_TEST_XDISPLAY) names an X server.
#include "controller/velto.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

#include "bench_run_folder.h"
#include "peers/bench_child_process.h"
#include "peers/bench_frames_common.h"
#include "peers/bench_gl_context.h"
#include "peers/bench_gst_peer.h"
#include "peers/bench_physical_limit.h"
#include "peers/bench_ring_peer.h"
#include "peers/bench_side_protocol.h"

using Mode = ShareMode;

namespace {

// FindMode hands out pointers into this array, so it has to stay in place for the whole run. A
// name added here can be picked with --modes at once, but runs by default once it is also listed
// in Options.
const Mode kModes[] = {
    {"interop", 0, 0, 0},
    {"cpu", 1, 0, 0},
    {"cpu-dx9", 1, 1, 0},
    {"memory", 0, 0, 1},
};

// Sender and receivers are separate processes that share nothing but this name and the run folder,
// so both sides must use the same string.
const char* kSenderName = "Velto Bench";
// Rounds of one sender step and one receiver step after the free run; the lock-step medians are
// taken over the rounds in which a frame moved.
const int kLockSteps = 30;
const int kPollCalls = 2000;
// Has to cover a receiver's own connection retries, which can sleep for 100 x 50 ms = 5 s, on top
// of creating its context and first frame.
const int kReadyTimeoutMs = 20000;
// Applies to each answer. The kPollCalls polls come back as one line, so together they must fit in
// it: 10 s for 2000 calls leaves 5 ms per call.
const int kAnswerTimeoutMs = 10000;

// ---- Settings -------------------------------------------------------------------------------

// ---- One side, in its own process -----------------------------------------------------------

// A side moves one frame per Step: a sender draws a new frame (untimed) and sends it, a receiver
// takes one in. Step returns the timed milliseconds, or a negative value when no frame moved.
class Side {
public:
    virtual ~Side() = default;
    virtual double Step() = 0;
    // The number of the frame a receiver holds now (the sender's frame number where the sender
    // has them, else the number drawn into its pixels); senders count what they sent.
    virtual unsigned long long HeldFrame() { return 0; }
    // Milliseconds from the sender's publishing of the held frame to now; negative where unknown.
    virtual double HeldFrameAgeMs() { return -1; }
    virtual bool IsReceiver() const { return false; }
    // A connected receiver's per-frame check alone, in microseconds; negative where there is none.
    virtual double PollMicroseconds() { return -1; }
};

class GlSide : public Side {
public:
    GlSide(FrameSize size, bool window) : size_(size), context_(window) {
        ok_ = context_.ok() && loadExtensionGroups() != 0;
        if (!ok_) return;
        texture_ = MakeFrameTexture(size);
        framebuffer_ = MakeFrameFramebuffer(texture_);
        DrawNumberedFrame(framebuffer_, size, 0);
        ReadFrameNumber(framebuffer_);
        glFinish();
        baselineBytes_ = ResidentBytes();
    }
    ~GlSide() override {
        if (!ok_) return;
        glDeleteFramebuffersEXT(1, &framebuffer_);
        glDeleteTextures(1, &texture_);
    }
    bool ok() const { return ok_; }
    // Resident bytes once the process had its context and its frame, before any sharing.
    size_t baselineBytes() const { return baselineBytes_; }
    unsigned long long HeldFrame() override { return ReadFrameNumber(framebuffer_); }

protected:
    // The next frame drawn and finished, so that the timed part is only the transfer.
    void DrawNext() {
        // Incremented before drawing, so after DrawNext frame_ is the number that stands in the
        // picture; the ring sender passes it on with the frame.
        DrawNumberedFrame(framebuffer_, size_, ++frame_);
        glFinish();
    }
    // Runs one transfer and times it together with the glFinish that ends it. GL calls may return
    // before their work is done, so without the glFinish the time would miss GPU work. A transfer
    // that reports false gives -1, which cannot be mistaken for a time.
    template <class Call>
    double Timed(Call call) {
        const auto start = BenchClock::now();
        const bool moved = call();
        glFinish();
        return moved ? MillisecondsSince(start) : -1.0;
    }

    FrameSize size_;
    BenchContext context_;
    bool ok_ = false;
    GLuint texture_ = 0;
    GLuint framebuffer_ = 0;
    unsigned int frame_ = 0;
    size_t baselineBytes_ = 0;
};

// Creates the library object after the GlSide constructor has taken its baseline, so the object
// and its buffers count as sharing memory. When CreateSender fails, ok_ turns false and RunSide
// exits without answering "ready".
class VeltoSenderSide : public GlSide {
public:
    VeltoSenderSide(FrameSize size, bool window) : GlSide(size, window) {
        if (!ok_) return;
        velto_.reset(new Velto);
        ok_ = velto_->CreateSender(kSenderName, size.width, size.height, 0);
    }
    ~VeltoSenderSide() override {
        if (velto_) velto_->ReleaseSender(0);
    }
    // The drawing happens outside Timed, so the result covers the transfer alone; in the free run
    // the drawing still takes up wall time and so lowers the frame rate.
    double Step() override {
        DrawNext();
        return Timed([&] { return velto_->SendTexture(texture_, GL_TEXTURE_2D, size_.width, size_.height, false, 0); });
    }

private:
    std::unique_ptr<Velto> velto_;
};

// A receiver as users write one: `waits` false, a loop of the specified ReceiveFrame, which copies
// whatever the sender holds on every call; `waits` true, a loop that waits for the next frame and
// copies only a newer one.
class VeltoReceiverSide : public GlSide {
public:
    VeltoReceiverSide(FrameSize size, bool window, bool waits) : GlSide(size, window), waits_(waits) {
        if (!ok_) return;
        velto_.reset(new Velto);
        std::strncpy(name_, kSenderName, sizeof(name_) - 1);
        ok_ = false;
        for (int i = 0; i < 100 && !ok_; ++i) {
            ok_ = velto_->pyCreateReceiver(name_, size.width, size.height, false);
            if (!ok_) usleep(50000);
        }
    }
    ~VeltoReceiverSide() override {
        if (velto_ && ok_) velto_->ReleaseReceiver();
    }
    double Step() override {
        if (!waits_)
            return Timed([&] {
                return velto_->ReceiveFrame(name_, size_.width, size_.height, texture_, GL_TEXTURE_2D, false, 0);
            });
        if (velto_->WaitFrame(kWaitMs) != VeltoWait::kNewFrame) return -1;
        return Timed([&] {
            unsigned int width = size_.width, height = size_.height;
            return velto_->ReceiveTexture(name_, width, height, texture_, GL_TEXTURE_2D, false, 0, true) ==
                   VeltoReceive::kFrame;
        });
    }
    unsigned long long HeldFrame() override {
        return velto_->FrameNumbersKnown() ? velto_->FrameTaken() : GlSide::HeldFrame();
    }
    double HeldFrameAgeMs() override {
        const LONGLONG published = velto_->FrameTakenTime();
        const LONGLONG ticks = velto_->FrameTicksPerSecond();
        LARGE_INTEGER now = {};
        if (published == 0 || ticks <= 0 || !QueryPerformanceCounter(&now)) return -1;
        return static_cast<double>(now.QuadPart - published) * 1000.0 / static_cast<double>(ticks);
    }
    bool IsReceiver() const override { return true; }
    double PollMicroseconds() override {
        std::vector<double> polls;
        for (int i = 0; i < kPollCalls; ++i) {
            const auto start = BenchClock::now();
            velto_->ReceiveFrame(name_, size_.width, size_.height, 0, 0, false, 0);
            polls.push_back(MillisecondsSince(start) * 1000);
        }
        return Median(polls);
    }

private:
    static const DWORD kWaitMs = 100;
    bool waits_;
    std::unique_ptr<Velto> velto_;
    char name_[VELTO_NAME_BYTES] = {};
};

// The hand-written peer's sender, run through the same Side steps as the library so that both are
// timed alike. The ring is opened after the GlSide constructor, so it too counts above the
// baseline. Its context is created without a window.
class RingSenderSide : public GlSide {
public:
    RingSenderSide(FrameSize size, const std::string& path) : GlSide(size, false), ring_(path, size) {
        ok_ = ok_ && ring_.ok();
    }
    double Step() override {
        DrawNext();
        return Timed([&] { return ring_.Send(framebuffer_, frame_, 100); });
    }

private:
    FrameRing ring_;
};

class RingReceiverSide : public GlSide {
public:
    RingReceiverSide(FrameSize size, const std::string& path) : GlSide(size, false), ring_(path, size) {
        ok_ = ok_ && ring_.ok();
    }
    double Step() override {
        return Timed([&] { return ring_.Receive(texture_, 100); });
    }
    unsigned long long HeldFrame() override { return ring_.LastNumber(); }
    double HeldFrameAgeMs() override { return ring_.LastLatencyMs(); }
    bool IsReceiver() const override { return true; }

private:
    FrameRing ring_;
};

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The protocol every side follows: "ready" once set up; on "go" it runs freely until the next
// line ("stop"), answering "free <frames> <seconds> <median ms> <copies> <p50 ms> <p99 ms>": a
// receiver's distinct frames, its copies (calls that moved a frame) and the median and 99th
// percentile of a frame's age when first taken (-1 where unknown); a sender's frames sent, twice.
// Then "step" moves one frame and answers its milliseconds, "rss" answers the resident bytes
// before sharing and now, "poll" the poll's microseconds; "quit" (or the end of input) ends it.
int RunSide(GlSide& side) {
    if (!side.ok()) return 3;
    Answer("ready");
    std::string command;
    if (!ReadCommand(command) || command != "go") return 0;
    std::set<unsigned long long> frames;
    std::vector<double> times, ages;
    const auto start = BenchClock::now();
    size_t moved = 0;
    while (!CommandWaiting()) {
        const double ms = side.Step();
        if (ms < 0) continue;
        times.push_back(ms);
        ++moved;
        if (!side.IsReceiver() || !frames.insert(side.HeldFrame()).second) continue;
        const double age = side.HeldFrameAgeMs();
        if (age >= 0) ages.push_back(age);
    }
    const double seconds = MillisecondsSince(start) / 1000;
    if (!ReadCommand(command)) return 0;
    const size_t count = side.IsReceiver() ? frames.size() : moved;
    char line[200];
    std::snprintf(line, sizeof(line), "free %zu %.4f %.4f %zu %.4f %.4f", count, seconds, Median(times), moved,
                  Percentile(ages, 0.5), Percentile(ages, 0.99));
    Answer(line);
    while (ReadCommand(command)) {
        if (command == "step") {
            std::snprintf(line, sizeof(line), "%.4f", side.Step());
        } else if (command == "rss") {
            std::snprintf(line, sizeof(line), "rss %zu %zu", side.baselineBytes(), ResidentBytes());
        } else if (command == "poll") {
            std::snprintf(line, sizeof(line), "poll %.3f", side.PollMicroseconds());
        } else {
            break;
        }
        Answer(line);
    }
    return 0;
}

int RunRole(const std::string& role, FrameSize size, const std::string& extra) {
    const bool window = extra == "--window";
    if (role == "velto-sender") {
        VeltoSenderSide side(size, window);
        return RunSide(side);
    }
    if (role == "velto-receiver" || role == "velto-waiting-receiver") {
        VeltoReceiverSide side(size, window, role == "velto-waiting-receiver");
        return RunSide(side);
    }
    if (role == "ring-sender") {
        RingSenderSide side(size, extra);
        return RunSide(side);
    }
    if (role == "ring-receiver") {
        RingReceiverSide side(size, extra);
        return RunSide(side);
    }
    return 2;
}

// ---- The parent: runs the sides and gathers their answers ------------------------------------

// What one side answered after running freely.
struct FreeRun {
    double fps = 0;             // distinct frames (a receiver) or frames sent (a sender) per second
    double medianMs = 0;        // median time per call that moved a frame
    double copiesPerFrame = 0;  // a receiver's copies over its distinct frames
    double ageP50Ms = -1;       // a frame's age when first taken: median and 99th percentile
    double ageP99Ms = -1;
};

struct PairResult {
    bool ok = false;
    double fps = 0;       // distinct frames per second at receiver 0, both sides free
    double totalFps = 0;  // summed over all receivers
    FreeRun sender;       // the sender while free-running
    std::vector<FreeRun> receivers;
    double senderMs = 0;  // lock-step medians
    double receiverMs = 0;
    double senderRssFrames = 0;  // resident memory above the process before sharing, in frames
    double receiverRssFrames = 0;
    double pollUs = -1;
    const char* failure = "";  // which step of the run failed
};

bool ParseFree(const std::string& line, FreeRun& run) {
    double frames = 0, seconds = 0, copies = 0;
    if (std::sscanf(line.c_str(), "free %lf %lf %lf %lf %lf %lf", &frames, &seconds, &run.medianMs, &copies,
                    &run.ageP50Ms, &run.ageP99Ms) != 6 ||
        seconds <= 0)
        return false;
    run.fps = frames / seconds;
    run.copiesPerFrame = frames > 0 ? copies / frames : -1;
    return true;
}

bool IsFreeAnswer(const std::string& text) { return text.rfind("free ", 0) == 0; }

double AskNumber(BenchChild& child, const std::string& command) {
    std::string line;
    double value = -1;
    if (!child.Send(command)) return -1;
    child.WaitForLine([&](const std::string& text) { return std::sscanf(text.c_str(), "%lf", &value) == 1; },
                      kAnswerTimeoutMs, &line);
    return value;
}

double AskRssFrames(BenchChild& child, FrameSize size) {
    std::string line;
    if (!child.Send("rss") ||
        !child.WaitForLine([](const std::string& text) { return text.rfind("rss ", 0) == 0; }, kAnswerTimeoutMs, &line))
        return -1;
    double baseline = 0, now = 0;
    if (std::sscanf(line.c_str(), "rss %lf %lf", &baseline, &now) != 2) return -1;
    return (now - baseline) / static_cast<double>(size.bytes());
}

double AskPoll(BenchChild& child) {
    std::string line;
    if (!child.Send("poll") || !child.WaitForLine([](const std::string& text) { return text.rfind("poll ", 0) == 0; },
                                                  kAnswerTimeoutMs, &line))
        return -1;
    double us = -1;
    std::sscanf(line.c_str(), "poll %lf", &us);
    return us;
}

bool IsReady(const std::string& line) { return line == "ready"; }

// One sender and `receivers` receivers of the given roles, run freely for `seconds`, then in
// lock-step (the sender and the first receiver).
PairResult RunSides(const char* self, const std::string& senderRole, const std::string& receiverRole, FrameSize size,
                    const std::string& extra, int receivers, double seconds) {
    PairResult result;
    const std::string dimensions = FrameSizeText(size);
    BenchChild sender({self, "--role", senderRole, dimensions, extra});
    result.failure = "the sender did not get ready";
    if (!sender.started() || !sender.WaitForLine(IsReady, kReadyTimeoutMs)) return result;
    std::vector<std::unique_ptr<BenchChild>> receiving;
    for (int i = 0; i < receivers; ++i) {
        receiving.emplace_back(new BenchChild({self, "--role", receiverRole, dimensions, extra}));
        result.failure = "a receiver did not get ready";
        if (!receiving.back()->started() || !receiving.back()->WaitForLine(IsReady, kReadyTimeoutMs)) return result;
    }

    sender.Send("go");
    for (auto& receiver : receiving) receiver->Send("go");
    usleep(static_cast<useconds_t>(seconds * 1e6));
    for (auto& receiver : receiving) receiver->Send("stop");
    sender.Send("stop");
    std::string line;
    result.failure = "a receiver did not answer after running freely";
    for (size_t i = 0; i < receiving.size(); ++i) {
        FreeRun run;
        if (!receiving[i]->WaitForLine(IsFreeAnswer, kAnswerTimeoutMs, &line) || !ParseFree(line, run)) return result;
        if (i == 0) result.fps = run.fps;
        result.totalFps += run.fps;
        result.receivers.push_back(run);
    }
    result.failure = "the sender did not answer after running freely";
    if (!sender.WaitForLine(IsFreeAnswer, kAnswerTimeoutMs, &line) || !ParseFree(line, result.sender)) return result;

    std::vector<double> senderTimes, receiverTimes;
    for (int i = 0; i < kLockSteps; ++i) {
        const double sent = AskNumber(sender, "step");
        const double received = AskNumber(*receiving[0], "step");
        if (sent >= 0) senderTimes.push_back(sent);
        if (received >= 0) receiverTimes.push_back(received);
    }
    result.senderMs = Median(senderTimes);
    result.receiverMs = Median(receiverTimes);
    result.senderRssFrames = AskRssFrames(sender, size);
    result.receiverRssFrames = AskRssFrames(*receiving[0], size);
    result.pollUs = AskPoll(*receiving[0]);
    for (auto& receiver : receiving) receiver->Quit();
    sender.Quit();
    result.ok = !senderTimes.empty() && !receiverTimes.empty();
    result.failure = senderTimes.empty() ? "no frame sent in lock-step" : "no frame received in lock-step";
    return result;
}

PairResult RunVelto(const char* self, const Mode& mode, bool buffering, FrameSize size, int receivers, double seconds,
                    bool waiting = false) {
    RunFolder folder("velto-bench", &mode, buffering);
    if (!folder.ok()) return PairResult();
    return RunSides(self, "velto-sender", waiting ? "velto-waiting-receiver" : "velto-receiver", size,
                    mode.dx9 ? "--window" : "", receivers, seconds);
}

PairResult RunRingPeer(const char* self, FrameSize size, double seconds) {
    RunFolder folder("velto-bench", nullptr, false);
    const std::string ring = folder.root() + "/ring";
    if (!folder.ok() || !CreateFrameRing(ring, size)) return PairResult();
    return RunSides(self, "ring-sender", "ring-receiver", size, ring, 1, seconds);
}

// ---- Results across runs --------------------------------------------------------------------

// Every figure of one table row, one value per run; printed as the median.
typedef std::map<std::string, std::vector<double>> RowFigures;

// Collects the figures of all runs under a row name. The map sorts its keys, so order keeps the
// rows as they were first added, which is how they are printed.
struct Table {
    std::vector<std::string> order;
    std::map<std::string, RowFigures> rows;
    void Add(const std::string& row, const std::string& figure, double value) {
        // Has to come before the next line, where rows[row] creates the entry and would make every
        // row look known.
        if (rows.count(row) == 0) order.push_back(row);
        rows[row][figure].push_back(value);
    }
    // Gives -1 for a row or figure nobody added. The GStreamer row relies on this: it has just
    // "fps" and "x ring", and its other columns become dashes.
    double MedianOf(const std::string& row, const std::string& figure) const {
        auto found = rows.find(row);
        if (found == rows.end()) return -1;
        auto values = found->second.find(figure);
        return values == found->second.end() ? -1 : Median(values->second);
    }
};

// A value that was not measured (no peer, a failed run) prints as a dash.
std::string Cell(double value, const char* format, int width) {
    char text[32];
    if (value < 0)
        std::snprintf(text, sizeof(text), "%*s", width, "-");
    else {
        char number[24];
        // Two steps, because format carries the precision and width comes separately: 1.5 with
        // "%.2f" and width 6 becomes "1.50", then two spaces and "1.50".
        std::snprintf(number, sizeof(number), format, value);
        std::snprintf(text, sizeof(text), "%*s", width, number);
    }
    return text;
}

// Passes "not measured" on: a negative value, or a reference that is zero or negative, gives -1
// instead of a misleading quotient. 3.0 ms over a limit of 1.5 ms gives 2.
double Ratio(double value, double reference) { return value >= 0 && reference > 0 ? value / reference : -1; }

// ---- Command line ---------------------------------------------------------------------------

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> words;
    std::stringstream stream(text);
    std::string word;
    while (std::getline(stream, word, ',')) words.push_back(word);
    return words;
}

// Returns null for an unknown name; both loops in main then pass over the word without a message.
const Mode* FindMode(const std::string& name) {
    for (const Mode& candidate : kModes)
        if (name == candidate.name) return &candidate;
    return nullptr;
}

struct Options {
    double seconds = 2;
    int runs = 3;
    std::vector<FrameSize> sizes;
    std::vector<std::string> modes = {"interop", "cpu", "cpu-dx9", "memory"};
    std::vector<std::string> buffering = {"off", "on"};
    std::vector<int> receivers = {1, 2, 4, 8};
    std::vector<std::string> scalingModes = {"interop", "memory"};
    std::vector<std::string> scalingReceivers = {"poll", "wait"};
    FrameSize scalingSize = {1920, 1080};
};

bool ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> sizeWords = {"640x480", "1920x1080", "3840x2160"};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        ++i;
        if (option == "--seconds")
            options.seconds = std::atof(value.c_str());
        else if (option == "--runs")
            options.runs = std::max(1, std::atoi(value.c_str()));
        else if (option == "--sizes")
            sizeWords = SplitList(value);
        else if (option == "--modes")
            options.modes = SplitList(value);
        else if (option == "--buffering")
            options.buffering = SplitList(value);
        else if (option == "--scaling-modes")
            options.scalingModes = value == "none" ? std::vector<std::string>() : SplitList(value);
        else if (option == "--scaling-size")
            ParseFrameSize(value, options.scalingSize);
        else if (option == "--scaling-receivers")
            options.scalingReceivers = SplitList(value);
        else if (option == "--receivers") {
            options.receivers.clear();
            for (const std::string& word : SplitList(value))
                if (std::atoi(word.c_str()) > 0) options.receivers.push_back(std::atoi(word.c_str()));
        } else
            return false;
    }
    for (const std::string& word : sizeWords) {
        FrameSize size = {};
        if (ParseFrameSize(word, size)) options.sizes.push_back(size);
    }
    return true;
}

// Buffering changes the CPU-copy and memory-share transfers only.
bool BufferingApplies(const Mode& mode) { return mode.cpu != 0 || mode.memoryShare != 0; }

// Serves as both the printed label and the key in the table, so the same mode, buffering and size
// must give the same text in each run for the figures to meet in one row. The fields take 25
// characters, which fits the 26-wide first column of PrintModeTable.
std::string RowName(const std::string& mode, const std::string& buffering, FrameSize size) {
    char text[64];
    std::snprintf(text, sizeof(text), "%-8s %-4s %11s", mode.c_str(), buffering.c_str(), FrameSizeText(size).c_str());
    return text;
}

void PrintModeTable(const Table& table, const Options& options) {
    std::printf(
        "\nFrames, medians of %d runs (ratios within each run). Free-running (both sides as fast as they can): "
        "fps, distinct frames per second at the receiver\n(from the sender's frame numbers where it has them); "
        "S fps, frames the sender sent per second; cp/fr, the receiver's copies per distinct frame; "
        "S free, R free,\n"
        "each side's median ms per call; age50, age99, a frame's age in ms when the receiver first took it. "
        "Lock-step (one side at a time, each call ended by glFinish):\nS lock, R lock, ms per call; "
        "S/lim, R/lim: "
        "those over the read-back and the upload of the limit; S/blit, R/blit: over one blit of the frame.\n"
        "x ring, x gst: fps over the hand-written peer's and over GStreamer's with the same GL work. RSS S/R: "
        "resident memory above the same process before sharing, in frames.\n\n",
        options.runs);
    std::printf("%-26s | %8s %8s %5s | %6s %6s | %6s %6s | %6s %6s | %6s %6s | %6s %6s | %6s %6s | %6s %6s | %7s\n",
                "mode     buf         size", "fps", "S fps", "cp/fr", "S free", "R free", "age50", "age99", "S lock",
                "R lock", "S/lim", "R/lim", "S/blit", "R/blit", "x ring", "x gst", "RSS S", "RSS R", "poll us");
    for (const std::string& row : table.order) {
        auto m = [&](const char* figure, const char* format, int width) {
            return Cell(table.MedianOf(row, figure), format, width);
        };
        std::printf("%-26s | %s %s %s | %s %s | %s %s | %s %s | %s %s | %s %s | %s %s | %s %s | %s\n", row.c_str(),
                    m("fps", "%.1f", 8).c_str(), m("S fps", "%.1f", 8).c_str(), m("cp/fr", "%.2f", 5).c_str(),
                    m("S free", "%.3f", 6).c_str(), m("R free", "%.3f", 6).c_str(), m("age50", "%.2f", 6).c_str(),
                    m("age99", "%.2f", 6).c_str(), m("S ms", "%.3f", 6).c_str(), m("R ms", "%.3f", 6).c_str(),
                    m("S/lim", "%.2f", 6).c_str(), m("R/lim", "%.2f", 6).c_str(), m("S/blit", "%.2f", 6).c_str(),
                    m("R/blit", "%.2f", 6).c_str(), m("x ring", "%.2f", 6).c_str(), m("x gst", "%.2f", 6).c_str(),
                    m("RSS S", "%.2f", 6).c_str(), m("RSS R", "%.2f", 6).c_str(), m("poll", "%.1f", 7).c_str());
    }
}

void PrintLimitTable(const Table& table) {
    std::printf(
        "\nPhysical limit, medians (ms): RGBA read-back (sender's share), RGBA upload (receiver's share), "
        "flipped blit, blit (a side's whole work when the frame is shared in GPU memory)\n");
    for (const std::string& row : table.order)
        std::printf("%11s  read-back %s  upload %s  flipped blit %s  blit %s\n", row.c_str(),
                    Cell(table.MedianOf(row, "read"), "%.3f", 7).c_str(),
                    Cell(table.MedianOf(row, "upload"), "%.3f", 7).c_str(),
                    Cell(table.MedianOf(row, "flip"), "%.3f", 7).c_str(),
                    Cell(table.MedianOf(row, "blit"), "%.3f", 7).c_str());
}

void PrintScalingTable(const Table& table, const Options& options) {
    if (table.order.empty()) return;
    std::printf(
        "\nReceivers of one sender at %s, medians of %d runs (ratios within each run), all free-running. poll: "
        "receivers calling ReceiveFrame as fast as they can; wait: receivers waiting for each new frame.\n"
        "S fps, the sender's frames per second, S x one over its rate with one receiver; total, the receivers' "
        "distinct frames per second summed, x one over one receiver's total,\nx ring over the hand-written "
        "peer's one-receiver rate; each receiver's fps; cp/fr, copies per distinct frame (median receiver); "
        "age99, the 99th percentile of a frame's age\nwhen first taken (the worst receiver's), x one over the "
        "one-receiver figure.\n\n",
        FrameSizeText(options.scalingSize).c_str(), options.runs);
    std::printf("%-26s | %7s %6s | %7s %6s %6s | %-47s | %5s | %6s %6s\n", "mode     receivers", "S fps", "S x 1",
                "total", "x one", "x ring", "each receiver's fps", "cp/fr", "age99", "x one");
    for (const std::string& row : table.order) {
        auto m = [&](const std::string& figure, const char* format, int width) {
            return Cell(table.MedianOf(row, figure), format, width);
        };
        std::string each;
        for (int i = 0; table.MedianOf(row, "r" + std::to_string(i)) >= 0; ++i)
            each += (i ? " " : "") + Cell(table.MedianOf(row, "r" + std::to_string(i)), "%.0f", 5);
        std::printf("%-26s | %s %s | %s %s %s | %-47s | %s | %s %s\n", row.c_str(), m("S fps", "%.1f", 7).c_str(),
                    m("S x one", "%.2f", 6).c_str(), m("total", "%.1f", 7).c_str(), m("x one", "%.2f", 6).c_str(),
                    m("x ring", "%.2f", 6).c_str(), each.c_str(), m("cp/fr", "%.2f", 5).c_str(),
                    m("age99", "%.2f", 6).c_str(), m("age99 x one", "%.2f", 6).c_str());
    }
}

// The receivers' median copies per distinct frame and their worst 99th-percentile frame age.
double MedianCopies(const PairResult& result) {
    std::vector<double> copies;
    for (const FreeRun& run : result.receivers) copies.push_back(run.copiesPerFrame);
    return copies.empty() ? -1 : Median(copies);
}

double WorstAge99(const PairResult& result) {
    double worst = -1;
    for (const FreeRun& run : result.receivers) worst = std::max(worst, run.ageP99Ms);
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--role") {
        FrameSize size = {};
        if (!ParseFrameSize(argv[3], size)) return 2;
        if (std::string(argv[2]) == "ring-pair") {  // the peer alone, for other benchmarks: "ring <fps>"
            const PairResult ring = RunRingPeer(argv[0], size, argc >= 5 ? std::atof(argv[4]) : 2.0);
            std::printf("ring %.2f\n", ring.ok ? ring.fps : -1.0);
            return ring.ok ? 0 : 1;
        }
        return RunRole(argv[2], size, argc >= 5 ? argv[4] : "");
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--seconds S] [--runs N] [--sizes WxH,...] [--modes interop,cpu,cpu-dx9,memory] "
                     "[--buffering off,on] [--receivers 1,2,4,8] [--scaling-modes interop,memory|none] "
                     "[--scaling-size WxH] [--scaling-receivers poll,wait]\n",
                     argv[0]);
        return 2;
    }
    const bool x11 = HaveX11Display();
    const bool gst = GstShmPeerAvailable();
    if (!gst) std::printf("GStreamer peer skipped: gst-launch-1.0 is not installed\n");
    Table limits, modes, scaling;
    for (int run = 1; run <= options.runs; ++run) {
        std::map<std::string, double> ringFps;  // the hand-written peer's rate at each size, this run
        std::printf("run %d of %d\n", run, options.runs);
        std::fflush(stdout);
        for (FrameSize size : options.sizes) {
            const std::string sizeText = FrameSizeText(size);
            PhysicalLimit limit;
            {
                BenchContext context(false);
                if (context.ok() && loadExtensionGroups() != 0) limit = MeasurePhysicalLimit(size);
            }
            limits.Add(sizeText, "read", limit.readbackMs);
            limits.Add(sizeText, "upload", limit.uploadMs);
            limits.Add(sizeText, "flip", limit.flippedBlitMs);
            limits.Add(sizeText, "blit", limit.blitMs);

            const PairResult ring = RunRingPeer(argv[0], size, options.seconds);
            if (ring.ok) ringFps[sizeText] = ring.fps;
            // GStreamer with the same GL work, and without any (the bound of a shared-memory transport).
            double gstFps = -1, gstBoundFps = -1;
            if (gst) {
                RunFolder boundFolder("velto-bench", nullptr, false);
                if (boundFolder.ok()) gstBoundFps = RunGstShmPeer(size, options.seconds, boundFolder.root(), false);
                RunFolder folder("velto-bench", nullptr, false);
                if (folder.ok()) gstFps = RunGstShmPeer(size, options.seconds, folder.root(), true);
            }
            auto addRow = [&](const std::string& row, const PairResult& result) {
                if (!result.ok) {
                    std::printf("  %s: run failed (%s)\n", row.c_str(), result.failure);
                    return;
                }
                const FreeRun& received = result.receivers.front();
                modes.Add(row, "fps", result.fps);
                modes.Add(row, "S fps", result.sender.fps);
                modes.Add(row, "cp/fr", received.copiesPerFrame);
                modes.Add(row, "S free", result.sender.medianMs);
                modes.Add(row, "R free", received.medianMs);
                modes.Add(row, "age50", received.ageP50Ms);
                modes.Add(row, "age99", received.ageP99Ms);
                modes.Add(row, "S ms", result.senderMs);
                modes.Add(row, "R ms", result.receiverMs);
                modes.Add(row, "S/lim", Ratio(result.senderMs, limit.readbackMs));
                modes.Add(row, "R/lim", Ratio(result.receiverMs, limit.uploadMs));
                modes.Add(row, "S/blit", Ratio(result.senderMs, limit.blitMs));
                modes.Add(row, "R/blit", Ratio(result.receiverMs, limit.blitMs));
                modes.Add(row, "x ring", Ratio(result.fps, ring.ok ? ring.fps : -1));
                modes.Add(row, "x gst", Ratio(result.fps, gstFps));
                modes.Add(row, "RSS S", result.senderRssFrames);
                modes.Add(row, "RSS R", result.receiverRssFrames);
                modes.Add(row, "poll", result.pollUs);
                std::printf("  %s  fps %.1f  sender %.1f fps  copies/frame %.2f  S %.3f ms  R %.3f ms (lock-step)\n",
                            row.c_str(), result.fps, result.sender.fps, received.copiesPerFrame, result.senderMs,
                            result.receiverMs);
                std::fflush(stdout);
            };
            addRow(RowName("ring", "-", size), ring);
            if (gst) {
                modes.Add(RowName("gst-gl", "-", size), "fps", gstFps);
                modes.Add(RowName("gst-gl", "-", size), "x ring", Ratio(gstFps, ring.ok ? ring.fps : -1));
                modes.Add(RowName("gst-shm", "-", size), "fps", gstBoundFps);
                modes.Add(RowName("gst-shm", "-", size), "x ring", Ratio(gstBoundFps, ring.ok ? ring.fps : -1));
            }
            for (const std::string& modeWord : options.modes) {
                const Mode* mode = FindMode(modeWord);
                if (mode == nullptr) continue;
                if (mode->dx9 && !x11) {
                    if (run == 1)
                        std::printf("  %s skipped: Direct3D 9Ex needs a window and no X server was found\n",
                                    mode->name);
                    continue;
                }
                for (const std::string& bufferingWord : options.buffering) {
                    const bool buffering = bufferingWord == "on";
                    if (buffering && !BufferingApplies(*mode)) continue;
                    addRow(RowName(mode->name, bufferingWord, size),
                           RunVelto(argv[0], *mode, buffering, size, 1, options.seconds));
                }
            }
        }
        if (!options.scalingModes.empty() && ringFps.count(FrameSizeText(options.scalingSize)) == 0) {
            const PairResult ring = RunRingPeer(argv[0], options.scalingSize, options.seconds);
            if (ring.ok) ringFps[FrameSizeText(options.scalingSize)] = ring.fps;
        }
        const double ringAtScale =
            ringFps.count(FrameSizeText(options.scalingSize)) ? ringFps[FrameSizeText(options.scalingSize)] : -1;
        for (const std::string& modeWord : options.scalingModes) {
            const Mode* mode = FindMode(modeWord);
            if (mode == nullptr || (mode->dx9 && !x11)) continue;
            for (const std::string& kind : options.scalingReceivers) {
                PairResult one;
                for (int receivers : options.receivers) {
                    const bool waiting = kind == "wait";
                    const PairResult result =
                        RunVelto(argv[0], *mode, false, options.scalingSize, receivers, options.seconds, waiting);
                    char row[64];
                    std::snprintf(row, sizeof(row), "%-8s %s %d", mode->name, kind.c_str(), receivers);
                    if (!result.ok) {
                        std::printf("  %s: run failed (%s)\n", row, result.failure);
                        continue;
                    }
                    if (receivers == 1) one = result;
                    scaling.Add(row, "S fps", result.sender.fps);
                    scaling.Add(row, "S x one", Ratio(result.sender.fps, one.ok ? one.sender.fps : -1));
                    scaling.Add(row, "total", result.totalFps);
                    scaling.Add(row, "x one", Ratio(result.totalFps, one.ok ? one.totalFps : -1));
                    scaling.Add(row, "x ring", Ratio(result.totalFps, ringAtScale));
                    for (size_t i = 0; i < result.receivers.size(); ++i)
                        scaling.Add(row, "r" + std::to_string(i), result.receivers[i].fps);
                    scaling.Add(row, "cp/fr", MedianCopies(result));
                    scaling.Add(row, "age99", WorstAge99(result));
                    scaling.Add(row, "age99 x one", Ratio(WorstAge99(result), one.ok ? WorstAge99(one) : -1));
                    std::printf("  %s  sender %.1f fps  total %.1f fps  worst p99 age %.2f ms\n", row,
                                result.sender.fps, result.totalFps, WorstAge99(result));
                    std::fflush(stdout);
                }
            }
        }
    }
    PrintLimitTable(limits);
    PrintModeTable(modes, options);
    PrintScalingTable(scaling, options);
    return 0;
}

// What setting the caller's GL state aside costs, as a share of a whole frame in the same run: one
// sender and one receiver controller in this process at 1920 x 1080, for each share mode, timed
// per frame (send, receive, glFinish).
//
// Two measures of the steps each transfer runs for the caller's sake (its state set aside and put
// back, the check of its texture; a memory-share receiver's hold of its sender's block mutex):
//   alone     those steps timed in a tight loop, two transfers a frame;
//   in frame  frames alternate between as shipped and with the steps run once more around each
//             transfer; the difference of the two medians is what one set of steps costs inside
//             a real frame, with whatever it does to the driver's state tracking.
// "Before" is the shipped frame less the larger of the two; the growth is added / before. Every
// figure is the median of --runs runs; ratios are taken within a run.
//
//   build/bench/bench_caller_state [--frames 60] [--runs 5]
//
// With an X server ($DISPLAY or $VELTO_TEST_XDISPLAY) everything runs in a GLX window and the
// Direct3D 9Ex modes run too; without one, in an EGL pbuffer.
#include "bench_run_folder.h"
#include "controller/velto.h"
#include "glext/velto_glext.h"
#include "interop/velto_caller_gl_state.h"
#include "peers/bench_frames_common.h"
#include "peers/bench_gl_context.h"
#include "registry/shared_pixel_block.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const FrameSize kSize = {1920, 1080};
const int kWarmUpFrames = 10;
const char* kHeldMutexSender = "Velto Bench hold";

struct Mode {
    const char* name;
    DWORD cpu;
    DWORD dx9;
    DWORD memoryShare;
    bool buffering;
    bool window;  // Direct3D 9Ex needs one
};

const Mode kModes[] = {
    {"interop", 0, 0, 0, false, false}, {"interop", 0, 0, 0, true, false}, {"cpu", 1, 0, 0, false, false},
    {"cpu", 1, 0, 0, true, false},      {"memory", 0, 0, 1, false, false}, {"memory", 0, 0, 1, true, false},
    {"dx9", 0, 1, 0, false, true},      {"cpu-dx9", 1, 1, 0, false, true}, {"cpu-dx9", 1, 1, 0, true, true},
};

// Milliseconds per call of step, the median of five rounds of count calls.
double MillisecondsPerCall(int count, const std::function<void()>& step) {
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        const BenchClock::time_point start = BenchClock::now();
        for (int i = 0; i < count; ++i) step();
        rounds.push_back(MillisecondsSince(start) / count);
    }
    return Median(rounds);
}

void WriteSetting(const char* name, DWORD value) {
    veltoDirectX settings;
    settings.WriteRegistryDword(name, value);
}

void UseMode(const Mode& mode) {
    WriteSetting("CPU", mode.cpu);
    WriteSetting("DX9", mode.dx9);
    WriteSetting("MemoryShare", mode.memoryShare);
    WriteSetting("Buffering", mode.buffering ? 1 : 0);
}

// The steps a transfer runs for the caller, once more: state set aside for the scope of the
// transfer, the caller's texture checked.
void TransferWithStepsAgain(GLuint texture, const std::function<void()>& transfer) {
    CallerGLState state(GL_TEXTURE_2D);
    CallerTextureStatus(texture, GL_TEXTURE_2D, kSize.width, kSize.height);
    transfer();
}

struct FrameTimes {
    double shipped = 0;  // median ms of a frame as shipped
    double again = 0;    // median ms of a frame with the steps run once more
};

// One connection in this mode, frames alternating between shipped and with the steps again.
bool TimeFrames(const Mode& mode, int frames, GLuint source, GLuint target, int connection, FrameTimes& times) {
    UseMode(mode);
    char name[VELTO_NAME_BYTES] = {};
    std::snprintf(name, sizeof(name), "Velto Bench %d", connection);
    Velto sender;
    Velto receiver;
    if (!sender.CreateSender(name, kSize.width, kSize.height, 0) ||
        !receiver.pyCreateReceiver(name, kSize.width, kSize.height, false))
        return false;
    const bool memory = mode.memoryShare != 0;
    auto send = [&] { sender.SendTexture(source, GL_TEXTURE_2D, kSize.width, kSize.height, false, 0); };
    auto receive = [&] {
        return receiver.ReceiveFrame(name, kSize.width, kSize.height, target, GL_TEXTURE_2D, false, 0);
    };
    std::vector<double> shipped;
    std::vector<double> again;
    bool received = false;
    for (int frame = 0; frame < kWarmUpFrames + 2 * frames; ++frame) {
        const bool withStepsAgain = frame % 2 == 1;
        const BenchClock::time_point start = BenchClock::now();
        if (withStepsAgain) {
            TransferWithStepsAgain(source, send);
            // A mutex of its own: the receiver's block mutex is the one it already holds.
            PixelBlockHold hold(PixelBlockMutexName(memory ? kHeldMutexSender : nullptr));
            TransferWithStepsAgain(target, [&] { received = receive() || received; });
        } else {
            send();
            received = receive() || received;
        }
        glFinish();
        if (frame < kWarmUpFrames) continue;
        (withStepsAgain ? again : shipped).push_back(MillisecondsSince(start));
    }
    times.shipped = Median(shipped);
    times.again = Median(again);
    return received;
}

struct ModeFigures {
    std::vector<double> frame, alone, inFrame, growth;
};

void PrintFigures(const Mode& mode, const ModeFigures& figures) {
    if (figures.frame.empty()) {
        std::printf("%-8s %-3s  no connection\n", mode.name, mode.buffering ? "on" : "off");
        return;
    }
    const double frame = Median(figures.frame);
    const double alone = Median(figures.alone);
    const double inFrame = Median(figures.inFrame);
    std::printf("%-8s %-3s %9.3f %9.3f | %9.4f %6.3f %% | %9.4f %6.3f %% | %7.3f %%\n", mode.name,
                mode.buffering ? "on" : "off", frame - std::max(alone, inFrame), frame, alone, 100.0 * alone / frame,
                inFrame, 100.0 * inFrame / frame, Median(figures.growth));
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 60;
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::string root = MakeRunFolder("velto-bench-state");
    if (root.empty() || !UseRunFolder(root)) {
        std::fprintf(stderr, "no run folder\n");
        return 1;
    }
    const bool window = HaveX11Display();
    int result = 0;
    {
        BenchContext gl(window);
        if (!gl.ok() || loadExtensionGroups() == 0) {
            std::fprintf(stderr, "no GL context\n");
            RemoveRunFolder(root);
            return 1;
        }
        const GLuint source = MakeFrameTexture(kSize);
        const GLuint target = MakeFrameTexture(kSize);
        // The block's own handle keeps the mutex alive, as a connected receiver's block does.
        HANDLE alive = CreateMutexA(nullptr, FALSE, PixelBlockMutexName(kHeldMutexSender).c_str());
        std::vector<ModeFigures> figures(sizeof(kModes) / sizeof(kModes[0]));
        int connection = 0;
        for (int run = 0; run < runs; ++run) {
            const double steps = MillisecondsPerCall(20000, [&] {
                CallerGLState state(GL_TEXTURE_2D);
                CallerTextureStatus(target, GL_TEXTURE_2D, kSize.width, kSize.height);
            });
            const double hold =
                MillisecondsPerCall(2000, [] { PixelBlockHold held(PixelBlockMutexName(kHeldMutexSender)); });
            for (size_t m = 0; m < figures.size(); ++m) {
                const Mode& mode = kModes[m];
                if (mode.window && !window) continue;
                FrameTimes times;
                if (!TimeFrames(mode, frames, source, target, connection++, times)) {
                    result = 1;
                    continue;
                }
                // Two transfers a frame; a memory-share receiver also holds its block.
                const double alone = 2 * steps + (mode.memoryShare != 0 ? hold : 0);
                const double inFrame = times.again - times.shipped;
                figures[m].frame.push_back(times.shipped);
                figures[m].alone.push_back(alone);
                figures[m].inFrame.push_back(inFrame);
                const double added = std::max(alone, inFrame);
                figures[m].growth.push_back(100.0 * added / (times.shipped - added));
            }
        }
        CloseHandle(alive);
        std::printf("1920x1080, median of %d runs of %d frame pairs%s\n", runs, frames,
                    window ? "" : " (no X server: the Direct3D 9Ex modes did not run)");
        std::printf("%-8s %-3s %9s %9s | %9s %8s | %9s %8s | %s\n", "mode", "buf", "before ms", "after ms", "alone ms",
                    "share", "in-frame", "share", "growth");
        for (size_t m = 0; m < figures.size(); ++m) {
            if (!kModes[m].window || window) PrintFigures(kModes[m], figures[m]);
        }
        glDeleteTextures(1, &source);
        glDeleteTextures(1, &target);
    }
    RemoveRunFolder(root);
    return result;
}

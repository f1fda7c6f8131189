// End-to-end frame benchmark: a sender and a receiver in two processes, for every share mode,
// with and without pixel buffers, at several sizes. For each run it prints the frames per second
// that reached the receiver while both sides ran freely; the median time per frame on each side,
// taken in lock-step (one side at a time, so neither waits on the other's lock; the GL work is
// included: each timed call ends with glFinish); the cost of the GL and memory steps the mode
// cannot avoid, measured in the same run; the ratio between the two; and the cost of a connected
// receiver's per-frame registry poll.
//
//   build/bench/bench_frames [--seconds 2] [--sizes 640x480,1920x1080,3840x2160]
//                            [--modes interop,cpu,cpu-dx9,memory] [--buffering off,on]
//
// Each run has its own objects folder and settings file in a temporary folder. The Direct3D 9Ex
// mode needs a window: it runs when $DISPLAY (or $VELTO_TEST_XDISPLAY) names an X server.
// The library's headers first: they settle the calling-convention macros that GL's headers share.
#include "bench_run_folder.h"
#include "controller/velto.h"
#include "glext/velto_glext.h"
#include "interop/pixel_copy.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <emmintrin.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

typedef std::chrono::steady_clock Clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Size {
    unsigned int width;
    unsigned int height;
};

struct Mode {
    const char* name;
    DWORD cpu;
    DWORD dx9;
    DWORD memoryShare;
};

const Mode kModes[] = {
    {"interop", 0, 0, 0},
    {"cpu", 1, 0, 0},
    {"cpu-dx9", 1, 1, 0},
    {"memory", 0, 0, 1},
};

const char* kSenderName = "Velto Bench";

// ---- GL context: an EGL pbuffer, or a GLX window where Direct3D 9Ex needs one ---------------

class BenchContext {
public:
    explicit BenchContext(bool window) { window ? OpenGlx() : OpenEgl(); }
    ~BenchContext() {
        if (eglDisplay_ != EGL_NO_DISPLAY) {
            eglMakeCurrent(eglDisplay_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (eglContext_ != EGL_NO_CONTEXT) eglDestroyContext(eglDisplay_, eglContext_);
            if (eglSurface_ != EGL_NO_SURFACE) eglDestroySurface(eglDisplay_, eglSurface_);
            eglTerminate(eglDisplay_);
        }
        if (x11_ != nullptr) {
            glXMakeCurrent(x11_, None, nullptr);
            if (glxContext_ != nullptr) glXDestroyContext(x11_, glxContext_);
            if (window_ != 0) XDestroyWindow(x11_, window_);
            XCloseDisplay(x11_);
        }
    }
    BenchContext(const BenchContext&) = delete;
    BenchContext& operator=(const BenchContext&) = delete;
    bool ok() const { return ok_; }

private:
    void OpenEgl() {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay != nullptr)
            eglDisplay_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (eglDisplay_ == EGL_NO_DISPLAY) eglDisplay_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (eglDisplay_ == EGL_NO_DISPLAY || !eglInitialize(eglDisplay_, nullptr, nullptr)) return;
        eglBindAPI(EGL_OPENGL_API);
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE,        8,
                                     EGL_GREEN_SIZE,   8,               EGL_BLUE_SIZE,       8,
                                     EGL_ALPHA_SIZE,   8,               EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(eglDisplay_, attributes, &config, 1, &count) || count < 1) return;
        const EGLint surfaceAttributes[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        eglSurface_ = eglCreatePbufferSurface(eglDisplay_, config, surfaceAttributes);
        eglContext_ = eglCreateContext(eglDisplay_, config, EGL_NO_CONTEXT, nullptr);
        ok_ = eglSurface_ != EGL_NO_SURFACE && eglContext_ != EGL_NO_CONTEXT &&
              eglMakeCurrent(eglDisplay_, eglSurface_, eglSurface_, eglContext_);
    }

    void OpenGlx() {
        x11_ = XOpenDisplay(nullptr);
        if (x11_ == nullptr) return;
        int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DOUBLEBUFFER, None};
        XVisualInfo* visual = glXChooseVisual(x11_, DefaultScreen(x11_), attributes);
        if (visual == nullptr) return;
        Window root = RootWindow(x11_, visual->screen);
        XSetWindowAttributes windowAttributes = {};
        windowAttributes.colormap = XCreateColormap(x11_, root, visual->visual, AllocNone);
        window_ = XCreateWindow(x11_, root, 0, 0, 64, 64, 0, visual->depth, InputOutput, visual->visual, CWColormap,
                                &windowAttributes);
        XStoreName(x11_, window_, "Velto Bench");
        glxContext_ = glXCreateContext(x11_, visual, nullptr, True);
        XFree(visual);
        ok_ = glxContext_ != nullptr && glXMakeCurrent(x11_, window_, glxContext_);
    }

    bool ok_ = false;
    EGLDisplay eglDisplay_ = EGL_NO_DISPLAY;
    EGLSurface eglSurface_ = EGL_NO_SURFACE;
    EGLContext eglContext_ = EGL_NO_CONTEXT;
    Display* x11_ = nullptr;
    Window window_ = 0;
    GLXContext glxContext_ = nullptr;
};

// ---- GL helpers (entry points from the library's own loader) --------------------------------

GLuint MakeTexture(Size size) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width, size.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

GLuint MakeFramebuffer(GLuint texture) {
    GLuint framebuffer = 0;
    glGenFramebuffersEXT(1, &framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return framebuffer;
}

// Frame n as a solid colour that carries n, so the receiver can count distinct frames.
void DrawFrame(GLuint framebuffer, Size size, unsigned int frame) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glViewport(0, 0, size.width, size.height);
    glClearColor((frame & 0xFF) / 255.0f, ((frame >> 8) & 0xFF) / 255.0f, 0.25f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

unsigned int ReadFrameNumber(GLuint framebuffer) {
    unsigned char pixel[4] = {};
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return pixel[0] | (pixel[1] << 8);
}

// ---- Settings and environment ---------------------------------------------------------------

bool WriteSettings(const std::string& path, const Mode& mode, bool buffering) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fprintf(file, "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\r\n");
    std::fprintf(file, "\"CPU\"=dword:%08x\r\n\"DX9\"=dword:%08x\r\n\"MemoryShare\"=dword:%08x\r\n", mode.cpu,
                 mode.dx9, mode.memoryShare);
    std::fprintf(file, "\"Buffering\"=dword:%08x\r\n", buffering ? 1u : 0u);
    std::fclose(file);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return true;
}

// A fresh objects folder and settings file for one run; removed again when the run ends.
class RunFolder {
public:
    RunFolder(const Mode& mode, bool buffering) : root_(MakeRunFolder("velto-bench")) {
        ok_ = !root_.empty() && UseRunFolder(root_) && WriteSettings(root_ + "/user.reg", mode, buffering);
    }
    ~RunFolder() { RemoveRunFolder(root_); }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    bool ok() const { return ok_; }

private:
    std::string root_;
    bool ok_ = false;
};

// ---- The sender process ---------------------------------------------------------------------

bool ReadCommand(std::string& line) {
    line.clear();
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

void Answer(const char* format, double value) {
    std::printf(format, value);
    std::fflush(stdout);
}

// Free-running first: sends frames as fast as it can until a line arrives on standard input,
// answering "free <frames>". Then one frame per "step" line, each answered with its time in ms,
// so that the two sides are timed without waiting on each other's locks; "quit" ends it.
int RunSender(Size size, bool window) {
    BenchContext context(window);
    if (!context.ok() || loadExtensionGroups() == 0) return 2;
    GLuint texture = MakeTexture(size);
    GLuint framebuffer = MakeFramebuffer(texture);
    Velto sender;
    if (!sender.CreateSender(kSenderName, size.width, size.height, 0)) return 3;
    unsigned int frame = 0;
    auto sendOne = [&]() {
        DrawFrame(framebuffer, size, frame);
        glFinish();
        Clock::time_point start = Clock::now();
        bool sent = sender.SendTexture(texture, GL_TEXTURE_2D, size.width, size.height, false, 0);
        glFinish();
        if (sent) ++frame;
        return sent ? MillisecondsSince(start) : -1.0;
    };
    while (sendOne() < 0) {
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 0) > 0) break;
        sendOne();
    }
    std::string command;
    if (!ReadCommand(command)) return 4;
    Answer("free %.0f\n", frame);
    while (ReadCommand(command) && command == "step") Answer("%.4f\n", sendOne());
    sender.ReleaseSender(0);
    glDeleteFramebuffersEXT(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return 0;
}

// ---- The receiver side, in this process -----------------------------------------------------

class SenderProcess {
public:
    SenderProcess(const char* self, Size size, bool window) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0) return;
        if (pipe(fromChild) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::string dimensions = std::to_string(size.width) + "x" + std::to_string(size.height);
        std::vector<std::string> words = {self, "--sender", dimensions};
        if (window) words.push_back("--window");
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, self, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        toChild_ = toChild[1];
        fromChild_ = fromChild[0];
    }
    ~SenderProcess() {
        if (toChild_ >= 0) close(toChild_);
        if (fromChild_ >= 0) close(fromChild_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    SenderProcess(const SenderProcess&) = delete;
    SenderProcess& operator=(const SenderProcess&) = delete;

    // One line of the sender's output, waiting at most timeoutMs.
    bool ReadLine(std::string& line, int timeoutMs) {
        line.clear();
        Clock::time_point start = Clock::now();
        while (MillisecondsSince(start) < timeoutMs) {
            pollfd output = {fromChild_, POLLIN, 0};
            if (poll(&output, 1, 100) <= 0) continue;
            char c = 0;
            if (read(fromChild_, &c, 1) != 1) return false;
            if (c == '\n') return true;
            line += c;
        }
        return false;
    }

    // Skips the library's own console lines until the expected one.
    bool WaitForLine(const std::function<bool(const std::string&)>& expected, int timeoutMs) {
        Clock::time_point start = Clock::now();
        std::string line;
        while (MillisecondsSince(start) < timeoutMs)
            if (ReadLine(line, timeoutMs) && expected(line)) return true;
        return false;
    }

    bool Send(const char* line) {
        size_t length = std::strlen(line);
        return write(toChild_, line, length) == static_cast<ssize_t>(length);
    }

    // One timed frame in lock-step; negative when the sender did not answer or its frame failed.
    double Step() {
        double milliseconds = -1;
        if (!Send("step\n")) return -1;
        WaitForLine([&](const std::string& line) { return std::sscanf(line.c_str(), "%lf", &milliseconds) == 1; },
                    10000);
        return milliseconds;
    }

    // Ends the free-running phase: the sender answers with how many frames it sent.
    bool EndFreeRun() {
        return Send("stop\n") && WaitForLine([](const std::string& line) { return line.rfind("free ", 0) == 0; },
                                              10000);
    }

    // Asks the sender to quit and reaps it, killing it when it does not end within 5 s.
    void Quit() {
        Send("quit\n");
        if (pid_ <= 0) return;
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

struct SideResult {
    double senderMs = 0;
    double receiverMs = 0;
    double fps = 0;
    double pollUs = 0;
    bool ok = false;
};

const int kLockSteps = 30;

SideResult RunPair(const char* self, Size size, bool window, double seconds) {
    SideResult result;
    SenderProcess senderProcess(self, size, window);
    if (!senderProcess.started() ||
        !senderProcess.WaitForLine([](const std::string& line) { return line == "ready"; }, 20000))
        return result;

    BenchContext context(window);
    if (!context.ok() || loadExtensionGroups() == 0) return result;
    GLuint texture = MakeTexture(size);
    GLuint framebuffer = MakeFramebuffer(texture);
    {
        Velto receiver;
        char name[VELTO_NAME_BYTES] = {};
        std::strncpy(name, kSenderName, sizeof(name) - 1);
        receiver.pyCreateReceiver(name, size.width, size.height, false);
        auto receiveOne = [&]() {
            Clock::time_point call = Clock::now();
            bool received = receiver.ReceiveFrame(name, size.width, size.height, texture, GL_TEXTURE_2D, false, 0);
            glFinish();
            return received ? MillisecondsSince(call) : -1.0;
        };

        // Free-running: what reaches the receiver while both go as fast as they can.
        std::set<unsigned int> frames;
        Clock::time_point start = Clock::now();
        while (MillisecondsSince(start) < seconds * 1000)
            if (receiveOne() >= 0) frames.insert(ReadFrameNumber(framebuffer));
        result.fps = frames.size() / (MillisecondsSince(start) / 1000);

        // Lock-step: each side timed alone, one frame at a time.
        bool ended = senderProcess.EndFreeRun();
        std::vector<double> senderTimes, receiverTimes;
        for (int i = 0; ended && i < kLockSteps; ++i) {
            double sent = senderProcess.Step();
            double received = receiveOne();
            if (sent >= 0) senderTimes.push_back(sent);
            if (received >= 0) receiverTimes.push_back(received);
        }
        result.senderMs = Median(senderTimes);
        result.receiverMs = Median(receiverTimes);

        std::vector<double> polls;
        for (int i = 0; i < 2000; ++i) {
            Clock::time_point call = Clock::now();
            receiver.ReceiveFrame(name, size.width, size.height, 0, 0, false, 0);
            polls.push_back(MillisecondsSince(call) * 1000);
        }
        result.pollUs = Median(polls);
        receiver.ReleaseReceiver();
        result.ok = ended && !senderTimes.empty() && !receiverTimes.empty();
    }
    senderProcess.Quit();
    glDeleteFramebuffersEXT(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return result;
}

// ---- The steps each mode cannot avoid, measured alone ---------------------------------------

// GL and memory steps on two textures of the frame size ("source", drawn once, and "target"),
// each step without a finish of its own, so that sequences can be timed as the modes run them.
class Steps {
public:
    explicit Steps(Size size)
        : size_(size), bytes_(size_t(size.width) * size.height * 4), host_(bytes_), other_(bytes_) {
        source_ = MakeTexture(size);
        target_ = MakeTexture(size);
        sourceFbo_ = MakeFramebuffer(source_);
        targetFbo_ = MakeFramebuffer(target_);
        glGenBuffers(1, &buffer_);
        DrawFrame(sourceFbo_, size, 7);
    }
    ~Steps() {
        glDeleteBuffers(1, &buffer_);
        glDeleteFramebuffersEXT(1, &sourceFbo_);
        glDeleteFramebuffersEXT(1, &targetFbo_);
        glDeleteTextures(1, &source_);
        glDeleteTextures(1, &target_);
    }

    // The median of 15 runs of a sequence of steps, each run ended by glFinish.
    double Time(const std::function<void()>& sequence) {
        sequence();
        glFinish();
        std::vector<double> times;
        for (int i = 0; i < 15; ++i) {
            Clock::time_point start = Clock::now();
            sequence();
            glFinish();
            times.push_back(MillisecondsSince(start));
        }
        return Median(times);
    }

    // Source into target, or back, through two framebuffers.
    void Blit(bool flip, bool back = false) {
        glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, back ? targetFbo_ : sourceFbo_);
        glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, back ? sourceFbo_ : targetFbo_);
        glBlitFramebufferEXT(0, 0, size_.width, size_.height, 0, flip ? size_.height : 0, size_.width,
                             flip ? 0 : size_.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    }
    void ReadPixels(GLenum format, bool fromTarget = false) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fromTarget ? targetFbo_ : sourceFbo_);
        glReadPixels(0, 0, size_.width, size_.height, format, GL_UNSIGNED_BYTE, host_.data());
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    }
    void GetTexImage(GLenum format, bool fromTarget = false) {
        glBindTexture(GL_TEXTURE_2D, fromTarget ? target_ : source_);
        glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, host_.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void TexSubImage(GLenum format) {
        glBindTexture(GL_TEXTURE_2D, target_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size_.width, size_.height, format, GL_UNSIGNED_BYTE, host_.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // A read-back through a pixel buffer and the copy out of it, as one buffered call does.
    void BufferedReadback(GLenum format, bool fromTarget = false) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fromTarget ? targetFbo_ : sourceFbo_);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
        glBufferData(GL_PIXEL_PACK_BUFFER, bytes_, nullptr, GL_STREAM_READ);
        glReadPixels(0, 0, size_.width, size_.height, format, GL_UNSIGNED_BYTE, nullptr);
        const void* mapped = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
        if (mapped != nullptr)
            CopyImage(true, static_cast<const unsigned char*>(mapped), host_.data(), size_.width, size_.height, false);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    }
    // The copy into a pixel buffer and the upload from it, as one buffered call does.
    void BufferedUpload(GLenum format) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer_);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes_, nullptr, GL_STREAM_DRAW);
        void* mapped = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
        if (mapped != nullptr)
            CopyImage(true, host_.data(), static_cast<unsigned char*>(mapped), size_.width, size_.height, false);
        glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        glBindTexture(GL_TEXTURE_2D, target_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size_.width, size_.height, format, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    void Memcpy() { std::memcpy(other_.data(), host_.data(), bytes_); }
    // The red-blue swap that moving RGBA through GL costs on the CPU instead (SSE2, as the
    // stand-in's interop does it).
    void Swap() {
        const __m128i alphaGreen = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
        const __m128i redBlue = _mm_set1_epi32(0x00FF00FF);
        for (size_t i = 0; i + 16 <= bytes_; i += 16) {
            __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(host_.data() + i));
            __m128i swapped = _mm_and_si128(value, redBlue);
            __m128i moved = _mm_or_si128(_mm_slli_epi32(swapped, 16), _mm_srli_epi32(swapped, 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(other_.data() + i),
                             _mm_or_si128(_mm_and_si128(value, alphaGreen), moved));
        }
    }

private:
    Size size_;
    size_t bytes_;
    std::vector<unsigned char> host_, other_;
    GLuint source_ = 0, target_ = 0, sourceFbo_ = 0, targetFbo_ = 0, buffer_ = 0;
};

// What each side of a mode must do per frame at the least, in the formats the mode uses, timed as
// one sequence: a texture just drawn by a blit is read back as the transfer reads it.
void ModeSteps(Steps& steps, const Mode& mode, bool buffering, double& sender, double& receiver) {
    const std::string name = mode.name;
    auto readBack = [&](GLenum format, bool fromTarget) {
        buffering ? steps.BufferedReadback(format, fromTarget) : steps.ReadPixels(format, fromTarget);
    };
    auto upload = [&](GLenum format) { buffering ? steps.BufferedUpload(format) : steps.TexSubImage(format); };
    if (name == "interop") {
        // The stand-in's interop moves RGBA through GL and swaps channels on the CPU.
        sender = steps.Time([&] { steps.Blit(false), steps.GetTexImage(GL_RGBA, true), steps.Swap(); });
        receiver = steps.Time([&] { steps.Swap(), steps.TexSubImage(GL_RGBA), steps.Blit(false, true); });
    } else if (name == "cpu") {
        sender = steps.Time([&] { readBack(GL_BGRA_EXT, false), steps.Memcpy(); });
        receiver = steps.Time([&] { steps.Memcpy(), upload(GL_BGRA_EXT); });
    } else if (name == "cpu-dx9") {
        sender = steps.Time([&] { steps.Blit(false), readBack(GL_BGRA_EXT, true), steps.Memcpy(); });
        receiver = steps.Time([&] { steps.Memcpy(), upload(GL_BGRA_EXT), steps.Blit(false, true); });
    } else {
        sender = steps.Time([&] {
            steps.Blit(false);
            buffering ? steps.BufferedReadback(GL_RGBA, true) : steps.GetTexImage(GL_RGBA, true);
        });
        receiver = steps.Time([&] { upload(GL_RGBA), steps.Blit(false, true); });
    }
}

// ---- Command line ---------------------------------------------------------------------------

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> words;
    std::stringstream stream(text);
    std::string word;
    while (std::getline(stream, word, ',')) words.push_back(word);
    return words;
}

bool ParseSize(const std::string& text, Size& size) {
    return std::sscanf(text.c_str(), "%ux%u", &size.width, &size.height) == 2 && size.width && size.height;
}

bool HaveX11() {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("VELTO_TEST_XDISPLAY") != nullptr)
        setenv("DISPLAY", std::getenv("VELTO_TEST_XDISPLAY"), 1);
    Display* display = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
    if (display != nullptr) XCloseDisplay(display);
    return display != nullptr;
}

void PrintStepTable(Size size) {
    BenchContext context(false);
    if (!context.ok() || loadExtensionGroups() == 0) return;
    Steps steps(size);
    std::printf("%5ux%-5u blit %.3f  flipped blit %.3f  upload BGRA %.3f  upload RGBA %.3f + swap %.3f  "
                "read-back BGRA %.3f  RGBA %.3f  glGetTexImage RGBA %.3f  memcpy %.3f ms\n",
                size.width, size.height, steps.Time([&] { steps.Blit(false); }),
                steps.Time([&] { steps.Blit(true); }), steps.Time([&] { steps.TexSubImage(GL_BGRA_EXT); }),
                steps.Time([&] { steps.TexSubImage(GL_RGBA); }), steps.Time([&] { steps.Swap(); }),
                steps.Time([&] { steps.ReadPixels(GL_BGRA_EXT); }), steps.Time([&] { steps.ReadPixels(GL_RGBA); }),
                steps.Time([&] { steps.GetTexImage(GL_RGBA); }), steps.Time([&] { steps.Memcpy(); }));
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2;
    std::vector<std::string> sizeWords = {"640x480", "1920x1080", "3840x2160"};
    std::vector<std::string> modeWords = {"interop", "cpu", "cpu-dx9", "memory"};
    std::vector<std::string> bufferingWords = {"off", "on"};
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--sender") {
            Size size = {};
            if (!ParseSize(value, size)) return 2;
            return RunSender(size, i + 2 < argc && std::string(argv[i + 2]) == "--window");
        }
        if (option == "--seconds") seconds = std::atof(value.c_str()), ++i;
        else if (option == "--sizes") sizeWords = SplitList(value), ++i;
        else if (option == "--modes") modeWords = SplitList(value), ++i;
        else if (option == "--buffering") bufferingWords = SplitList(value), ++i;
        else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--sizes WxH,...] [--modes interop,cpu,cpu-dx9,memory] "
                                 "[--buffering off,on]\n", argv[0]);
            return 2;
        }
    }
    std::vector<Size> sizes;
    for (const std::string& word : sizeWords) {
        Size size = {};
        if (ParseSize(word, size)) sizes.push_back(size);
    }
    const bool x11 = HaveX11();
    std::printf("GL and memory steps, median ms each:\n");
    for (Size size : sizes) PrintStepTable(size);
    std::printf("\n%-8s %-4s %11s | %9s %9s %8s | %9s %9s | %6s %6s | %8s\n", "mode", "buf", "size", "send ms",
                "recv ms", "fps", "steps S", "steps R", "S/st", "R/st", "poll us");
    for (const std::string& modeWord : modeWords) {
        const Mode* mode = nullptr;
        for (const Mode& candidate : kModes)
            if (modeWord == candidate.name) mode = &candidate;
        if (mode == nullptr) continue;
        const bool window = mode->dx9 != 0;
        if (window && !x11) {
            std::printf("%-8s skipped: Direct3D 9Ex needs a window and no X server was found\n", mode->name);
            continue;
        }
        for (const std::string& bufferingWord : bufferingWords) {
            const bool buffering = bufferingWord == "on";
            for (Size size : sizes) {
                RunFolder folder(*mode, buffering);
                if (!folder.ok()) continue;
                SideResult result = RunPair(argv[0], size, window, seconds);
                double senderSteps = 0, receiverSteps = 0;
                {
                    // GL costs do not depend on the kind of context; a pbuffer needs no X server.
                    BenchContext context(false);
                    if (context.ok() && loadExtensionGroups() != 0) {
                        Steps steps(size);
                        ModeSteps(steps, *mode, buffering, senderSteps, receiverSteps);
                    }
                }
                std::printf("%-8s %-4s %5ux%-5u | %9.3f %9.3f %8.1f | %9.3f %9.3f | %6.2f %6.2f | %8.1f%s\n",
                            mode->name, buffering ? "on" : "off", size.width, size.height, result.senderMs,
                            result.receiverMs, result.fps, senderSteps, receiverSteps,
                            senderSteps > 0 ? result.senderMs / senderSteps : 0,
                            receiverSteps > 0 ? result.receiverMs / receiverSteps : 0, result.pollUs,
                            result.ok ? "" : "  (run failed)");
                std::fflush(stdout);
            }
        }
    }
    return 0;
}

// End-to-end frame benchmark: a sender and a receiver in two processes, for every share mode,
// with and without pixel buffers, at several sizes. For each run it prints the median time per
// frame on each side (the GL work included: each timed call ends with glFinish), the frames per
// second that reached the receiver, the cost of the GL and memory steps the mode cannot avoid,
// measured in the same run, the ratio between the two, and the cost of a connected receiver's
// per-frame registry poll.
//
//   build/bench/bench_frames [--seconds 2] [--sizes 640x480,1920x1080,3840x2160]
//                            [--modes interop,cpu,cpu-dx9,memory] [--buffering off,on]
//
// Each run has its own objects folder and settings file in a temporary folder. The Direct3D 9Ex
// mode needs a window: it runs when $DISPLAY (or $VELTO_TEST_XDISPLAY) names an X server.
// The library's headers first: they settle the calling-convention macros that GL's headers share.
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
#include <sys/stat.h>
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
    chmod(path.c_str(), 0600);
    return true;
}

// A fresh objects folder and settings file for one run; removed again when the run ends.
class RunFolder {
public:
    RunFolder(const Mode& mode, bool buffering) {
        char pattern[] = "/tmp/velto-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        root_ = pattern;
        objects_ = root_ + "/objects";
        settings_ = root_ + "/user.reg";
        ok_ = mkdir(objects_.c_str(), 0700) == 0 && WriteSettings(settings_, mode, buffering);
        setenv("VELTO_OBJECTS_DIR", objects_.c_str(), 1);
        setenv("VELTO_REGISTRY", settings_.c_str(), 1);
    }
    ~RunFolder() {
        if (root_.empty()) return;
        std::string command = "rm -rf '" + root_ + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root_.c_str());
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    std::string root_, objects_, settings_;
};

// ---- The sender process ---------------------------------------------------------------------

// Sends frames until a line arrives on standard input, then prints "<median ms> <frames>".
int RunSender(Size size, bool window) {
    BenchContext context(window);
    if (!context.ok() || loadExtensionGroups() == 0) return 2;
    GLuint texture = MakeTexture(size);
    GLuint framebuffer = MakeFramebuffer(texture);
    Velto sender;
    if (!sender.CreateSender(kSenderName, size.width, size.height, 0)) return 3;
    std::vector<double> times;
    unsigned int frame = 0;
    bool announced = false;
    for (;;) {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 0) > 0) break;
        DrawFrame(framebuffer, size, frame);
        glFinish();
        Clock::time_point start = Clock::now();
        bool sent = sender.SendTexture(texture, GL_TEXTURE_2D, size.width, size.height, false, 0);
        glFinish();
        if (!sent) continue;
        times.push_back(MillisecondsSince(start));
        ++frame;
        if (!announced) {
            std::printf("ready\n");
            std::fflush(stdout);
            announced = true;
        }
    }
    std::printf("%.4f %u\n", Median(times), frame);
    std::fflush(stdout);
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

    // Asks the sender to stop; its summary line follows, then it exits.
    bool Stop(double& medianMs, unsigned int& frames) {
        if (write(toChild_, "stop\n", 5) != 5) return false;
        bool read = WaitForLine(
            [&](const std::string& line) { return std::sscanf(line.c_str(), "%lf %u", &medianMs, &frames) == 2; },
            10000);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
            if (waitpid(pid_, &status, WNOHANG) == 0) kill(pid_, SIGKILL), waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        return read;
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
        std::vector<double> times;
        std::set<unsigned int> frames;
        Clock::time_point start = Clock::now();
        while (MillisecondsSince(start) < seconds * 1000) {
            Clock::time_point call = Clock::now();
            bool received = receiver.ReceiveFrame(name, size.width, size.height, texture, GL_TEXTURE_2D, false, 0);
            glFinish();
            if (!received) continue;
            times.push_back(MillisecondsSince(call));
            frames.insert(ReadFrameNumber(framebuffer));
        }
        result.fps = frames.size() / (MillisecondsSince(start) / 1000);
        result.receiverMs = Median(times);

        std::vector<double> polls;
        for (int i = 0; i < 2000; ++i) {
            Clock::time_point call = Clock::now();
            receiver.ReceiveFrame(name, size.width, size.height, 0, 0, false, 0);
            polls.push_back(MillisecondsSince(call) * 1000);
        }
        result.pollUs = Median(polls);
        receiver.ReleaseReceiver();
    }
    unsigned int sent = 0;
    result.ok = senderProcess.Stop(result.senderMs, sent);
    glDeleteFramebuffersEXT(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return result;
}

// ---- The steps each mode cannot avoid, measured alone ---------------------------------------

class Steps {
public:
    explicit Steps(Size size)
        : size_(size), bytes_(size_t(size.width) * size.height * 4), host_(bytes_), other_(bytes_) {
        source_ = MakeTexture(size);
        destination_ = MakeTexture(size);
        sourceFbo_ = MakeFramebuffer(source_);
        destinationFbo_ = MakeFramebuffer(destination_);
        glGenBuffers(1, &buffer_);
        DrawFrame(sourceFbo_, size, 7);
    }
    ~Steps() {
        glDeleteBuffers(1, &buffer_);
        glDeleteFramebuffersEXT(1, &sourceFbo_);
        glDeleteFramebuffersEXT(1, &destinationFbo_);
        glDeleteTextures(1, &source_);
        glDeleteTextures(1, &destination_);
    }

    double Blit(bool flip) {
        return Time([&] {
            glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, sourceFbo_);
            glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, destinationFbo_);
            glBlitFramebufferEXT(0, 0, size_.width, size_.height, 0, flip ? size_.height : 0, size_.width,
                                 flip ? 0 : size_.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        });
    }
    double ReadPixels(GLenum format) {
        return Time([&] {
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, sourceFbo_);
            glReadPixels(0, 0, size_.width, size_.height, format, GL_UNSIGNED_BYTE, host_.data());
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        });
    }
    double GetTexImage(GLenum format) {
        return Time([&] {
            glBindTexture(GL_TEXTURE_2D, source_);
            glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, host_.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        });
    }
    double TexSubImage(GLenum format) {
        return Time([&] {
            glBindTexture(GL_TEXTURE_2D, destination_);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size_.width, size_.height, format, GL_UNSIGNED_BYTE,
                            host_.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        });
    }
    double BufferedReadback(GLenum format) {
        return Time([&] {
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, sourceFbo_);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
            glBufferData(GL_PIXEL_PACK_BUFFER, bytes_, nullptr, GL_STREAM_READ);
            glReadPixels(0, 0, size_.width, size_.height, format, GL_UNSIGNED_BYTE, nullptr);
            const void* mapped = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
            if (mapped != nullptr)
                CopyImage(true, static_cast<const unsigned char*>(mapped), host_.data(), size_.width, size_.height,
                          false);
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        });
    }
    double BufferedUpload(GLenum format) {
        return Time([&] {
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer_);
            glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes_, nullptr, GL_STREAM_DRAW);
            void* mapped = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
            if (mapped != nullptr)
                CopyImage(true, host_.data(), static_cast<unsigned char*>(mapped), size_.width, size_.height, false);
            glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
            glBindTexture(GL_TEXTURE_2D, destination_);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size_.width, size_.height, format, GL_UNSIGNED_BYTE, nullptr);
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        });
    }
    double Memcpy() {
        return Time([&] { std::memcpy(other_.data(), host_.data(), bytes_); });
    }
    // The red-blue swap that moving RGBA through GL costs on the CPU instead (SSE2, as the
    // stand-in's interop does it).
    double Swap() {
        return Time([&] {
            const __m128i alphaGreen = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
            const __m128i redBlue = _mm_set1_epi32(0x00FF00FF);
            for (size_t i = 0; i + 16 <= bytes_; i += 16) {
                __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(host_.data() + i));
                __m128i swapped = _mm_and_si128(value, redBlue);
                __m128i moved = _mm_or_si128(_mm_slli_epi32(swapped, 16), _mm_srli_epi32(swapped, 16));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(other_.data() + i),
                                _mm_or_si128(_mm_and_si128(value, alphaGreen), moved));
            }
        });
    }

private:
    double Time(const std::function<void()>& step) {
        step();
        glFinish();
        std::vector<double> times;
        for (int i = 0; i < 15; ++i) {
            Clock::time_point start = Clock::now();
            step();
            glFinish();
            times.push_back(MillisecondsSince(start));
        }
        return Median(times);
    }

    Size size_;
    size_t bytes_;
    std::vector<unsigned char> host_, other_;
    GLuint source_ = 0, destination_ = 0, sourceFbo_ = 0, destinationFbo_ = 0, buffer_ = 0;
};

// What each side of a mode must do per frame at the least, with the formats the mode uses.
void ModeSteps(Steps& steps, const Mode& mode, bool buffering, double& sender, double& receiver) {
    const std::string name = mode.name;
    auto readback = [&](GLenum format) {
        return buffering ? steps.BufferedReadback(format) : steps.ReadPixels(format);
    };
    auto upload = [&](GLenum format) { return buffering ? steps.BufferedUpload(format) : steps.TexSubImage(format); };
    double blit = steps.Blit(false);
    if (name == "interop") {
        // The stand-in's interop moves RGBA through GL and swaps channels on the CPU.
        sender = blit + steps.GetTexImage(GL_RGBA) + steps.Swap();
        receiver = steps.Swap() + steps.TexSubImage(GL_RGBA) + blit;
    } else if (name == "cpu") {
        sender = readback(GL_BGRA_EXT) + steps.Memcpy();
        receiver = steps.Memcpy() + upload(GL_BGRA_EXT);
    } else if (name == "cpu-dx9") {
        sender = blit + readback(GL_BGRA_EXT) + steps.Memcpy();
        receiver = steps.Memcpy() + upload(GL_BGRA_EXT) + blit;
    } else {
        sender = blit + (buffering ? steps.BufferedReadback(GL_RGBA) : steps.GetTexImage(GL_RGBA));
        receiver = upload(GL_RGBA) + blit;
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
                size.width, size.height, steps.Blit(false), steps.Blit(true), steps.TexSubImage(GL_BGRA_EXT),
                steps.TexSubImage(GL_RGBA), steps.Swap(), steps.ReadPixels(GL_BGRA_EXT), steps.ReadPixels(GL_RGBA),
                steps.GetTexImage(GL_RGBA), steps.Memcpy());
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
                    BenchContext context(window);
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

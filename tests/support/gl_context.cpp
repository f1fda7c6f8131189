// Creates real OpenGL contexts through EGL or GLX, and moves RGBA pixels between client memory and
// textures. Each constructor allocates a State and runs its open(), which stops at the first
// failing step and returns a text that settle() turns into the public result. The destructors read
// the handles left in State and skip those still empty. EGL contexts share one display for the
// process, while each GLX context opens and closes its own X connection. The texture helpers act
// on whichever context is current, so one must be made current first. The define precedes the
// includes because GL headers declare prototypes such as glBindBuffer only when it is set.
#define GL_GLEXT_PROTOTYPES 1
#include "support/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void TestGlContext::settle(const std::string& error, bool unavailable) {
    ok_ = error.empty();
    // Unavailability counts only together with an error, so a working context is never skipped: an
    // empty error with unavailable true still gives ok() true and unavailable() false.
    unavailable_ = !ok_ && unavailable;
    error_ = error;
}

namespace {

// eglGetError reports the latest EGL call of this thread and resets the code, so this has to run
// straight after the failing call. A failed allocation, for example, ends in 0x3003.
std::string EglErrorText(const char* step) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
    return std::string(step) + " failed with EGL error " + code;
}

// The EGL display of all test contexts: Mesa's surfaceless platform, else the first device.
// Initialised once and kept for the whole process, as the contexts of a test may outlive each other.
EGLDisplay OpenHeadlessDisplay() {
    // An extension function need not be exported by the EGL library, so it is looked up at run
    // time.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) return EGL_NO_DISPLAY;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // Getting a display does not prove that it works. One that fails to initialise falls through
    // to the device platform below.
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;

    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    EGLDeviceEXT device = nullptr;
    EGLint count = 0;
    // Room for one device is offered, so count comes back as 0 or 1, and the query can succeed
    // with no device at all.
    if (queryDevices == nullptr || !queryDevices(1, &device, &count) || count < 1) return EGL_NO_DISPLAY;
    display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
    return EGL_NO_DISPLAY;
}

// The local static is initialised once, even with several threads calling. A failure is remembered
// too: after EGL_NO_DISPLAY, later calls return it without trying again.
EGLDisplay HeadlessDisplay() {
    static const EGLDisplay display = OpenHeadlessDisplay();
    return display;
}

// The colour sizes are minimums, not exact values. Finding no match is not an EGL error:
// eglChooseConfig then returns true with a count of 0, so both are tested before config may be
// used.
bool ChooseDesktopConfig(EGLDisplay display, EGLint surfaceType, EGLConfig& config) {
    const EGLint attributes[] = {EGL_SURFACE_TYPE, surfaceType, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_RED_SIZE,     8,           EGL_GREEN_SIZE,      8,
                                 EGL_BLUE_SIZE,    8,           EGL_ALPHA_SIZE,      8,
                                 EGL_NONE};
    EGLint count = 0;
    return eglChooseConfig(display, attributes, &config, 1, &count) && count == 1;
}

// Desktop OpenGL with the default attributes: Mesa gives its highest compatibility profile.
EGLContext CreateDesktopContext(EGLDisplay display, EGLConfig config) {
    // The bound API is state of the calling thread and starts as OpenGL ES, so without this call
    // eglCreateContext would not make a desktop context.
    if (!eglBindAPI(EGL_OPENGL_API)) return EGL_NO_CONTEXT;
    return eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
}

// Accepts a partly built set of handles and skips the empty ones. The display is not terminated,
// because other test contexts may still be using it.
void ReleaseEgl(EGLDisplay display, EGLContext context, EGLSurface surface) {
    if (display == EGL_NO_DISPLAY) return;
    // EGL only marks a current context for deletion, so it is unbound first. If another context
    // has become current since, that one is left alone.
    if (context != EGL_NO_CONTEXT && eglGetCurrentContext() == context) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
}

}  // namespace

// Each Open... function returns an empty text on success, else what failed. The State keeps
// whatever was made before a failure, so the destructor releases it on every path.

struct EglPbufferContext::State {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;

    // The surface and the context come from the same config, which makes them compatible for
    // eglMakeCurrent. Each handle goes into its field before it is checked, so an early return
    // leaves the earlier ones for ReleaseEgl.
    std::string open(int width, int height) {
        display = HeadlessDisplay();
        if (display == EGL_NO_DISPLAY) return EglErrorText("opening a headless EGL display");
        EGLConfig config = nullptr;
        if (!ChooseDesktopConfig(display, EGL_PBUFFER_BIT, config)) return EglErrorText("eglChooseConfig");
        const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, size);
        if (surface == EGL_NO_SURFACE) return EglErrorText("eglCreatePbufferSurface");
        context = CreateDesktopContext(display, config);
        if (context == EGL_NO_CONTEXT) return EglErrorText("eglCreateContext");
        if (!eglMakeCurrent(display, surface, surface, context)) return EglErrorText("eglMakeCurrent");
        return {};
    }
};

EglPbufferContext::EglPbufferContext(int width, int height) : state_(new State) {
    std::string error = state_->open(width, height);
    // No unavailable flag is passed, so a pbuffer context that cannot be made fails its test
    // instead of skipping it.
    settle(error);
}

EglPbufferContext::~EglPbufferContext() { ReleaseEgl(state_->display, state_->context, state_->surface); }

// Null when open() failed before the context was created.
void* EglPbufferContext::eglContext() const { return state_->context; }
void* EglPbufferContext::eglSurface() const { return state_->surface; }

struct EglSurfacelessContext::State {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    // Set only when the extension check in open() fails. Other failures leave it false and so fail
    // the test instead of skipping it.
    bool unsupported = false;

    std::string open() {
        display = HeadlessDisplay();
        if (display == EGL_NO_DISPLAY) return EglErrorText("opening a headless EGL display");
        const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
        // eglQueryString returns null on failure, which must be caught before strstr reads the
        // list. It is treated like a missing extension.
        if (extensions == nullptr || std::strstr(extensions, "EGL_KHR_surfaceless_context") == nullptr) {
            unsupported = true;
            return "the EGL display lacks EGL_KHR_surfaceless_context";
        }
        EGLConfig config = nullptr;
        // The pbuffer bit only narrows the choice of config here; no surface is made from it.
        if (!ChooseDesktopConfig(display, EGL_PBUFFER_BIT, config)) return EglErrorText("eglChooseConfig");
        context = CreateDesktopContext(display, config);
        if (context == EGL_NO_CONTEXT) return EglErrorText("eglCreateContext");
        // A context without surfaces is accepted only with the extension checked above.
        if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            return EglErrorText("eglMakeCurrent without a surface");
        }
        return {};
    }
};

EglSurfacelessContext::EglSurfacelessContext() : state_(new State) {
    std::string error = state_->open();
    settle(error, state_->unsupported);
}

EglSurfacelessContext::~EglSurfacelessContext() { ReleaseEgl(state_->display, state_->context, EGL_NO_SURFACE); }

void* EglSurfacelessContext::eglContext() const { return state_->context; }

// What both GLX kinds need: a connection to the test X server and an RGBA configuration.
struct GlxConnection {
    Display* display = nullptr;
    // True only when the variable is unset or empty. A name that is set but cannot be opened
    // leaves it false, so a broken server fails the tests and does not silently skip them.
    bool noServer = false;

    std::string open() {
        const char* name = std::getenv("VELTO_TEST_XDISPLAY");
        if (name == nullptr || *name == '\0') {
            noServer = true;
            return "VELTO_TEST_XDISPLAY is not set: no X server for GLX tests";
        }
        display = XOpenDisplay(name);
        if (display == nullptr) return std::string("XOpenDisplay(\"") + name + "\") failed";
        return {};
    }

    // Writes config only when it returns true. drawableType is the GLX bit for a window or a
    // pbuffer, and the sizes are minimums.
    bool chooseConfig(int drawableType, GLXFBConfig& config) const {
        const int attributes[] = {GLX_DRAWABLE_TYPE,
                                  drawableType,
                                  GLX_RENDER_TYPE,
                                  GLX_RGBA_BIT,
                                  GLX_RED_SIZE,
                                  8,
                                  GLX_GREEN_SIZE,
                                  8,
                                  GLX_BLUE_SIZE,
                                  8,
                                  None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
        if (configs == nullptr) return false;
        // The handle is copied out before the array is freed. XFree releases only the array, so
        // the chosen config stays usable.
        if (count > 0) config = configs[0];
        XFree(configs);
        return count > 0;
    }

    // Leaves the connection open, because the caller still needs it to destroy its window or
    // pbuffer and closes it last.
    void release(GLXContext context) {
        if (display == nullptr) return;
        if (context != nullptr) {
            // GLX delays destroying a context while it is current, so it is released from the
            // thread first.
            if (glXGetCurrentContext() == context) glXMakeCurrent(display, None, nullptr);
            glXDestroyContext(display, context);
        }
    }
};

struct GlxWindowContext::State {
    GlxConnection connection;
    Colormap colormap = 0;
    Window window = 0;
    GLXContext context = nullptr;

    std::string open(int width, int height) {
        std::string error = connection.open();
        if (!error.empty()) return error;
        Display* display = connection.display;
        GLXFBConfig config = nullptr;
        if (!connection.chooseConfig(GLX_WINDOW_BIT, config)) {
            return "glXChooseFBConfig found no RGBA window configuration";
        }
        // The window has to use the visual that belongs to the chosen config, or the context could
        // not be made current on it.
        XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
        if (visual == nullptr) return "glXGetVisualFromFBConfig failed";
        createWindow(*visual, width, height);
        // Only window creation needs the visual info, so it is freed before the check and the
        // failure path frees it too.
        XFree(visual);
        if (window == 0) return "XCreateWindow failed";
        context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
        if (context == nullptr) return "glXCreateNewContext failed";
        // The X window itself is the drawable, so the current drawable is the window.
        if (!glXMakeCurrent(display, window, context)) return "glXMakeCurrent failed";
        return {};
    }

    void createWindow(const XVisualInfo& visual, int width, int height) {
        Display* display = connection.display;
        const Window root = RootWindow(display, visual.screen);
        // A colormap belongs to one visual, and the window's visual may differ from the root's, so
        // the window cannot rely on inheriting the root's colormap.
        colormap = XCreateColormap(display, root, visual.visual, AllocNone);
        XSetWindowAttributes attributes = {};
        attributes.colormap = colormap;
        window = XCreateWindow(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                               visual.depth, InputOutput, visual.visual, CWColormap, &attributes);
    }
};

GlxWindowContext::GlxWindowContext(int width, int height) : state_(new State) {
    std::string error = state_->open(width, height);
    settle(error, state_->connection.noServer);
}

// Without a display nothing else was created. Otherwise the context goes before the window it
// draws to, and the connection closes last because every earlier call uses it.
GlxWindowContext::~GlxWindowContext() {
    State& s = *state_;
    Display* display = s.connection.display;
    if (display == nullptr) return;
    s.connection.release(s.context);
    if (s.window != 0) XDestroyWindow(display, s.window);
    if (s.colormap != 0) XFreeColormap(display, s.colormap);
    XCloseDisplay(display);
}

// 0 when no window was created.
unsigned long GlxWindowContext::xWindow() const { return state_->window; }
void* GlxWindowContext::glxContext() const { return state_->context; }

struct GlxPbufferContext::State {
    GlxConnection connection;
    GLXPbuffer pbuffer = 0;
    GLXContext context = nullptr;

    std::string open(int width, int height) {
        std::string error = connection.open();
        if (!error.empty()) return error;
        Display* display = connection.display;
        GLXFBConfig config = nullptr;
        if (!connection.chooseConfig(GLX_PBUFFER_BIT, config)) {
            return "glXChooseFBConfig found no RGBA pbuffer configuration";
        }
        const int size[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
        pbuffer = glXCreatePbuffer(display, config, size);
        if (pbuffer == 0) return "glXCreatePbuffer failed";
        context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
        if (context == nullptr) return "glXCreateNewContext failed";
        // The same pbuffer serves as both draw and read drawable.
        if (!glXMakeContextCurrent(display, pbuffer, pbuffer, context)) return "glXMakeContextCurrent failed";
        return {};
    }
};

GlxPbufferContext::GlxPbufferContext(int width, int height) : state_(new State) {
    std::string error = state_->open(width, height);
    settle(error, state_->connection.noServer);
}

// Follows the same order as the window kind: context, drawable, then connection.
GlxPbufferContext::~GlxPbufferContext() {
    State& s = *state_;
    Display* display = s.connection.display;
    if (display == nullptr) return;
    s.connection.release(s.context);
    if (s.pbuffer != 0) glXDestroyPbuffer(display, s.pbuffer);
    XCloseDisplay(display);
}

void* GlxPbufferContext::glxContext() const { return state_->context; }

namespace {

// Pixel transfers below read from client memory: a pixel buffer a test left bound would
// silently redirect them.
class ClientMemoryTransfers {
public:
    ClientMemoryTransfers() {
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_);
        if (unpack_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        if (pack_ != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment_);
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment_);
        // Alignment 1 means rows without padding. With 8 left by a test, a row of 3 RGBA pixels
        // would take 16 bytes instead of 12.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }
    // Puts back what the constructor saved, so a helper call does not disturb the pixel state of
    // the test around it.
    ~ClientMemoryTransfers() {
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment_);
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment_);
        if (unpack_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack_));
        if (pack_ != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_));
    }
    ClientMemoryTransfers(const ClientMemoryTransfers&) = delete;
    ClientMemoryTransfers& operator=(const ClientMemoryTransfers&) = delete;

private:
    GLint unpack_ = 0, pack_ = 0, unpackAlignment_ = 4, packAlignment_ = 4;
};

}  // namespace

GLuint CreateRgbaTexture(int width, int height, const void* pixels) {
    ClientMemoryTransfers transfers;
    // Discards errors from earlier calls, so that the check at the end reports only this upload.
    // It loops because GL can hold several error flags.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter needs mipmaps, and with only level 0 uploaded the texture would
    // be incomplete when sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    // A refused upload, such as a size above the GL limit, must not leave the generated name
    // behind.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        return 0;
    }
    return texture;
}

GLuint CreateRgbaTexture(int width, int height, const std::vector<uint8_t>& pixels) {
    // GL cannot see the vector's length and would read past a short one. A 64 x 64 texture needs
    // 16384 bytes; extra bytes are ignored. Widening before multiplying keeps the product out of
    // int range limits.
    if (pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return 0;
    return CreateRgbaTexture(width, height, pixels.data());
}

// width and height must match the texture's level 0, because glGetTexImage writes the whole level
// whatever the size of the vector. The previous 2D binding is restored.
std::vector<uint8_t> ReadRgbaTexture(GLuint texture, int width, int height) {
    ClientMemoryTransfers transfers;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    return pixels;
}

// Values wrap modulo 256. With seed 1, the pixel at x = 2, y = 1 is red 14 + 13 = 27, green 11 + 5
// = 16, blue 3 + 1 = 4 and alpha 255 - 6 = 249.
std::vector<uint8_t> MakeRgbaPattern(int width, int height, unsigned seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels[i++] = static_cast<uint8_t>(x * 7 + seed * 13);
            pixels[i++] = static_cast<uint8_t>(y * 11 + seed * 5);
            pixels[i++] = static_cast<uint8_t>((x ^ y) + seed);
            // The mask keeps the subtracted part within 0 to 127, so alpha stays between 128 and
            // 255.
            pixels[i++] = static_cast<uint8_t>(255 - ((x + 3 * y + seed) & 0x7F));
        }
    }
    return pixels;
}

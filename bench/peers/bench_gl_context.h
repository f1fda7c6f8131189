// A GL context of its own for a benchmark process: an EGL pbuffer (surfaceless Mesa), or a GLX
// window where the Direct3D 9Ex mode needs one.
#pragma once

// The header names no GL, EGL or X11 type, so it can be included beside the library's headers
// in any order.
class BenchContext {
public:
    explicit BenchContext(bool window);
    ~BenchContext();
    BenchContext(const BenchContext&) = delete;
    BenchContext& operator=(const BenchContext&) = delete;
    bool ok() const { return ok_; }

private:
    void OpenEgl();
    void OpenGlx();

    bool ok_ = false;
    void* eglDisplay_ = nullptr;
    void* eglSurface_ = nullptr;
    void* eglContext_ = nullptr;
    void* x11_ = nullptr;
    unsigned long window_ = 0;
    void* glxContext_ = nullptr;
};

// Whether an X server can be reached ($DISPLAY, else $VELTO_TEST_XDISPLAY, which then becomes
// $DISPLAY for this process and its children).
bool HaveX11Display();

// The caller's GL state that the package's own texture work changes: texture and framebuffer
// bindings, pixel-buffer bindings and pixel-store rows. Saved on construction, put back on
// destruction, so a program's context looks untouched after a call that used it.
#pragma once

#include "platform/gl.h"

class GlStateGuard {
public:
    GlStateGuard();
    ~GlStateGuard();
    GlStateGuard(const GlStateGuard&) = delete;
    GlStateGuard& operator=(const GlStateGuard&) = delete;

    // Plain tightly packed rows, no pixel buffer: what the package's uploads and read-backs expect.
    static void UsePlainPixelTransfers();

private:
    GLint texture2D_ = 0;
    GLint drawFramebuffer_ = 0;
    GLint readFramebuffer_ = 0;
    GLint packBuffer_ = 0;
    GLint unpackBuffer_ = 0;
    GLint pack_[4] = {};
    GLint unpack_[4] = {};
};

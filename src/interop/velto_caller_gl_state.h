// The caller's OpenGL state around one frame transfer: what would change a frame is set aside and
// put back, and the caller's texture is checked before anything is copied into or out of it.
#pragma once

#include "platform/gl.h"

// For one transfer: no pixel buffer bound for pack or unpack (client pointers would be read as
// buffer offsets), no scissor box, sRGB encoding or rasterizer discard acting on the blits; and the
// texture bindings of GL_TEXTURE_2D and of the caller's target are put back afterwards, so the
// caller's next glTexImage2D never lands in one of the engine's textures.
class CallerGLState {
public:
    explicit CallerGLState(GLenum callerTarget);
    ~CallerGLState();
    CallerGLState(const CallerGLState&) = delete;
    CallerGLState& operator=(const CallerGLState&) = delete;

private:
    static const int kSwitches = 3;
    static const int kTargets = 2;
    GLboolean enabled_[kSwitches] = {};
    bool buffersKnown_ = false;
    GLint packBuffer_ = 0;
    GLint unpackBuffer_ = 0;
    GLenum targets_[kTargets] = {};
    GLint textures_[kTargets] = {};
};

// The query of the texture bound to a target the engine can attach; 0 for any other target.
GLenum TextureBindingQuery(GLenum target);

// How the caller's texture can take part in a transfer of width x height: GL_FRAMEBUFFER_COMPLETE_EXT,
// or the framebuffer status it would give (no such texture or target, no storage, too small).
GLenum CallerTextureStatus(GLuint texture, GLenum target, unsigned int width, unsigned int height);

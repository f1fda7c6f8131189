// Setting the caller's GL state aside costs a handful of state queries per frame and no flush.
#include "interop/velto_caller_gl_state.h"

#include "glext/velto_glext.h"

namespace {

// The order matters: GL_SCISSOR_TEST comes first because the constructor touches only index 0 on
// contexts older than OpenGL 3.0. enabled_ uses the same indices.
const GLenum kSwitchNames[] = {GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD};

bool BufferBindingsLoaded() { return glBindBuffer != nullptr; }

// sRGB framebuffers and rasterizer discard came with OpenGL 3.0; an older context knows neither
// switch, and asking it would raise an error in the caller's queue.
bool KnowsGL3Switches() {
    const GLubyte* version = glGetString(GL_VERSION);
    // Only the leading digit counts: "2.1" gives false and "4.6" gives true. A null string also
    // gives false.
    return version != nullptr && version[0] >= '3' && version[0] <= '9';
}

GLint Integer(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

}  // namespace

GLenum TextureBindingQuery(GLenum target) {
    switch (target) {
    case GL_TEXTURE_2D:
        return GL_TEXTURE_BINDING_2D;
    case GL_TEXTURE_RECTANGLE:
        return GL_TEXTURE_BINDING_RECTANGLE;
    default:
        return 0;
    }
}

CallerGLState::CallerGLState(GLenum callerTarget) {
    // Switches that are not asked about keep their initial GL_FALSE in enabled_, so the destructor
    // can loop over the full array without touching them.
    const int switches = KnowsGL3Switches() ? kSwitches : 1;
    for (int i = 0; i < switches; ++i) {
        enabled_[i] = glIsEnabled(kSwitchNames[i]);
        if (enabled_[i]) glDisable(kSwitchNames[i]);
    }
    buffersKnown_ = BufferBindingsLoaded();
    if (buffersKnown_) {
        packBuffer_ = Integer(GL_PIXEL_PACK_BUFFER_BINDING);
        unpackBuffer_ = Integer(GL_PIXEL_UNPACK_BUFFER_BINDING);
        if (packBuffer_ != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        if (unpackBuffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    targets_[0] = GL_TEXTURE_2D;
    // The second slot is used only for a different, known target. With GL_TEXTURE_2D it stays 0
    // and both loops skip it, so one binding is not saved twice.
    targets_[1] = callerTarget != GL_TEXTURE_2D && TextureBindingQuery(callerTarget) != 0 ? callerTarget : 0;
    for (int i = 0; i < kTargets; ++i) {
        if (targets_[i] != 0) textures_[i] = Integer(TextureBindingQuery(targets_[i]));
    }
}

CallerGLState::~CallerGLState() {
    for (int i = 0; i < kTargets; ++i) {
        if (targets_[i] != 0) glBindTexture(targets_[i], static_cast<GLuint>(textures_[i]));
    }
    if (buffersKnown_) {
        // Bound even when the saved name is 0, which clears any buffer the transfer left bound.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
    }
    for (int i = 0; i < kSwitches; ++i) {
        if (enabled_[i]) glEnable(kSwitchNames[i]);
    }
}

GLenum CallerTextureStatus(GLuint texture, GLenum target, unsigned int width, unsigned int height) {
    // glIsTexture is also false for a name that was generated but never bound, so such a name is
    // refused here.
    if (texture == 0 || TextureBindingQuery(target) == 0 || !glIsTexture(texture))
        return GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT;
    // The binding is the caller's again once the transfer's CallerGLState ends.
    glBindTexture(target, texture);
    GLint textureWidth = 0;
    GLint textureHeight = 0;
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &textureWidth);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &textureHeight);
    if (textureWidth <= 0 || textureHeight <= 0) return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT;
    // Larger textures pass: a 1920 x 1080 transfer fits a 1920 x 1200 texture but not a 1280 x 720
    // one. The casts come after the check for positive sizes, so no negative value can wrap.
    if (static_cast<unsigned int>(textureWidth) < width || static_cast<unsigned int>(textureHeight) < height)
        return GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT;
    return GL_FRAMEBUFFER_COMPLETE_EXT;
}

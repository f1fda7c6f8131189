/*
 * Copies the current context's bindings and pixel-store values into members on construction and
 * writes the same set back on destruction. UsePlainPixelTransfers changes only state from that
 * set, so a live guard undoes it. Both ends must run with the same context current, because the
 * saved numbers name objects of that context.
 */
#include "gl_state_guard.h"

#include "glext/velto_glext.h"

namespace {

const GLenum kPackNames[4] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS};
const GLenum kUnpackNames[4] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS};

}  // namespace

GlStateGuard::GlStateGuard() {
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture2D_);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
    for (int i = 0; i < 4; ++i) {
        glGetIntegerv(kPackNames[i], &pack_[i]);
        glGetIntegerv(kUnpackNames[i], &unpack_[i]);
    }
}

GlStateGuard::~GlStateGuard() {
    for (int i = 0; i < 4; ++i) {
        glPixelStorei(kPackNames[i], pack_[i]);
        glPixelStorei(kUnpackNames[i], unpack_[i]);
    }
    if (glBindBuffer != nullptr) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
    }
    if (glBindFramebufferEXT != nullptr) {
        glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer_));
        glBindFramebufferEXT(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer_));
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture2D_));
}

void GlStateGuard::UsePlainPixelTransfers() {
    if (glBindBuffer != nullptr) {
        // While a pixel buffer is bound, GL takes the pixel pointer as an offset into it, so
        // transfers with client memory need both unbound.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    for (int i = 0; i < 4; ++i) {
        // Index 0 is the alignment: 1 leaves no padding, where 4 would stretch a 5-byte row to 8.
        glPixelStorei(kPackNames[i], i == 0 ? 1 : 0);
        glPixelStorei(kUnpackNames[i], i == 0 ? 1 : 0);
    }
}

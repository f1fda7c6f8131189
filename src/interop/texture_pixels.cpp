/*
 * Moves pixels straight between a texture and client memory. Reading attaches the texture to the
 * engine framebuffer and calls glReadPixels; uploading binds the texture and calls
 * glTexSubImage2D. Each holds a ScopedPixelRows just around the GL call that walks the rows.
 */
#include "interop/texture_pixels.h"

#include "interop/velto_pixel_buffers.h"

bool ReadTexturePixels(veltoInterop& engine, GLuint textureID, GLuint textureTarget, unsigned int width,
                       unsigned int height, unsigned char* destination, size_t rowPitch, const PixelLayout& layout,
                       GLuint hostFBO) {
    if (engine.framebuffer == 0) glGenFramebuffersEXT(1, &engine.framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, engine.framebuffer);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, textureTarget, textureID, 0);
    // Set before the status check, because a read buffer that names an empty attachment can itself
    // make the framebuffer incomplete.
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    const bool complete = status == GL_FRAMEBUFFER_COMPLETE_EXT;
    if (complete) {
        ScopedPixelRows rows(true, width, rowPitch, layout.bytesPerPixel);
        glReadPixels(0, 0, width, height, layout.format, layout.type, destination);
    } else {
        engine.ReportFramebufferStatus(status);
    }
    // Reached on both outcomes, so an incomplete framebuffer does not stay bound either.
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, hostFBO);
    return complete;
}

void UploadTexturePixels(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                         const unsigned char* source, size_t rowPitch, const PixelLayout& layout) {
    glBindTexture(textureTarget, textureID);
    {
        ScopedPixelRows rows(false, width, rowPitch, layout.bytesPerPixel);
        glTexSubImage2D(textureTarget, 0, 0, 0, width, height, layout.format, layout.type, source);
    }
    glBindTexture(textureTarget, 0);
}

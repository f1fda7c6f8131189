// The pixel-buffer pair: each call starts an asynchronous transfer into one buffer and consumes the
// buffer that the previous call filled, so GPU and CPU overlap at the price of one frame of delay.
#include "interop/velto_pixel_buffers.h"

#include "interop/pixel_copy.h"

namespace {

const int kMaxQueuedErrors = 64;

size_t ImageBytes(unsigned int height, size_t rowPitch) { return rowPitch * height; }

void CreatePixelBuffersOnce(veltoInterop& engine) {
    if (engine.pixelBuffers[0] != 0) return;
    glGenBuffers(2, engine.pixelBuffers);
    engine.pixelBufferBytes[0] = engine.pixelBufferBytes[1] = 0;
}

// A fresh data store, so the driver never waits for a buffer the GPU may still be using.
void RenewDataStore(veltoInterop& engine, GLenum target, int index, size_t bytes, GLenum usage) {
    glBindBuffer(target, engine.pixelBuffers[index]);
    glBufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, usage);
    engine.pixelBufferBytes[index] = bytes;
}

void AdvancePair(veltoInterop& engine) {
    engine.currentBuffer = (engine.currentBuffer + 1) % 2;
    engine.nextBuffer = (engine.currentBuffer + 1) % 2;
}

bool BufferEntryPointsLoaded() {
    return glGenBuffers != nullptr && glBindBuffer != nullptr && glBufferData != nullptr &&
           glMapBuffer != nullptr && glUnmapBuffer != nullptr;
}

bool FramebufferEntryPointsLoaded() {
    return glGenFramebuffersEXT != nullptr && glBindFramebufferEXT != nullptr &&
           glFramebufferTexture2DEXT != nullptr;
}

}  // namespace

bool UsesPixelBuffers(const veltoInterop& engine) {
    return engine.bufferingMode && engine.pboAvailable && BufferEntryPointsLoaded();
}

bool IsUsableRowPitch(unsigned int width, size_t rowPitch) {
    return rowPitch % 4 == 0 && rowPitch >= static_cast<size_t>(width) * 4;
}

void DiscardGLErrors() {
    for (int i = 0; i < kMaxQueuedErrors && glGetError() != GL_NO_ERROR; ++i) {
    }
}

ScopedPixelRows::ScopedPixelRows(bool pack, unsigned int width, size_t rowPitch) {
    static const GLenum kPack[kStores] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS,
                                          GL_PACK_SKIP_PIXELS};
    static const GLenum kUnpack[kStores] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                                            GL_UNPACK_SKIP_PIXELS};
    const GLint rowLength = rowPitch == static_cast<size_t>(width) * 4 ? 0 : static_cast<GLint>(rowPitch / 4);
    const GLint wanted[kStores] = {4, rowLength, 0, 0};
    for (int i = 0; i < kStores; ++i) {
        names_[i] = pack ? kPack[i] : kUnpack[i];
        glGetIntegerv(names_[i], &previous_[i]);
        changed_[i] = previous_[i] != wanted[i];
        if (changed_[i]) glPixelStorei(names_[i], wanted[i]);
    }
}

ScopedPixelRows::~ScopedPixelRows() {
    for (int i = 0; i < kStores; ++i) {
        if (changed_[i]) glPixelStorei(names_[i], previous_[i]);
    }
}

bool UploadRowsThroughPBO(veltoInterop& engine, GLuint textureID, GLuint textureTarget, unsigned int width,
                          unsigned int height, const unsigned char* source, size_t rowPitch, GLenum glFormat,
                          bool invert) {
    if (textureID == 0 || source == nullptr) return false;
    if (!BufferEntryPointsLoaded() || !IsUsableRowPitch(width, rowPitch)) return false;
    CreatePixelBuffersOnce(engine);
    AdvancePair(engine);

    glBindTexture(textureTarget, textureID);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, engine.pixelBuffers[engine.currentBuffer]);
    {
        ScopedPixelRows rows(false, width, rowPitch);
        glTexSubImage2D(textureTarget, 0, 0, 0, width, height, glFormat, GL_UNSIGNED_BYTE, nullptr);
    }

    RenewDataStore(engine, GL_PIXEL_UNPACK_BUFFER, engine.nextBuffer, ImageBytes(height, rowPitch), GL_STREAM_DRAW);
    void* mapped = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
    // The first upload after the buffers were made reads a buffer without a data store.
    DiscardGLErrors();
    if (mapped == nullptr) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        return false;
    }
    // Whole padded rows are copied, so a flip keeps each row's padding with its row.
    CopyImage(engine.hasSSE2, source, static_cast<unsigned char*>(mapped), static_cast<unsigned int>(rowPitch / 4),
              height, invert);
    glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return true;
}

bool ReadbackRowsThroughPBO(veltoInterop& engine, GLuint textureID, GLuint textureTarget, unsigned int width,
                            unsigned int height, unsigned char* destination, size_t rowPitch, GLenum glFormat,
                            bool invert, GLuint hostFBO) {
    if (textureID == 0 || destination == nullptr) return false;
    if (!BufferEntryPointsLoaded() || !FramebufferEntryPointsLoaded() || !IsUsableRowPitch(width, rowPitch))
        return false;
    CreatePixelBuffersOnce(engine);
    if (engine.framebuffer == 0) glGenFramebuffersEXT(1, &engine.framebuffer);
    AdvancePair(engine);

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, engine.framebuffer);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, textureTarget, textureID, 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);

    RenewDataStore(engine, GL_PIXEL_PACK_BUFFER, engine.currentBuffer, ImageBytes(height, rowPitch), GL_STREAM_READ);
    {
        ScopedPixelRows rows(true, width, rowPitch);
        glReadPixels(0, 0, width, height, glFormat, GL_UNSIGNED_BYTE, nullptr);
    }

    glBindBuffer(GL_PIXEL_PACK_BUFFER, engine.pixelBuffers[engine.nextBuffer]);
    // A buffer filled at a smaller size before a resize holds too little for this frame: skip it
    // like the empty buffer of the first call rather than read past its end.
    const void* mapped = nullptr;
    if (engine.pixelBufferBytes[engine.nextBuffer] >= ImageBytes(height, rowPitch))
        mapped = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
    if (mapped == nullptr) {
        // The first read-back after the buffers were made: the other buffer holds nothing yet.
        DiscardGLErrors();
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, hostFBO);
        return false;
    }
    CopyImage(engine.hasSSE2, static_cast<const unsigned char*>(mapped), destination,
              static_cast<unsigned int>(rowPitch / 4), height, invert);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, hostFBO);
    return true;
}

bool veltoInterop::UploadThroughPBO(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                    const unsigned char* source, GLenum glFormat, bool invert) {
    return UploadRowsThroughPBO(*this, textureID, textureTarget, width, height, source,
                                static_cast<size_t>(width) * 4, glFormat, invert);
}

bool veltoInterop::ReadbackThroughPBO(GLuint textureID, GLuint textureTarget, unsigned int width,
                                      unsigned int height, unsigned char* destination, GLenum glFormat, bool invert,
                                      GLuint hostFBO) {
    return ReadbackRowsThroughPBO(*this, textureID, textureTarget, width, height, destination,
                                  static_cast<size_t>(width) * 4, glFormat, invert, hostFBO);
}

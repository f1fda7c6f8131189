// The pixel-buffer pair: each call starts an asynchronous transfer into one buffer and consumes the
// buffer that the previous call filled, so GPU and CPU overlap at the price of one frame of delay.
#include "interop/velto_pixel_buffers.h"

#include "interop/pixel_copy.h"

namespace {

size_t ImageBytes(unsigned int height, size_t rowPitch) { return rowPitch * height; }

PixelBufferContent ContentOf(unsigned int width, unsigned int height, size_t rowPitch, const PixelLayout& layout) {
    return {width, height, rowPitch, layout.format, layout.type};
}

bool SameContent(const PixelBufferContent& a, const PixelBufferContent& b) {
    return a.width == b.width && a.height == b.height && a.rowPitch == b.rowPitch && a.format == b.format &&
           a.type == b.type;
}

// A data store of the image's size, made once per size and then reused: a fresh store for every
// frame is a fresh allocation of the whole image on some drivers, paged in anew each time.
void PrepareDataStore(veltoInterop& engine, GLenum target, int index, const PixelBufferContent& content, GLenum usage) {
    const size_t bytes = ImageBytes(content.height, content.rowPitch);
    glBindBuffer(target, engine.pixelBuffers.names[index]);
    if (engine.pixelBuffers.storeBytes[index] != bytes) {
        glBufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, usage);
        engine.pixelBuffers.storeBytes[index] = bytes;
    }
    engine.pixelBuffers.content[index] = content;
}

// Maps the bound unpack buffer for a new image without waiting for an upload the GPU may still be
// reading from it: its old contents are invalidated (or, without map ranges, its store renewed).
void* MapForNewImage(veltoInterop& engine, int index) {
    const size_t bytes = engine.pixelBuffers.storeBytes[index];
    if (glMapBufferRange != nullptr)
        return glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                                GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_DRAW);
    return glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
}

bool BufferEntryPointsLoaded() {
    return glGenBuffers != nullptr && glBindBuffer != nullptr && glBufferData != nullptr && glMapBuffer != nullptr &&
           glUnmapBuffer != nullptr;
}

bool FramebufferEntryPointsLoaded() {
    return glGenFramebuffersEXT != nullptr && glBindFramebufferEXT != nullptr && glFramebufferTexture2DEXT != nullptr;
}

// The rows of one image as 4-byte units, which is how the pixel copies count them.
unsigned int RowUnits(size_t rowPitch) { return static_cast<unsigned int>(rowPitch / 4); }

void UploadFromBuffer(veltoInterop& engine, int index, GLuint textureTarget, const PixelBufferContent& content,
                      const PixelLayout& layout) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, engine.pixelBuffers.names[index]);
    ScopedPixelRows rows(false, content.width, content.rowPitch, layout.bytesPerPixel);
    glTexSubImage2D(textureTarget, 0, 0, 0, content.width, content.height, layout.format, layout.type, nullptr);
}

}  // namespace

void PixelBufferPair::MakeOnce() {
    if (Made()) return;
    glGenBuffers(2, names);
    content[0] = content[1] = PixelBufferContent{};
    storeBytes[0] = storeBytes[1] = 0;
}

void PixelBufferPair::Advance() {
    current = (current + 1) % 2;
    next = (current + 1) % 2;
}

void PixelBufferPair::Delete() {
    glDeleteBuffers(2, names);
    names[0] = names[1] = 0;
}

bool UsesPixelBuffers(const veltoInterop& engine) {
    return engine.bufferingMode && engine.pboAvailable && BufferEntryPointsLoaded();
}

bool IsUsableRowPitch(unsigned int width, size_t rowPitch, unsigned int bytesPerPixel) {
    return bytesPerPixel != 0 && rowPitch % 4 == 0 && rowPitch % bytesPerPixel == 0 &&
           rowPitch >= static_cast<size_t>(width) * bytesPerPixel;
}

ScopedPixelRows::ScopedPixelRows(bool pack, unsigned int width, size_t rowPitch, unsigned int bytesPerPixel) {
    static const GLenum kPack[kStores] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS,
                                          GL_PACK_SKIP_PIXELS};
    static const GLenum kUnpack[kStores] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                                            GL_UNPACK_SKIP_PIXELS};
    const size_t tightRow = static_cast<size_t>(width) * bytesPerPixel;
    const GLint rowLength =
        rowPitch == tightRow || bytesPerPixel == 0 ? 0 : static_cast<GLint>(rowPitch / bytesPerPixel);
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
                          unsigned int height, const unsigned char* source, size_t rowPitch, const PixelLayout& layout,
                          bool invert, bool swapRedBlue) {
    if (textureID == 0 || source == nullptr) return false;
    if (!BufferEntryPointsLoaded() || !IsUsableRowPitch(width, rowPitch, layout.bytesPerPixel)) return false;
    engine.pixelBuffers.MakeOnce();
    engine.pixelBuffers.Advance();

    const PixelBufferContent content = ContentOf(width, height, rowPitch, layout);
    glBindTexture(textureTarget, textureID);
    // The previous call's image, when it was laid out as this one; a buffer of another layout (or
    // none yet) is never uploaded: this call's image goes up at once instead, below.
    const bool previousFits = SameContent(engine.pixelBuffers.content[engine.pixelBuffers.current], content);
    if (previousFits) UploadFromBuffer(engine, engine.pixelBuffers.current, textureTarget, content, layout);

    PrepareDataStore(engine, GL_PIXEL_UNPACK_BUFFER, engine.pixelBuffers.next, content, GL_STREAM_DRAW);
    void* mapped = MapForNewImage(engine, engine.pixelBuffers.next);
    if (mapped == nullptr) {
        engine.pixelBuffers.content[engine.pixelBuffers.next] = PixelBufferContent{};
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        return false;
    }
    // Whole padded rows are copied, so a flip keeps each row's padding with its row.
    CopyRows(engine.hasSSE2, source, rowPitch, static_cast<unsigned char*>(mapped), rowPitch, RowUnits(rowPitch),
             height, invert, swapRedBlue);
    glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    if (!previousFits) UploadFromBuffer(engine, engine.pixelBuffers.next, textureTarget, content, layout);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return true;
}

bool ReadbackRowsThroughPBO(veltoInterop& engine, GLuint textureID, GLuint textureTarget, unsigned int width,
                            unsigned int height, unsigned char* destination, size_t rowPitch, const PixelLayout& layout,
                            bool invert, GLuint hostFBO, bool swapRedBlue) {
    if (textureID == 0 || destination == nullptr) return false;
    if (!BufferEntryPointsLoaded() || !FramebufferEntryPointsLoaded() ||
        !IsUsableRowPitch(width, rowPitch, layout.bytesPerPixel))
        return false;
    engine.pixelBuffers.MakeOnce();
    if (engine.framebuffer == 0) glGenFramebuffersEXT(1, &engine.framebuffer);
    engine.pixelBuffers.Advance();

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, engine.framebuffer);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, textureTarget, textureID, 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);

    const PixelBufferContent content = ContentOf(width, height, rowPitch, layout);
    // Whether the other buffer holds the previous call's read-back in this layout; read before the
    // read-back below renews this buffer's record.
    const bool previousFits = SameContent(engine.pixelBuffers.content[engine.pixelBuffers.next], content);
    // The buffer read into was consumed by the previous call and unmapped since: reusing its
    // store waits for nothing.
    PrepareDataStore(engine, GL_PIXEL_PACK_BUFFER, engine.pixelBuffers.current, content, GL_STREAM_READ);
    {
        ScopedPixelRows rows(true, width, rowPitch, layout.bytesPerPixel);
        glReadPixels(0, 0, width, height, layout.format, layout.type, nullptr);
    }

    // Without a previous image of this layout (the first call, or the first after a change), this
    // call's own read-back is waited for and delivered, never an image of another layout.
    const int consumed = previousFits ? engine.pixelBuffers.next : engine.pixelBuffers.current;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, engine.pixelBuffers.names[consumed]);
    const void* mapped = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
    bool delivered = false;
    if (mapped != nullptr) {
        CopyRows(engine.hasSSE2, static_cast<const unsigned char*>(mapped), rowPitch, destination, rowPitch,
                 RowUnits(rowPitch), height, invert, swapRedBlue);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        delivered = true;
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, hostFBO);
    return delivered;
}

bool veltoInterop::UploadThroughPBO(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                    const unsigned char* source, GLenum glFormat, bool invert) {
    const PixelLayout layout = {glFormat, GL_UNSIGNED_BYTE, 4, GL_RGBA};
    return UploadRowsThroughPBO(*this, textureID, textureTarget, width, height, source, static_cast<size_t>(width) * 4,
                                layout, invert, false);
}

bool veltoInterop::ReadbackThroughPBO(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                      unsigned char* destination, GLenum glFormat, bool invert, GLuint hostFBO) {
    const PixelLayout layout = {glFormat, GL_UNSIGNED_BYTE, 4, GL_RGBA};
    return ReadbackRowsThroughPBO(*this, textureID, textureTarget, width, height, destination,
                                  static_cast<size_t>(width) * 4, layout, invert, hostFBO, false);
}

#include "gl_frame_texture.h"

#include <cstring>

#include "glext/velto_glext.h"

namespace {

// What GL calls the bytes of each format the texture takes.
GLenum PixelLayout(GstVideoFormat format) {
    return format == GST_VIDEO_FORMAT_BGRA || format == GST_VIDEO_FORMAT_BGRx ? GL_BGRA : GL_RGBA;
}

GLint StorageFormat(GstVideoFormat format) {
    return format == GST_VIDEO_FORMAT_RGBx || format == GST_VIDEO_FORMAT_BGRx ? GL_RGB8 : GL_RGBA8;
}

bool SupportedFormat(GstVideoFormat format) {
    return format == GST_VIDEO_FORMAT_RGBA || format == GST_VIDEO_FORMAT_BGRA || format == GST_VIDEO_FORMAT_RGBx ||
           format == GST_VIDEO_FORMAT_BGRx;
}

// Rows of a GStreamer frame may be padded; GL is told the row length in pixels. Every other
// pixel-store value is set too: the library shares this context and may leave its own.
void SetRowLayout(GLenum rowLength, GLenum alignment, GLenum skipRows, GLenum skipPixels, gint stride) {
    glPixelStorei(rowLength, stride / 4);
    glPixelStorei(alignment, 4);
    glPixelStorei(skipRows, 0);
    glPixelStorei(skipPixels, 0);
}

// A pixel buffer the library left bound would turn the frame's address into an offset into it.
void UnbindPixelBuffer(GLenum target) {
    if (glBindBuffer != nullptr) glBindBuffer(target, 0);
}

bool DrainErrors() {
    bool clean = true;
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) clean = false;
    return clean;
}

}  // namespace

bool GlFrameTexture::Fit(unsigned int width, unsigned int height, GstVideoFormat format) {
    if (!SupportedFormat(format) || width == 0 || height == 0) return false;
    if (texture_ != 0 && width == width_ && height == height_ && StorageFormat(format) == StorageFormat(format_)) {
        format_ = format;
        return true;
    }
    DrainErrors();
    if (texture_ == 0) glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, StorageFormat(format), static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!DrainErrors()) {
        Release();
        return false;
    }
    width_ = width;
    height_ = height;
    format_ = format;
    return true;
}

bool GlFrameTexture::Upload(const GstVideoFrame& frame) {
    if (texture_ == 0 || GST_VIDEO_FRAME_WIDTH(&frame) != static_cast<gint>(width_) ||
        GST_VIDEO_FRAME_HEIGHT(&frame) != static_cast<gint>(height_) || GST_VIDEO_FRAME_FORMAT(&frame) != format_)
        return false;
    // The rows in GL's order, the bottom one first: a copy of the frame's rows in reverse costs less
    // than a flipped blit of the texture, which software GL draws row by row.
    const size_t rowBytes = static_cast<size_t>(width_) * 4;
    const size_t stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    const auto* top = static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    rows_.resize(rowBytes * height_);
    for (unsigned int row = 0; row < height_; ++row)
        std::memcpy(rows_.data() + (height_ - 1 - row) * rowBytes, top + row * stride, rowBytes);
    DrainErrors();
    UnbindPixelBuffer(GL_PIXEL_UNPACK_BUFFER);
    SetRowLayout(GL_UNPACK_ROW_LENGTH, GL_UNPACK_ALIGNMENT, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                 static_cast<gint>(rowBytes));
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_),
                    PixelLayout(format_), GL_UNSIGNED_BYTE, rows_.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return DrainErrors();
}

void GlFrameTexture::Release() {
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    texture_ = 0;
    width_ = height_ = 0;
    format_ = GST_VIDEO_FORMAT_UNKNOWN;
    rows_.clear();
    rows_.shrink_to_fit();
}

// One GL texture that holds a video frame: the sink uploads each buffer into it before sending it.
// Made, used and released with the owner's context current.
#pragma once

// The library's headers first: they settle the calling-convention macros GL's headers share.
#include "platform/gl.h"

#include <gst/video/video.h>

#include <vector>

class GlFrameTexture {
public:
    GlFrameTexture() = default;
    GlFrameTexture(const GlFrameTexture&) = delete;
    GlFrameTexture& operator=(const GlFrameTexture&) = delete;

    GLuint id() const { return texture_; }
    unsigned int width() const { return width_; }
    unsigned int height() const { return height_; }

    // Gives the texture storage for frames of this size and format (RGBA, BGRA, RGBx or BGRx);
    // the x formats are stored without alpha, so they publish as opaque. False when GL fails.
    bool Fit(unsigned int width, unsigned int height, GstVideoFormat format);
    // Copies a mapped frame of the fitted size and format into the texture, upright as GL holds
    // pictures: the frame's first row (its top) becomes the texture's last (GL's top).
    bool Upload(const GstVideoFrame& frame);
    // Deletes the texture; needs the context current.
    void Release();

private:
    GLuint texture_ = 0;
    unsigned int width_ = 0;
    unsigned int height_ = 0;
    GstVideoFormat format_ = GST_VIDEO_FORMAT_UNKNOWN;
    std::vector<unsigned char> rows_;  // the frame's rows in GL's order, for the upload
};

// The raw formats the texture takes.
#define VELTO_GL_UPLOAD_FORMATS "{ RGBA, BGRA, RGBx, BGRx }"

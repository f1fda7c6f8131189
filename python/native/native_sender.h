// The package's sender: the library's controller, the context its GL names live in, and a texture
// of its own for frames given as arrays.
#pragma once

#include <memory>
#include <string>

#include "context_binding.h"
#include "controller/velto.h"
#include "native_python.h"
#include "pixel_texture.h"

class NativeSender {
public:
    NativeSender();
    ~NativeSender();

    // Publishes the sender; raises VeltoError with the reason when it cannot.
    void Create(const boost::python::object& name, unsigned int width, unsigned int height, unsigned int format);
    // One frame from a texture of the caller's current context; false when this frame was not
    // delivered (a receiver held the shared texture past the wait), true otherwise.
    bool Send(unsigned int texture, unsigned int target, bool invert, unsigned int hostFBO);
    // One frame from RGBA rows, the top row of the picture first.
    bool SendPixels(const boost::python::object& pixels, unsigned int width, unsigned int height);
    // Publishes the new size (receivers follow it) with a blank frame.
    void Resize(unsigned int width, unsigned int height);
    void Close();

    boost::python::object name() const;
    unsigned int width() const { return open() ? velto_->width : 0; }
    unsigned int height() const { return open() ? velto_->height : 0; }
    unsigned int format() const { return open() ? velto_->format : 0; }
    bool closed() const { return !open(); }
    // Frames published so far (the number of the last), their last publish times in
    // QueryPerformanceCounter ticks (oldest first), and the receivers taking them now.
    unsigned long long frame() const { return open() ? velto_->SenderFrame() : 0; }
    boost::python::list PublishTicks() const;
    unsigned int receivers() const { return open() ? velto_->SenderReceivers() : 0; }

private:
    bool open() const { return velto_ != nullptr && velto_->initialized && velto_->isSender; }
    void RequireOpen() const;

    std::unique_ptr<Velto> velto_;
    ContextBinding binding_;
    PixelTexture pixels_;
};

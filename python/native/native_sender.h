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

    boost::python::object name();
    unsigned int width() { return record().width; }
    unsigned int height() { return record().height; }
    unsigned int format() { return record().format; }
    bool closed() { return record().width == 0; }
    // Frames published so far (the number of the last), their last publish times in
    // QueryPerformanceCounter ticks (oldest first), and the receivers taking them now.
    unsigned long long frame();
    boost::python::list PublishTicks();
    unsigned int receivers();

private:
    struct Record {
        unsigned int width = 0, height = 0, format = 0;
    };
    // What the sender publishes now, read under its lock (zeros once closed).
    Record record();
    bool open() const { return velto_ != nullptr && velto_->initialized && velto_->isSender; }
    std::string Closed() const;
    // One frame from the sender's own texture, in the call's context: rows top first, or a blank
    // frame when rows is null.
    Refusal SendOwnTexture(const unsigned char* rows, unsigned int width, unsigned int height, bool& sent);
    Refusal Publish(const std::string& name, unsigned int width, unsigned int height, unsigned int format);

    std::unique_ptr<Velto> velto_;
    ContextBinding binding_;
    PixelTexture pixels_;
    CallLock lock_;
};

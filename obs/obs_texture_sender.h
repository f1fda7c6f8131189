// A sender that publishes an OBS texture (rows top first) through the system's sender controller,
// from the GL context the texture lives in. The filter and the program output publish with it.
#pragma once

// The library's headers first: they settle the calling-convention macros GL's headers share.
#include "controller/velto.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class TextureSender {
public:
    TextureSender() = default;
    ~TextureSender();
    TextureSender(const TextureSender&) = delete;
    TextureSender& operator=(const TextureSender&) = delete;

    // The name to publish under; a sender already published under another name is withdrawn at the
    // next Send. Any thread.
    void Request(const std::string& name);
    // Publishes the texture's current picture (the sender appears with the first call and follows
    // the size); the texture's context must be current. False when the frame was not published.
    bool Send(GLuint texture, unsigned int width, unsigned int height);
    // Withdraws the sender; needs the same context current.
    void Withdraw();

    // The name the sender is published under ("_1" and so on appended when the name was taken);
    // empty while none is. Any thread.
    std::string publishedName() const;
    // Empty, or why the last publication failed.
    std::string failure() const;

private:
    bool Publish(const std::string& name, unsigned int width, unsigned int height);
    void SetPublished(const std::string& name, const std::string& failure);

    mutable std::mutex lock_;  // guards the three strings
    std::string requested_;
    std::string published_;
    std::string failure_;
    std::unique_ptr<Velto> sender_;  // present while a sender is published
    std::string senderRequest_;      // the name it was published for, or last tried
    uint64_t failedAt_ = 0;          // os_gettime_ns() of the last failed publication
};

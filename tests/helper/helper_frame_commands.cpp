// Frame commands of velto_test_helper: a sender that publishes numbered frames (a number of them,
// or without end until it is killed), and receivers that take them, check them or stall in a read.
// The share mode is the one the test wrote into the hive before starting the helper.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "controller/velto.h"
#include "helper/helper_commands.h"
#include "support/gl_context.h"
#include "support/numbered_frames.h"

namespace {

struct FramePeer {
    std::unique_ptr<EglPbufferContext> context;
    std::unique_ptr<Velto> velto;
    GLuint texture = 0;
    unsigned width = 0;
    unsigned height = 0;
    char name[VELTO_NAME_BYTES] = {};
    std::vector<uint8_t> pixels;
};

FramePeer peer;

std::string OpenPeer(const std::string& name) {
    if (peer.velto) return HelperError("already open");
    peer.context.reset(new EglPbufferContext(16, 16));
    if (!peer.context->ok()) return HelperError(peer.context->error());
    peer.velto.reset(new Velto());
    std::snprintf(peer.name, sizeof(peer.name), "%s", name.c_str());
    return std::string();
}

bool SendNumbered(unsigned width, unsigned height) {
    const uint64_t number = peer.velto->SenderFrame() + 1;
    if (peer.texture == 0 || width != peer.width || height != peer.height) {
        if (peer.texture != 0) glDeleteTextures(1, &peer.texture);
        peer.texture = CreateRgbaTexture(static_cast<int>(width), static_cast<int>(height), nullptr);
        peer.width = width;
        peer.height = height;
    }
    UploadNumberedFrame(peer.texture, width, height, number);
    return peer.velto->SendTexture(peer.texture, GL_TEXTURE_2D, width, height, false, 0);
}

bool Sizes(const HelperArguments& arguments, size_t first, unsigned& width, unsigned& height) {
    uint64_t w = 0, h = 0;
    if (!HelperNumber(arguments[first], &w) || !HelperNumber(arguments[first + 1], &h)) return false;
    width = static_cast<unsigned>(w);
    height = static_cast<unsigned>(h);
    return width > 0 && height > 0;
}

// One receive into the peer's memory, following the sender's size.
VeltoReceive TakeOnce(bool onlyNew) {
    unsigned width = peer.width;
    unsigned height = peer.height;
    if (peer.pixels.size() != static_cast<size_t>(width) * height * 4)
        peer.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    const VeltoReceive result = peer.velto->ReceivePixels(peer.name, width, height, peer.pixels.data(),
                                                          static_cast<size_t>(peer.width) * 4, false, 0, onlyNew);
    if (result == VeltoReceive::kResized) {
        peer.width = width;
        peer.height = height;
    }
    return result;
}

}  // namespace

VELTO_HELPER_COMMAND(frame_sender, "usage: frame_sender <name> <width> <height>") {
    if (arguments.size() != 3) return HelperUsage();
    unsigned width = 0, height = 0;
    if (!Sizes(arguments, 1, width, height)) return HelperUsage();
    const std::string failed = OpenPeer(HelperBytes(arguments[0]));
    if (!failed.empty()) return failed;
    if (!peer.velto->CreateSender(peer.name, width, height, 0)) return HelperError("CreateSender");
    return HelperOk(peer.velto->senderName);
}

// Publishes <count> numbered frames at <width> x <height> (a resize when the size differs);
// answers the sender's frame number.
VELTO_HELPER_COMMAND(frame_send, "usage: frame_send <count> <width> <height>") {
    if (arguments.size() != 3 || !peer.velto) return HelperUsage();
    uint64_t count = 0;
    unsigned width = 0, height = 0;
    if (!HelperNumber(arguments[0], &count) || !Sizes(arguments, 1, width, height)) return HelperUsage();
    for (uint64_t sent = 0; sent < count; ++sent)
        if (!SendNumbered(width, height)) return HelperError("SendTexture");
    return HelperOk(std::to_string(peer.velto->SenderFrame()));
}

// Answers, then publishes numbered frames until killed, changing between two sizes every
// <frames> frames (0: never).
VELTO_HELPER_COMMAND(frame_send_forever, "usage: frame_send_forever <width> <height> <frames>") {
    if (arguments.size() != 3 || !peer.velto) return HelperUsage();
    unsigned width = 0, height = 0;
    uint64_t every = 0;
    if (!Sizes(arguments, 0, width, height) || !HelperNumber(arguments[2], &every)) return HelperUsage();
    std::printf("ok\n");
    std::fflush(stdout);
    for (uint64_t sent = 0;; ++sent) {
        const bool other = every != 0 && (sent / every) % 2 == 1;
        SendNumbered(other ? width + 16 : width, other ? height + 8 : height);
    }
}

VELTO_HELPER_COMMAND(frame_status, "usage: frame_status") {
    if (!arguments.empty() || !peer.velto) return HelperUsage();
    return HelperOk(std::to_string(peer.velto->SenderFrame()) + " " + std::to_string(peer.velto->SenderReceivers()));
}

// A receiver of <name>; "exclusive" makes it one that knows only the specified objects (it takes
// the access mutex and ignores the frame block). Answers once it is connected.
VELTO_HELPER_COMMAND(frame_receiver, "usage: frame_receiver <name> [exclusive]") {
    if (arguments.empty() || arguments.size() > 2) return HelperUsage();
    const bool exclusive = arguments.size() == 2 && arguments[1] == "exclusive";
    const std::string failed = OpenPeer(HelperBytes(arguments[0]));
    if (!failed.empty()) return failed;
    peer.width = 1;
    peer.height = 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (TakeOnce(false) == VeltoReceive::kResized) {
            if (exclusive) {
                peer.velto->frameReader.Close();
                peer.velto->interop.frameReader = nullptr;
            }
            return HelperOk();
        }
        Sleep(10);
    }
    return HelperError("no sender");
}

// Takes <count> frames, each checked whole; answers "<whole> <torn> <last frame number>
// <misnumbered>", the last the whole frames whose pixels say another number than the one taken
// (a receiver without frame numbers counts none).
VELTO_HELPER_COMMAND(frame_check, "usage: frame_check <count>") {
    if (arguments.size() != 1 || !peer.velto) return HelperUsage();
    uint64_t count = 0;
    if (!HelperNumber(arguments[0], &count)) return HelperUsage();
    uint64_t whole = 0, torn = 0, misnumbered = 0;
    for (uint64_t look = 0; whole + torn < count && look < count * 1000; ++look) {
        if (TakeOnce(true) != VeltoReceive::kFrame) continue;
        const long number = WholeFrameNumber(peer.pixels.data(), peer.width, peer.height);
        if (number >= 0 && peer.velto->FrameNumbersKnown() &&
            static_cast<ULONGLONG>(number) != peer.velto->FrameTaken())
            ++misnumbered;
        if (number < 0) {
            // The first torn frame is described on standard error (standard output answers).
            if (torn == 0) {
                const uint8_t* p = peer.pixels.data();
                const size_t last = (static_cast<size_t>(peer.width) * peer.height - 1) * 4;
                std::fprintf(stderr, "torn frame %llu at %ux%u: first pixel %u %u %u %u, last %u %u %u %u\n",
                             static_cast<unsigned long long>(peer.velto->FrameTaken()), peer.width, peer.height, p[0],
                             p[1], p[2], p[3], p[last], p[last + 1], p[last + 2], p[last + 3]);
            }
            ++torn;
        } else
            ++whole;
    }
    return HelperOk(std::to_string(whole) + " " + std::to_string(torn) + " " +
                    std::to_string(peer.velto->FrameTaken()) + " " + std::to_string(misnumbered));
}

// Begins a shared read and never ends it: a reader stopped or killed in the middle of its copy.
VELTO_HELPER_COMMAND(frame_stall_read, "usage: frame_stall_read") {
    if (!arguments.empty() || !peer.velto) return HelperUsage();
    // The mutex the sender writes under: the access mutex, or in memory share the block's.
    veltoInterop& engine = peer.velto->interop;
    const VeltoSharedMemory* block = engine.pixelBlock.block.get();
    const HANDLE mutex = peer.velto->memoryShareActive && block != nullptr ? block->Mutex() : engine.accessMutex;
    return peer.velto->frameReader.BeginReadAt(mutex, ACCESS_WAIT_MS, peer.width, peer.height)
               ? HelperOk()
               : HelperError("no frame to read");
}

// Dies in the middle of a write, as a sender killed there does: the frame is marked being written,
// the texture (or pixel block) holds a frame whose top half is the next frame's and whose bottom
// half is the one after, and the mutex that guards it is held.
VELTO_HELPER_COMMAND(frame_die_in_write, "usage: frame_die_in_write <width> <height>") {
    unsigned width = 0, height = 0;
    if (arguments.size() != 2 || !peer.velto || !Sizes(arguments, 0, width, height)) return HelperUsage();
    veltoInterop& engine = peer.velto->interop;
    SenderFrameWriter* writer = engine.frameWriter;
    if (width != peer.width || height != peer.height) return HelperUsage();
    const uint64_t number = peer.velto->SenderFrame() + 1;
    std::vector<uint8_t> torn = NumberedFrame(width, height, number);
    const std::vector<uint8_t> after = NumberedFrame(width, height, number + 1);
    std::memcpy(torn.data() + torn.size() / 2, after.data() + torn.size() / 2, torn.size() - torn.size() / 2);
    glBindTexture(GL_TEXTURE_2D, peer.texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                    GL_UNSIGNED_BYTE, torn.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The bracket is entered and never left: the write below runs inside it without one of its own.
    if (peer.velto->memoryShareActive) {
        if (engine.pixelBlock.block == nullptr || engine.pixelBlock.block->Lock() == nullptr)
            return HelperError("pixel block");
        if (writer != nullptr) writer->BeginWrite(0);
    } else if (!engine.EnterTextureAccess(true)) {
        return HelperError("access mutex");
    }
    engine.frameWriter = nullptr;
    if (!engine.WriteFrame(peer.texture, GL_TEXTURE_2D, width, height, false, 0)) return HelperError("WriteFrame");
    glFinish();
    raise(SIGKILL);
    return HelperError("still alive");
}

// Every texture format a Direct3D 11 sender accepts reaches its receiver byte for byte (the float
// formats bit for bit), for every pairing of GPU interop and CPU copy, with and without pixel
// buffers, upright and flipped; a mode that cannot carry a format refuses it with one line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "cpp/receiver/sender_and_receiver.h"
#include "cpp/receiver/texture_formats.h"

namespace {

std::vector<uint8_t> FlippedRows(const std::vector<uint8_t>& image, size_t rowBytes) {
    std::vector<uint8_t> flipped(image.size());
    const size_t rows = image.size() / rowBytes;
    for (size_t y = 0; y < rows; ++y) std::memcpy(&flipped[(rows - 1 - y) * rowBytes], &image[y * rowBytes], rowBytes);
    return flipped;
}

// One side's settings; "CPU" is written either way, as each controller reads it when it is made.
void UseMode(bool cpu, bool buffering) {
    WriteSetting("CPU", cpu ? 1 : 0);
    WriteSetting("Buffering", buffering ? 1 : 0);
}

typedef std::tuple<bool, bool, bool> FormatCase;  // sender copies through the CPU, receiver does, Buffering

// The test makes its own controllers instead of calling Connect, because each side needs different
// settings. The inherited ones stay null, which TearDown tolerates.
class EveryFormat : public SenderAndReceiver, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EveryFormat, ArrivesExactlyUprightAndFlipped) {
    const bool senderCpu = std::get<0>(GetParam()), receiverCpu = std::get<1>(GetParam());
    const bool buffering = std::get<2>(GetParam());
    ASSERT_TRUE(OpenContext(false)) << gl->error();
    const int lag = buffering ? int(senderCpu) + int(receiverCpu) : 0;
    const bool flips[][2] = {{false, false}, {true, false}, {false, true}};
    int round = 0;
    for (const TextureFormat& f : kFormats) {
        for (const auto& flip : flips) {
            SCOPED_TRACE(::testing::Message()
                         << "format " << f.code << " sender flips " << flip[0] << " receiver flips " << flip[1]);
            const std::string name = "format" + std::to_string(round++);
            std::vector<std::vector<uint8_t>> frames = {MakeTexels(f, kWidth, kHeight, round * 10)};
            GLuint source = CreateTexture(f, kWidth, kHeight, frames[0]);
            GLuint target = CreateTexture(f, kWidth, kHeight, std::vector<uint8_t>(frames[0].size(), 0));
            UseMode(senderCpu, buffering);
            Velto senderSide;
            ASSERT_TRUE(senderSide.CreateSender(name.c_str(), kWidth, kHeight, f.code));
            UseMode(receiverCpu, buffering);
            Velto receiverSide;
            ASSERT_TRUE(receiverSide.pyCreateReceiver(name.c_str(), kWidth, kHeight, false));
            char receiveName[VELTO_NAME_BYTES] = {};
            std::snprintf(receiveName, sizeof(receiveName), "%s", name.c_str());
            for (int call = 0; call < 2 + lag; ++call) {
                if (call > 0) frames.push_back(MakeTexels(f, kWidth, kHeight, round * 10 + call));
                Fill(source, f, kWidth, kHeight, frames.back());
                ASSERT_TRUE(senderSide.SendTexture(source, GL_TEXTURE_2D, kWidth, kHeight, flip[0], 0)) << call;
                ASSERT_TRUE(receiverSide.ReceiveFrame(receiveName, kWidth, kHeight, target, GL_TEXTURE_2D, flip[1], 0))
                    << call;
                if (call < lag) continue;
                std::vector<uint8_t> expected = frames[call - lag];
                if (flip[0] != flip[1]) expected = FlippedRows(expected, size_t(kWidth) * f.bytesPerPixel);
                ASSERT_EQ(expected, ReadTexels(target, f, kWidth, kHeight)) << "call " << call;
            }
            glDeleteTextures(1, &source);
            glDeleteTextures(1, &target);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, EveryFormat,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(std::get<0>(info.param) ? "cpu" : "interop") + "_to_" +
                                    (std::get<1>(info.param) ? "cpu" : "interop") +
                                    (std::get<2>(info.param) ? "_buffered" : "_direct");
                         });

// The pixel block carries 8-bit texels; a memory-share sender of any other format is refused at
// once, with one line, rather than sending rounded frames.
// Whatever format a program asks for, memory share publishes the sender as format 87 and carries
// its frames as 8-bit texels (exact for the 8-bit formats), saying so once: a program that works in
// GPU interop keeps working when its user turns memory share on.
TEST_F(SenderAndReceiver, MemoryShareCarriesEveryFormatAs87AndThe8BitOnesExactly) {
    WriteSetting("MemoryShare", 1);
    ASSERT_TRUE(OpenContext(false)) << gl->error();
    int round = 0;
    std::string printed;
    for (const TextureFormat& f : kFormats) {
        SCOPED_TRACE(::testing::Message() << "format " << f.code);
        const std::string name = "memory" + std::to_string(round++);
        const bool exact = f.bytesPerPixel == 4 && f.type == GL_UNSIGNED_BYTE;
        Velto senderSide;
        ::testing::internal::CaptureStdout();
        const bool created = senderSide.CreateSender(name.c_str(), kWidth, kHeight, f.code);
        printed += ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(created);
        EXPECT_EQ(senderSide.format, static_cast<DWORD>(DXGI_FORMAT_B8G8R8A8_UNORM));
        if (!exact) {
            GLuint source = CreateTexture(f, kWidth, kHeight, MakeTexels(f, kWidth, kHeight, round));
            EXPECT_TRUE(senderSide.SendTexture(source, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
            glDeleteTextures(1, &source);
            continue;
        }
        std::vector<uint8_t> frame = MakeTexels(f, kWidth, kHeight, round);
        GLuint source = CreateTexture(f, kWidth, kHeight, frame);
        GLuint target = CreateTexture(f, kWidth, kHeight, std::vector<uint8_t>(frame.size(), 0));
        Velto receiverSide;
        ASSERT_TRUE(receiverSide.pyCreateReceiver(name.c_str(), kWidth, kHeight, false));
        char receiveName[VELTO_NAME_BYTES] = {};
        std::snprintf(receiveName, sizeof(receiveName), "%s", name.c_str());
        ASSERT_TRUE(senderSide.SendTexture(source, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
        ASSERT_TRUE(receiverSide.ReceiveFrame(receiveName, kWidth, kHeight, target, GL_TEXTURE_2D, false, 0));
        EXPECT_EQ(frame, ReadTexels(target, f, kWidth, kHeight));
        glDeleteTextures(1, &source);
        glDeleteTextures(1, &target);
    }
    // Once per process: an earlier test of this process may have had it said already.
    const std::string line = "Velto::InitSender - memory share carries the frame as format 87 (8-bit), not ";
    size_t count = 0;
    for (size_t at = printed.find(line); at != std::string::npos; at = printed.find(line, at + 1)) ++count;
    EXPECT_LE(count, 1u) << printed;
}

}  // namespace

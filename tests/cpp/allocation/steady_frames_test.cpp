// A connected sender in its steady state allocates nothing per frame: every C++ allocation of the
// process (the library's and the stand-in's) is counted while frames move. A receiver is not
// counted yet: its poll opens the sender's description block every frame (holding it would keep
// a dead sender alive), and the kernel stand-in's open still allocates.
#include <atomic>
#include <cstdlib>
#include <new>

#include "cpp/receiver/sender_and_receiver.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

// Counts the allocations made while `frames` run.
template <class Frames>
long AllocationsDuring(Frames frames) {
    allocations = 0;
    counting = true;
    frames();
    counting = false;
    return allocations;
}

}  // namespace

// The counting replacements pair malloc with free themselves; GCC cannot see that across them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

const int kWarmUpFrames = 4;
const int kCountedFrames = 20;

struct ModeCase {
    const char* name;
    DWORD memoryShare;
    DWORD buffering;
};

class SteadyFrames : public SenderAndReceiver, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SteadyFrames, SendingAllocatesNothing) {
    WriteSetting("MemoryShare", GetParam().memoryShare);
    WriteSetting("Buffering", GetParam().buffering);
    if (!OpenContext(false)) GTEST_SKIP() << "no EGL context";
    Connect("Steady", kWidth, kHeight);
    const std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4, 0x5A);
    for (int i = 0; i < kWarmUpFrames; ++i) {
        ASSERT_TRUE(Send(frame, kWidth, kHeight, false));
        ASSERT_TRUE(Receive(kWidth, kHeight, false));
    }
    EXPECT_EQ(AllocationsDuring([&] {
                  for (int i = 0; i < kCountedFrames; ++i)
                      sender->SendTexture(senderTexture, GL_TEXTURE_2D, kWidth, kHeight, false, 0);
              }),
              0);
}

const ModeCase kModes[] = {
    {"interop", 0, 0},
    {"memory", 1, 0},
    {"memory_buffered", 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Modes, SteadyFrames, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

}  // namespace

// A connected sender in its steady state allocates nothing per frame, and neither does a
// receiver's per-frame poll of a sender in another process: every C++ allocation of the process
// (the library's and the stand-in's) is counted while frames move or the poll runs. (The poll opens
// the sender's description block every frame and lets go of it again: holding it would keep a dead
// sender alive.)
#include <atomic>
#include <cstdlib>
#include <new>

#include "cpp/receiver/sender_and_receiver.h"
#include "registry/velto_sender_names.h"
#include "support/child_process.h"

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
// The nothrow forms too: left to the runtime's, their memory would come back through the free()
// below, which a sanitizer build rightly calls a mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return ::operator new(size, nothrow); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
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

class SteadyPoll : public IsolatedTest {};

// What a connected receiver reads every frame: the name list and the sender's record.
TEST_F(SteadyPoll, PollingASenderInAnotherProcessAllocatesNothing) {
    ChildProcess sender;
    ASSERT_TRUE(sender.StartHelper());
    ASSERT_EQ(sender.Command("registry_publish Steady 64 48 2147483664 87"), "ok");
    veltoSenderNames receiver;
    SenderInfo record = {};
    auto poll = [&] { return receiver.IsNameListed("Steady") && receiver.FetchSenderInfo("Steady", record); };
    for (int i = 0; i < kWarmUpFrames; ++i) ASSERT_TRUE(poll());
    bool polled = true;
    EXPECT_EQ(AllocationsDuring([&] {
                  for (int i = 0; i < kCountedFrames; ++i) polled = poll() && polled;
              }),
              0);
    EXPECT_TRUE(polled);
    EXPECT_EQ(record.width, 64u);
    EXPECT_EQ(record.height, 48u);
}

INSTANTIATE_TEST_SUITE_P(Modes, SteadyFrames, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

}  // namespace

// VeltoSharedMemory and SharedPixelBlock inside one process; the cross-process behaviour is in
// cross_process_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "cpp/registry/mutex_holder.h"
#include "cpp/registry/raw_block.h"
#include "platform/testing.h"
#include "registry/shared_pixel_block.h"
#include "registry/velto_shared_memory.h"
#include "support/isolated_environment.h"

namespace {

// Walks a named shared-memory block through its life: created or opened, locked, unlocked and
// closed, then used as the store of a pixel frame. Several objects opened on one name take the
// place of separate processes, while RawBlock and MutexExists look the names up from outside the
// object under test. Names tie the parts together: a block's mutex is its name plus "_mutex", and
// a sender's pixels lie in its name plus "_map". A block lives as long as some holder has it open,
// so the order in which the objects close decides what the later checks find.
bool AllZero(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

class SharedMemoryTest : public IsolatedTest {};

TEST_F(SharedMemoryTest, CreateTellsNewFromExistingAndKeepsAnOpenBlock) {
    VeltoSharedMemory first;
    ASSERT_EQ(first.Create("Block", 4096), VELTO_CREATED_NEW);
    EXPECT_TRUE(first.IsOpen());
    EXPECT_STREQ(first.Name(), "Block");
    EXPECT_EQ(first.Size(), 4096u);
    // The view is mapped in whole pages and can exceed the size asked for, so only the lower bound
    // is fixed.
    EXPECT_GE(first.ViewSize(), 4096u);
    EXPECT_TRUE(MutexExists("Block_mutex"));

    char* bytes = first.Lock();
    ASSERT_NE(bytes, nullptr);
    EXPECT_TRUE(AllZero(bytes, 4096));
    std::strcpy(bytes, "shared");
    first.Unlock();

    // An open object ignores another name and size.
    EXPECT_EQ(first.Create("Other", 100), VELTO_ALREADY_OPEN);
    EXPECT_STREQ(first.Name(), "Block");
    EXPECT_EQ(first.Size(), 4096u);
    EXPECT_FALSE(RawBlock::Open("Other").valid());

    // A second holder gets the creator's block and size, whatever it asks for.
    VeltoSharedMemory second;
    // Asks for 12288 bytes of a block made with 4096: the existing mapping keeps its size, so a
    // caller must go by ViewSize() and not by its own request.
    ASSERT_EQ(second.Create("Block", 3 * 4096), VELTO_OPENED_EXISTING);
    EXPECT_EQ(second.ViewSize(), first.ViewSize());
    bytes = second.Lock();
    ASSERT_NE(bytes, nullptr);
    EXPECT_STREQ(bytes, "shared");
    second.Unlock();
}

TEST_F(SharedMemoryTest, ZeroSizeCreateFailsAndLeavesNothing) {
    // Taken before the object exists, so a mutex or mapping handle left over from the failed
    // Create shows up as a higher count at the end.
    const size_t handlesBefore = velto_testing::CountKernelHandles();
    VeltoSharedMemory block;
    EXPECT_EQ(block.Create("Empty", 0), VELTO_CREATE_FAILED);
    EXPECT_FALSE(block.IsOpen());
    EXPECT_EQ(block.Lock(), nullptr);
    EXPECT_FALSE(RawBlock::Open("Empty").valid());
    EXPECT_FALSE(MutexExists("Empty_mutex"));
    EXPECT_EQ(velto_testing::CountKernelHandles(), handlesBefore);
}

TEST_F(SharedMemoryTest, OpenNeedsTheMappingAndSuppliesAMissingMutex) {
    VeltoSharedMemory block;
    EXPECT_FALSE(block.Open("Missing"));
    EXPECT_FALSE(MutexExists("Missing_mutex"));

    // RawBlock makes the mapping alone, which gives Open a block whose mutex it has to create
    // itself.
    RawBlock bare = RawBlock::Create("Bare", 300);
    ASSERT_TRUE(bare.valid());
    ASSERT_FALSE(MutexExists("Bare_mutex"));
    ASSERT_TRUE(block.Open("Bare"));
    EXPECT_TRUE(MutexExists("Bare_mutex"));
    // Open is given no size, so Size() stays 0 and ViewSize() is the only bound on a block reached
    // this way.
    EXPECT_EQ(block.Size(), 0u);
    EXPECT_EQ(block.ViewSize(), bare.ViewSize());
    EXPECT_TRUE(block.Open("Missing"));  // already open: nothing is done
    EXPECT_STREQ(block.Name(), "Bare");
}

TEST_F(SharedMemoryTest, TheLastCloseEndsTheBlockAndANewOneReadsAsZeros) {
    const size_t handlesBefore = velto_testing::CountKernelHandles();
    {
        VeltoSharedMemory block;
        ASSERT_EQ(block.Create("Fleeting", 512), VELTO_CREATED_NEW);
        // Fills the block with a non-zero byte, so contents surviving the last close would fail
        // the zero check on the block made again under the same name.
        std::memset(block.Lock(), 0xAB, 512);
        block.Unlock();
        block.Close();
        block.Close();  // safe on a closed object
        EXPECT_FALSE(block.IsOpen());
        EXPECT_EQ(block.Name(), nullptr);
    }
    EXPECT_EQ(velto_testing::CountKernelHandles(), handlesBefore);
    EXPECT_FALSE(RawBlock::Open("Fleeting").valid());

    VeltoSharedMemory again;
    ASSERT_EQ(again.Create("Fleeting", 512), VELTO_CREATED_NEW);
    EXPECT_TRUE(AllZero(again.Lock(), 512));
    again.Unlock();
}

TEST_F(SharedMemoryTest, NestedLocksTakeTheMutexOnlyOnce) {
    VeltoSharedMemory block;
    ASSERT_EQ(block.Create("Nested", 256), VELTO_CREATED_NEW);
    char* outer = block.Lock();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(block.Lock(), outer);
    EXPECT_EQ(block.LockCount(), 2);

    block.Unlock();
    EXPECT_EQ(block.LockCount(), 1);
    // Asked from another thread because a mutex is recursive for its owner: a wait on this thread
    // would succeed even while the lock is held. The count went from 2 to 1, so the mutex must
    // still be taken; only the step from 1 to 0 releases it.
    EXPECT_EQ(WaitFromAnotherThread("Nested_mutex"), static_cast<DWORD>(WAIT_TIMEOUT));

    block.Unlock();
    EXPECT_EQ(block.LockCount(), 0);
    EXPECT_EQ(WaitFromAnotherThread("Nested_mutex"), static_cast<DWORD>(WAIT_OBJECT_0));

    block.Unlock();  // one too many: must not go negative and lock the object out
    EXPECT_EQ(block.LockCount(), 0);
    EXPECT_NE(block.Lock(), nullptr);
    block.Unlock();
}

TEST_F(SharedMemoryTest, LockGivesUpAfterItsBoundWhileAnotherOwnerHolds) {
    VeltoSharedMemory block;
    ASSERT_EQ(block.Create("Busy", 256), VELTO_CREATED_NEW);
    MutexHolder holder("Busy_mutex");
    ASSERT_TRUE(holder.held());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(block.Lock(), nullptr);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound proves that Lock really waited; the upper one is wide, so a slow machine
    // does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(2));
    // A failed Lock must not be counted, or the next one would pass for a nested lock and hand out
    // the bytes without the mutex.
    EXPECT_EQ(block.LockCount(), 0);
}

TEST_F(SharedMemoryTest, ClosingWhileLockedGivesTheMutexBack) {
    VeltoSharedMemory block;
    ASSERT_EQ(block.Create("Dropped", 256), VELTO_CREATED_NEW);
    VeltoSharedMemory keeper;  // keeps the mutex object alive after the first one closes
    ASSERT_EQ(keeper.Create("Dropped", 256), VELTO_OPENED_EXISTING);
    ASSERT_NE(block.Lock(), nullptr);
    // Closing a handle does not release a mutex. With keeper still holding the object open, a
    // Close that skipped the release would leave it owned by this thread and every other waiter
    // timing out.
    block.Close();
    EXPECT_EQ(block.LockCount(), 0);
    EXPECT_EQ(WaitFromAnotherThread("Dropped_mutex"), static_cast<DWORD>(WAIT_OBJECT_0));
}

class SharedPixelBlockTest : public IsolatedTest {};

TEST_F(SharedPixelBlockTest, RefusesFramesWhoseBytesDoNotFitOneBlock) {
    struct Case {
        DWORD width, height;
    };
    // At 4 bytes a pixel, 65536 x 16384 and 32768 x 32768 both come to 2^32, one more than 32 bits
    // can hold. In 32-bit arithmetic these and 0x40000000 x 2 would wrap to 0, and the largest
    // pair to 4, so the check has to be made before the product is cut down.
    const Case cases[] = {
        {0, 10}, {10, 0}, {0, 0}, {65536, 16384}, {32768, 32768}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x40000000u, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        SharedPixelBlock pixels;
        // Starts each case with a valid frame, so the zeros and the null block below show that a
        // refusal clears the earlier state.
        ASSERT_TRUE(pixels.Create("Held", 2, 2));
        EXPECT_FALSE(pixels.Create("Cam", c.width, c.height));
        EXPECT_EQ(pixels.block, nullptr);
        EXPECT_EQ(pixels.width, 0u);
        EXPECT_EQ(pixels.height, 0u);
        EXPECT_FALSE(RawBlock::Open("Cam_map").valid());
        EXPECT_FALSE(RawBlock::Open("Held_map").valid());  // the earlier block was let go
    }
}

TEST_F(SharedPixelBlockTest, HoldsTheSendersMapBlockAndReplacesIt) {
    SharedPixelBlock sender;
    ASSERT_TRUE(sender.Create("Cam", 16, 8));
    ASSERT_NE(sender.block, nullptr);
    EXPECT_STREQ(sender.block->Name(), "Cam_map");
    EXPECT_EQ(sender.block->Size(), 16u * 8u * 4u);
    EXPECT_EQ(sender.width, 16u);
    EXPECT_EQ(sender.height, 8u);

    // A receiver asking for a larger frame shares the sender's block, at the sender's size.
    SharedPixelBlock receiver;
    ASSERT_TRUE(receiver.Create("Cam", 64, 64));
    EXPECT_EQ(receiver.block->ViewSize(), sender.block->ViewSize());

    // The sender lets go of Cam_map here, but the receiver still holds it, so that block ends only
    // with receiver.Close().
    ASSERT_TRUE(sender.Create("Cam2", 4, 4));
    EXPECT_STREQ(sender.block->Name(), "Cam2_map");
    receiver.Close();
    // Close keeps the block object and only closes it, unlike a refused Create, which leaves the
    // pointer null. Code that runs after a Close has to test IsOpen() as well as the pointer.
    EXPECT_NE(receiver.block, nullptr);
    EXPECT_FALSE(receiver.block->IsOpen());
    EXPECT_EQ(receiver.width, 0u);
    EXPECT_FALSE(RawBlock::Open("Cam_map").valid());  // both holders of the first block let it go
    EXPECT_TRUE(RawBlock::Open("Cam2_map").valid());
}

}  // namespace

// The access mutex of a shared texture across processes: its name, a holder elsewhere that
// makes a check time out after about 67 ms, and a holder that dies with it.
#include <chrono>
#include <string>

#include "cpp/directx/directx_test_support.h"
#include "support/child_process.h"

namespace {

using AccessMutexTest = DirectXTest;

long ElapsedMs(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

TEST_F(AccessMutexTest, HeldElsewhereThenAbandoned) {
    ChildProcess holder;
    ASSERT_TRUE(holder.StartHelper());
    ASSERT_EQ(holder.Command("create_mutex Camera_VeltoAccessMutex"), "ok created");

    veltoDirectX directX;
    HANDLE mutex = nullptr;
    ASSERT_TRUE(directX.OpenAccessMutex("Camera", mutex));
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(directX.CheckAccess(mutex)) << "nobody holds it yet";
    directX.ReleaseAccess(mutex);

    ASSERT_EQ(holder.Command("lock Camera_VeltoAccessMutex 1000"), "ok WAIT_OBJECT_0");
    const auto start = std::chrono::steady_clock::now();
    bool access = true;
    EXPECT_EQ(Printed([&] { access = directX.CheckAccess(mutex); }), "CheckAccess : WAIT_TIMEOUT\n");
    const long waited = ElapsedMs(start);
    EXPECT_FALSE(access);
    EXPECT_GE(waited, 50);
    EXPECT_LT(waited, 2000);
    directX.ReleaseAccess(mutex);  // not the owner: does nothing

    // Switched off, the mechanism neither waits nor releases, whoever holds the mutex.
    directX.accessLockEnabled = false;
    EXPECT_TRUE(directX.CheckAccess(mutex));
    directX.ReleaseAccess(mutex);
    directX.accessLockEnabled = true;

    ASSERT_EQ(holder.Command("die"), "");
    ASSERT_TRUE(holder.Wait());
    EXPECT_EQ(Printed([&] { access = directX.CheckAccess(mutex); }), "CheckAccess : WAIT_ABANDONED\n");
    EXPECT_FALSE(access) << "the frame is skipped";
    directX.ReleaseAccess(mutex);  // the abandoned wait made this thread the owner
    EXPECT_TRUE(directX.CheckAccess(mutex));
    directX.ReleaseAccess(mutex);

    directX.DiscardAccessMutex(mutex);
    EXPECT_EQ(mutex, nullptr);
    directX.DiscardAccessMutex(mutex);
    EXPECT_EQ(mutex, nullptr);
}

TEST_F(AccessMutexTest, NamesAndNullHandles) {
    veltoDirectX directX;
    EXPECT_TRUE(directX.CheckAccess(nullptr));
    directX.ReleaseAccess(nullptr);

    // Kernel object names end below 260 bytes, so the longest sender name with a mutex has 242
    // bytes; a name too long for the 300-byte buffer is refused rather than cut into another's.
    HANDLE mutex = nullptr;
    EXPECT_TRUE(directX.OpenAccessMutex(std::string(242, 'n').c_str(), mutex));
    directX.DiscardAccessMutex(mutex);
    for (size_t length : {243, 283}) {
        mutex = reinterpret_cast<HANDLE>(0x1);
        EXPECT_FALSE(directX.OpenAccessMutex(std::string(length, 'n').c_str(), mutex)) << length;
        EXPECT_EQ(mutex, nullptr);
    }

    // A name taken by another kind of object gives no handle, and no line.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "Cam_VeltoAccessMutex");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(directX.OpenAccessMutex("Cam", mutex)); }), "");
    EXPECT_EQ(mutex, nullptr);
    CloseHandle(mapping);
}

}  // namespace

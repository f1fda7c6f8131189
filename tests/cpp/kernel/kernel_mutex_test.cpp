// Mutexes and handles within one process: results of create/open, recursive per-thread
// ownership, abandonment by a thread that ends, and waits or closes of bad handles.
#include <thread>

#include "cpp/kernel/kernel_test_support.h"
#include "platform/testing/kernel.h"
#include "support/isolated_environment.h"

namespace {

// Exercises the Win32 mutex and handle calls from the threads of one process. Most checks set a
// sentinel last error, make a call, then compare both its result and the last error, so a call
// that leaves the error alone can be told from one that sets it. The owning thread could simply
// take a mutex again, so whether it is free is asked through OnOtherThread, whose thread ends at
// once and must release what it gained or leave the mutex abandoned. Object lists and handle
// counts are compared with exact values, so each test closes what it made.
class KernelMutex : public IsolatedTest {};

// Runs call on a thread of its own and returns its result.
template <class Call>
auto OnOtherThread(Call call) -> decltype(call()) {
    // The result type must be default-constructible and not void, as the value is made here and
    // assigned on the other thread.
    decltype(call()) result{};
    std::thread thread([&] { result = call(); });
    // The join makes the write to result visible here, and also means the thread has ended, which
    // the abandonment test relies on.
    thread.join();
    return result;
}

TEST_F(KernelMutex, CreateAndOpenSetTheLastErrorOfEachOutcome) {
    SetLastError(kSentinelError);
    HANDLE created = CreateMutexA(nullptr, FALSE, "Camera_mutex");
    EXPECT_TRUE(SucceededWith(created, ERROR_SUCCESS));
    SetLastError(kSentinelError);
    // Creating under a taken name still succeeds: the caller gets a second handle to the same
    // mutex, and only the last error tells that it was not new.
    HANDLE again = CreateMutexA(nullptr, TRUE, "Camera_mutex");
    EXPECT_TRUE(SucceededWith(again, ERROR_ALREADY_EXISTS));
    EXPECT_NE(again, created);
    // Unlike a create, which resets the last error to ERROR_SUCCESS, a successful open leaves it
    // alone, so the sentinel itself is expected.
    SetLastError(kSentinelError);
    HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, "Camera_mutex");
    EXPECT_TRUE(SucceededWith(opened, kSentinelError));
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(OpenMutexA(SYNCHRONIZE, FALSE, "Missing_mutex"), ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(velto_testing::ListKernelObjects().size(), 1u);  // open never creates
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(OpenMutexA(SYNCHRONIZE, FALSE, nullptr), ERROR_INVALID_PARAMETER));

    // The create that found the mutex did not take it, despite asking for ownership.
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(created, 0); }), DWORD(WAIT_OBJECT_0));
    for (HANDLE handle : {created, again, opened}) EXPECT_TRUE(CloseHandle(handle));
}

TEST_F(KernelMutex, OwnershipIsRecursiveAndBelongsToTheThread) {
    // TRUE on a new mutex gives this thread its first level of ownership; the wait below adds the
    // second.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, "Owned");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_OBJECT_0));  // a second level

    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 20); }), DWORD(WAIT_TIMEOUT));
    // The last error belongs to a thread, so it has to be read inside the lambda, before the
    // thread that failed is gone.
    DWORD otherError = OnOtherThread([&] {
        SetLastError(kSentinelError);
        return ReleaseMutex(mutex) ? DWORD(0) : GetLastError();
    });
    EXPECT_EQ(otherError, DWORD(ERROR_NOT_OWNER));

    // Two levels need two releases: the count goes from 2 to 1, where others still time out, then
    // to 0. A third release fails like that of a stranger.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), DWORD(WAIT_TIMEOUT));  // still one level
    EXPECT_TRUE(ReleaseMutex(mutex));
    SetLastError(kSentinelError);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    // The thread releases before it ends, so the mutex is not left abandoned.
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD result = WaitForSingleObject(mutex, 0);
                  ReleaseMutex(mutex);
                  return result;
              }),
              DWORD(WAIT_OBJECT_0));
    CloseHandle(mutex);
}

TEST_F(KernelMutex, AThreadThatEndsHoldingItAbandonsItOnce) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Abandoned");
    ASSERT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), DWORD(WAIT_OBJECT_0));
    // WAIT_ABANDONED is a successful wait: it reports the lost owner and still makes this thread
    // the new one, so a release is due.
    EXPECT_EQ(WaitForSingleObject(mutex, 1000), DWORD(WAIT_ABANDONED));
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), DWORD(WAIT_TIMEOUT));  // we own it
    EXPECT_TRUE(ReleaseMutex(mutex));
    // The first wait used up the abandoned mark, so an ordinary result follows.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST_F(KernelMutex, UnnamedMutexesAreDistinct) {
    // One mutex is owned and the other free, so the two waits below could not differ if both
    // handles led to the same object.
    HANDLE first = CreateMutexA(nullptr, TRUE, nullptr);
    HANDLE second = CreateMutexA(nullptr, FALSE, "");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(first, 0); }), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD result = WaitForSingleObject(second, 0);
                  ReleaseMutex(second);
                  return result;
              }),
              DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(velto_testing::ListKernelObjects().empty());
    ReleaseMutex(first);
    CloseHandle(first);
    CloseHandle(second);
}

TEST_F(KernelMutex, BadHandlesFailEveryCallWithInvalidHandle) {
    HANDLE mapping = CreateMapping("Block", 64);
    // The mapping is made before this handle is closed, so it cannot be given the closed handle's
    // number.
    HANDLE closed = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    for (HANDLE handle : {HANDLE(nullptr), closed, reinterpret_cast<HANDLE>(0x12345678)}) {
        SCOPED_TRACE(handle);
        SetLastError(kSentinelError);
        EXPECT_EQ(WaitForSingleObject(handle, 0), DWORD(WAIT_FAILED));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(kSentinelError);
        EXPECT_FALSE(ReleaseMutex(handle));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(kSentinelError);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    SetLastError(kSentinelError);
    EXPECT_EQ(WaitForSingleObject(mapping, 0), DWORD(WAIT_FAILED));  // a mapping handle has no right to wait
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // The same live handle gets another error here: for ReleaseMutex a handle to anything but a
    // mutex is invalid, whatever its rights.
    SetLastError(kSentinelError);
    EXPECT_FALSE(ReleaseMutex(mapping));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(mapping);
}

// INVALID_HANDLE_VALUE is the current process and -2 the current thread, as GetCurrentProcess()
// and GetCurrentThread() give them: a wait on them runs out, closing them does nothing.
TEST_F(KernelMutex, PseudoHandlesStandForTheCallingProcessAndThread) {
    // The cast through intptr_t extends the sign, so -2 fills the whole width of a pointer.
    for (HANDLE handle : {INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2))}) {
        SCOPED_TRACE(handle);
        SetLastError(kSentinelError);
        EXPECT_EQ(WaitForSingleObject(handle, 0), DWORD(WAIT_TIMEOUT));
        EXPECT_EQ(WaitForSingleObject(handle, 5), DWORD(WAIT_TIMEOUT));
        EXPECT_TRUE(CloseHandle(handle));
        // The sentinel has outlived two waits and a close: running out of time is a result, not a
        // failure, and sets no error.
        EXPECT_EQ(GetLastError(), kSentinelError);
        EXPECT_FALSE(ReleaseMutex(handle));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
}

TEST_F(KernelMutex, HandlesAreDistinctSmallNumbersAndTheLastErrorIsPerThread) {
    size_t before = velto_testing::CountKernelHandles();
    HANDLE handles[3] = {CreateMutexA(nullptr, FALSE, "A"), OpenMutexA(SYNCHRONIZE, FALSE, "A"),
                         CreateMapping("B", 64)};
    for (HANDLE handle : handles) {
        EXPECT_NE(handle, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        // A value below 2^31 survives being cut to 32 bits and widened again, with or without
        // sign.
        EXPECT_LT(reinterpret_cast<uintptr_t>(handle), uintptr_t(1) << 31);
    }
    EXPECT_NE(handles[0], handles[1]);
    // Handles are counted, not objects: "A" has two of them and "B" one.
    EXPECT_EQ(velto_testing::CountKernelHandles(), before + 3);

    SetLastError(1234);
    // A new thread starts with last error 0 and does not inherit the 1234.
    EXPECT_EQ(OnOtherThread([] { return GetLastError(); }), DWORD(0));
    OnOtherThread([] {
        SetLastError(99);
        return 0;
    });
    EXPECT_EQ(GetLastError(), DWORD(1234));
    for (HANDLE handle : handles) CloseHandle(handle);
    EXPECT_EQ(velto_testing::CountKernelHandles(), before);
}

TEST_F(KernelMutex, CallCountersCountEachCallUntilReset) {
    // Counts from earlier calls would otherwise add to the exact numbers below.
    velto_testing::ResetKernelCallCounts();
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Counted");
    WaitForSingleObject(mutex, 0);
    ReleaseMutex(mutex);
    GetLastError();
    CloseHandle(mutex);
    velto_testing::KernelCallCounts counts = velto_testing::GetKernelCallCounts();
    EXPECT_EQ(counts.createMutex, 1u);
    EXPECT_EQ(counts.waitForSingleObject, 1u);
    EXPECT_EQ(counts.releaseMutex, 1u);
    EXPECT_EQ(counts.getLastError, 1u);
    EXPECT_EQ(counts.closeHandle, 1u);
    EXPECT_EQ(counts.setLastError, 0u);  // the stand-in's own errors are not SetLastError calls
    // Five calls were counted one by one above, so ObjectCalls() is not the sum of all counters.
    EXPECT_EQ(counts.ObjectCalls(), 2u);
    velto_testing::ResetKernelCallCounts();
    EXPECT_EQ(velto_testing::GetKernelCallCounts().ObjectCalls(), 0u);
}

}  // namespace

// Events and process handles: results of create/open, auto-reset and manual-reset signaling
// within a process and across processes, lifetime, and the wait on another process's end.
#include <signal.h>

#include <thread>

#include "cpp/kernel/kernel_test_support.h"
#include "support/child_process.h"
#include "support/isolated_environment.h"

namespace {

// Checks events and process handles through their return values, the last error and the results of
// waits. State is mostly probed with zero-timeout waits, and on an auto-reset event a successful
// wait also takes the signal, so the order of the waits matters. Checks of the last error store a
// sentinel first, which tells a call that sets the code from one that leaves it alone. Where a
// second process is needed, a helper is started, driven by text commands or signals, and ended
// within the test.
class KernelEvent : public IsolatedTest {};

TEST_F(KernelEvent, CreateAndOpenSetTheLastErrorOfEachOutcomeAndKindsCollide) {
    SetLastError(kSentinelError);
    HANDLE created = CreateEventA(nullptr, FALSE, FALSE, "Wake");
    EXPECT_TRUE(SucceededWith(created, ERROR_SUCCESS));
    SetLastError(kSentinelError);
    // Manual-reset and signaled, the opposite of the first create, so the zero wait at the end
    // would succeed if these arguments changed the existing event.
    HANDLE again = CreateEventA(nullptr, TRUE, TRUE, "Wake");
    EXPECT_TRUE(SucceededWith(again, ERROR_ALREADY_EXISTS));
    SetLastError(kSentinelError);
    HANDLE opened = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, "Wake");
    // A successful open must leave the sentinel in place, whereas both creates above overwrite it.
    EXPECT_TRUE(SucceededWith(opened, kSentinelError));
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(OpenEventA(SYNCHRONIZE, FALSE, "Missing"), ERROR_FILE_NOT_FOUND));
    // Events, mutexes and mappings share one namespace.
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(CreateMutexA(nullptr, FALSE, "Wake"), ERROR_INVALID_HANDLE));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Lock");
    ASSERT_NE(mutex, nullptr);
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(CreateEventA(nullptr, FALSE, FALSE, "Lock"), ERROR_INVALID_HANDLE));
    SetLastError(kSentinelError);
    // The handle is valid but of the wrong kind, so the call must check the kind and not just that
    // the handle exists.
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // The second create found the event: it stays auto-reset and unsignaled.
    EXPECT_EQ(WaitForSingleObject(again, 0), DWORD(WAIT_TIMEOUT));
    for (HANDLE handle : {created, again, opened, mutex}) EXPECT_TRUE(CloseHandle(handle));
}

TEST_F(KernelEvent, AnAutoResetEventWakesOneWaitAndAManualResetOneStaysSignaledUntilReset) {
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(automatic, nullptr);
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), DWORD(WAIT_OBJECT_0));  // created signaled
    EXPECT_EQ(WaitForSingleObject(automatic, 10), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(SetEvent(automatic));
    // Two sets before a wait leave one signal: the next wait takes it and the one after times out.
    EXPECT_TRUE(SetEvent(automatic));  // a signal is not counted
    EXPECT_EQ(WaitForSingleObject(automatic, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(automatic, 0), DWORD(WAIT_TIMEOUT));

    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_TIMEOUT));

    // A waiter blocked on another thread is woken by the signal.
    DWORD woken = WAIT_FAILED;
    // The signal may come before the thread starts waiting; it then stays set until the wait takes
    // it, so either order passes. A lost signal would hang the join.
    std::thread waiter([&] { woken = WaitForSingleObject(automatic, INFINITE); });
    EXPECT_TRUE(SetEvent(automatic));
    waiter.join();
    EXPECT_EQ(woken, DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(CloseHandle(automatic));
    EXPECT_TRUE(CloseHandle(manual));
}

TEST_F(KernelEvent, AnotherProcessSignalsItAndItDiesWithItsLastHolder) {
    ChildProcess helper;
    ASSERT_TRUE(helper.StartHelper());
    ASSERT_EQ(helper.Command("create_event Shared 0"), "ok");
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, "Shared");
    ASSERT_NE(event, nullptr);
    DWORD woken = WAIT_FAILED;
    // Bounded, so a lost signal shows up as WAIT_TIMEOUT instead of hanging the join.
    std::thread waiter([&] { woken = WaitForSingleObject(event, 20000); });
    EXPECT_EQ(helper.Command("set_event"), "ok");
    waiter.join();
    EXPECT_EQ(woken, DWORD(WAIT_OBJECT_0));
    // Closed before the helper is killed, so that the helper is the last holder; a handle left
    // open here would keep the name alive.
    EXPECT_TRUE(CloseHandle(event));
    helper.Kill();
    ASSERT_TRUE(helper.Wait());
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(OpenEventA(SYNCHRONIZE, FALSE, "Shared"), ERROR_FILE_NOT_FOUND));
}

TEST_F(KernelEvent, AProcessHandleIsSignaledWhenTheProcessEnds) {
    ChildProcess helper;
    ASSERT_TRUE(helper.StartHelper());
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(helper.pid()));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 0), DWORD(WAIT_TIMEOUT));
    // Stopped is not ended.
    ASSERT_EQ(kill(helper.pid(), SIGSTOP), 0);
    EXPECT_EQ(WaitForSingleObject(process, 10), DWORD(WAIT_TIMEOUT));
    helper.Kill();
    // Waited on before helper.Wait() and again after it: the end must show in both places, and a
    // successful wait must not use it up.
    EXPECT_EQ(WaitForSingleObject(process, 20000), DWORD(WAIT_OBJECT_0));
    ASSERT_TRUE(helper.Wait());
    EXPECT_EQ(WaitForSingleObject(process, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(CloseHandle(process));

    HANDLE self = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(WaitForSingleObject(self, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(CloseHandle(self));
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(OpenProcess(SYNCHRONIZE, FALSE, 0), ERROR_INVALID_PARAMETER));

    LARGE_INTEGER frequency = {}, first = {}, second = {};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    EXPECT_GT(frequency.QuadPart, 0);
    // Two reads in a row may fall on the same tick, so equal values pass.
    EXPECT_GE(second.QuadPart, first.QuadPart);
}

}  // namespace

// Kernel objects between real processes: bytes, sizes, lifetime under SIGKILL, abandoned and
// contended mutexes. The other process is velto_test_helper.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include <cstring>
#include <filesystem>

#include "cpp/kernel/kernel_test_support.h"
#include "platform/testing/kernel.h"
#include "support/child_process.h"
#include "support/isolated_environment.h"
#include "support/mutex_turns.h"

namespace {

class KernelCrossProcess : public IsolatedTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(helper.StartHelper());
        ASSERT_EQ(helper.Command("pid"), "ok " + std::to_string(helper.pid()));
    }

    // Kills the helper with SIGKILL and waits until it has gone.
    void KillHelper() {
        helper.WriteLine("die");
        ASSERT_TRUE(helper.Wait());
    }

    ChildProcess helper;
};

long long MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Opens the block, reads its first byte and lets go of it again, as a receiver reads its sender's
// record each frame; -1 when the block cannot be opened.
int ReadFirstByte(const char* name) {
    HANDLE handle = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (handle == nullptr) return -1;
    unsigned char* view = static_cast<unsigned char*>(MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    const int value = view != nullptr ? view[0] : -1;
    if (view != nullptr) UnmapViewOfFile(view);
    CloseHandle(handle);
    return value;
}

TEST_F(KernelCrossProcess, BytesWrittenInOneProcessShowInTheOther) {
    ASSERT_EQ(helper.Command("create_mapping Camera_map 4096"), "ok created 4096");
    ASSERT_EQ(helper.Command("write Camera_map 4090 a1b2c3d4e5f6"), "ok");
    SetLastError(kSentinelError);
    HANDLE handle = CreateMapping("Camera_map", 4096);
    ASSERT_TRUE(SucceededWith(handle, ERROR_ALREADY_EXISTS));
    unsigned char* view = static_cast<unsigned char*>(MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    const unsigned char expected[] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
    EXPECT_EQ(memcmp(view + 4090, expected, sizeof expected), 0);
    view[0] = 0x5a;
    EXPECT_EQ(helper.Command("read Camera_map 0 2"), "ok 5a00");
    UnmapViewOfFile(view);
    CloseHandle(handle);
}

TEST_F(KernelCrossProcess, ABlockMadeSmallerElsewhereIsMappedAtItsCreatorsSize) {
    // Views are whole pages: the creator's 5000 bytes are two.
    ASSERT_EQ(helper.Command("create_mapping Small_map 5000"), "ok created 8192");
    HANDLE handle = CreateMapping("Small_map", 8294400);
    ASSERT_NE(handle, nullptr);
    void* view = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    EXPECT_EQ(ViewSize(view), 8192u);
    UnmapViewOfFile(view);
    CloseHandle(handle);
    EXPECT_EQ(helper.Command("create_mapping hex:536d616c6c 7"), "ok created 4096");  // "Small": a name of its own
}

TEST_F(KernelCrossProcess, AnObjectDiesWithItsLastHolderEvenUnderSigkill) {
    ASSERT_EQ(helper.Command("create_mapping Sender_map 64"), "ok created 4096");
    ASSERT_EQ(helper.Command("write Sender_map 0 ffffffff"), "ok");
    ASSERT_EQ(helper.Command("create_mutex Sender_mutex"), "ok created");
    KillHelper();

    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Sender_map"), ERROR_FILE_NOT_FOUND));
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(OpenMutexA(SYNCHRONIZE, FALSE, "Sender_mutex"), ERROR_FILE_NOT_FOUND));
    SetLastError(kSentinelError);
    HANDLE fresh = CreateMapping("Sender_map", 64);
    EXPECT_TRUE(SucceededWith(fresh, ERROR_SUCCESS));
    void* view = MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0);
    EXPECT_TRUE(AllZero(view, 64));
    UnmapViewOfFile(view);
    CloseHandle(fresh);
    EXPECT_TRUE(velto_testing::ListKernelObjects().empty());
}

// A process of the same user that truncates an object's file cannot be stopped from faulting
// the processes that already map it, but new openers check the length and refuse the object
// instead of mapping bytes that are not there.
TEST_F(KernelCrossProcess, AnObjectFileCutShortIsRefusedToNewOpeners) {
    HANDLE mapping = CreateMapping("Cut_map", 64);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Cut_mutex");
    ASSERT_TRUE(mapping && mutex);
    for (const char* file : {"/mapping.Cut_map", "/mutex.Cut_mutex"})
        ASSERT_EQ(truncate((environment.objectsDir() + file).c_str(), 100), 0) << file;
    EXPECT_EQ(helper.Command("open_mapping Cut_map"), "error 6");
    EXPECT_EQ(helper.Command("create_mapping Cut_map 64"), "error 6");
    EXPECT_EQ(helper.Command("open_mutex Cut_mutex"), "error 6");
    CloseHandle(mapping);
    CloseHandle(mutex);
    EXPECT_EQ(helper.Command("create_mapping Cut_map 64"), "ok created 4096");  // whole pages
}

TEST_F(KernelCrossProcess, AnObjectLivesWhileAnotherProcessStillHoldsIt) {
    HANDLE mine = CreateMapping("Kept_map", 64);
    ASSERT_EQ(helper.Command("open_mapping Kept_map"), "ok opened 4096");
    CloseHandle(mine);
    ASSERT_EQ(helper.Command("write Kept_map 0 07"), "ok");
    HANDLE again = OpenFileMappingA(FILE_MAP_READ, FALSE, "Kept_map");
    ASSERT_NE(again, nullptr);
    unsigned char* view = static_cast<unsigned char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
    EXPECT_EQ(view[0], 7);
    UnmapViewOfFile(view);
    CloseHandle(again);
    ASSERT_EQ(helper.Command("close_mapping Kept_map"), "ok");
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(OpenFileMappingA(FILE_MAP_READ, FALSE, "Kept_map"), ERROR_FILE_NOT_FOUND));
}

// A block opened and closed again and again while another process keeps it, as a receiver reads
// its sender's record each frame: every open sees the bytes written meanwhile, and once the
// block has gone and a new one has its name, the new one's bytes, never the old block's.
TEST_F(KernelCrossProcess, ABlockOpenedAgainIsTheOneItsNameLeadsToNow) {
    ASSERT_EQ(helper.Command("create_mapping Record_map 280"), "ok created 4096");  // whole pages
    for (const char* bytes : {"11", "22", "33"}) {
        ASSERT_EQ(helper.Command(std::string("write Record_map 0 ") + bytes), "ok");
        EXPECT_EQ(ReadFirstByte("Record_map"), std::stoi(bytes, nullptr, 16));
    }
    ASSERT_EQ(helper.Command("close_mapping Record_map"), "ok");
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(OpenFileMappingA(FILE_MAP_READ, FALSE, "Record_map"), ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(helper.Command("create_mapping Record_map 280"), "ok created 4096");  // whole pages
    EXPECT_EQ(ReadFirstByte("Record_map"), 0);
    ASSERT_EQ(helper.Command("write Record_map 0 44"), "ok");
    EXPECT_EQ(ReadFirstByte("Record_map"), 0x44);
    ASSERT_EQ(helper.Command("close_mapping Record_map"), "ok");
    EXPECT_TRUE(velto_testing::ListKernelObjects().empty());
}

// This process keeps a block it merely opened open after letting go of it, for the next frame's
// open; that must keep nothing alive. However the sender goes (closing or killed), whether this
// process holds the block at that moment, and whichever process opens the name next, the block is
// gone for every process once this one has let go, and no file of it is left behind.
TEST_F(KernelCrossProcess, ABlockOpenedEveryFrameDiesWithItsLastOtherHolder) {
    for (bool killed : {false, true}) {
        for (bool heldHere : {false, true}) {
            for (bool openedHereFirst : {false, true}) {
                SCOPED_TRACE(std::string(killed ? "killed" : "closed") + (heldHere ? ", held here" : ", let go here") +
                             (openedHereFirst ? ", opened here first" : ", opened elsewhere first"));
                ChildProcess sender;
                ASSERT_TRUE(sender.StartHelper());
                ASSERT_EQ(sender.Command("create_mapping Frame_map 280"), "ok created 4096");
                for (const char* bytes : {"11", "22"}) {
                    ASSERT_EQ(sender.Command(std::string("write Frame_map 0 ") + bytes), "ok");
                    EXPECT_EQ(ReadFirstByte("Frame_map"), std::stoi(bytes, nullptr, 16));
                }
                EXPECT_EQ(velto_testing::CountKeptMappings(), 1u);
                HANDLE held = heldHere ? OpenFileMappingA(FILE_MAP_READ, FALSE, "Frame_map") : nullptr;
                EXPECT_EQ(held != nullptr, heldHere);
                if (killed) {
                    sender.WriteLine("die");
                    ASSERT_TRUE(sender.Wait());
                } else {
                    ASSERT_EQ(sender.Command("close_mapping Frame_map"), "ok");
                }
                if (held != nullptr) {
                    EXPECT_EQ(velto_testing::ListKernelObjects().size(), 1u);  // this process keeps it alive
                    CloseHandle(held);
                }
                if (!openedHereFirst) {
                    EXPECT_EQ(helper.Command("open_mapping Frame_map"), "error 2");
                }
                SetLastError(kSentinelError);
                EXPECT_TRUE(FailedWith(OpenFileMappingA(FILE_MAP_READ, FALSE, "Frame_map"), ERROR_FILE_NOT_FOUND));
                if (openedHereFirst) {
                    EXPECT_EQ(helper.Command("open_mapping Frame_map"), "error 2");
                }
                EXPECT_TRUE(velto_testing::ListKernelObjects().empty());
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(environment.objectsDir()),
                                        std::filesystem::directory_iterator()),
                          1);  // only the namespace lock file
                EXPECT_EQ(velto_testing::CountKeptMappings(), 0u);
            }
        }
    }
}

TEST_F(KernelCrossProcess, KindsCollideAcrossProcesses) {
    ASSERT_EQ(helper.Command("create_mutex Name"), "ok created");
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(CreateMapping("Name", 64), ERROR_INVALID_HANDLE));
    HANDLE mapping = CreateMapping("Other", 64);
    EXPECT_EQ(helper.Command("create_mutex Other"), "error 6");
    EXPECT_EQ(helper.Command("open_mutex Missing"), "error 2");
    CloseHandle(mapping);
}

TEST_F(KernelCrossProcess, AMutexWhoseHolderDiesIsAbandonedOnceThenWorks) {
    ASSERT_EQ(helper.Command("create_mutex Access_mutex owned"), "ok created");
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "Access_mutex");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_TIMEOUT));
    KillHelper();
    EXPECT_EQ(WaitForSingleObject(mutex, 1000), DWORD(WAIT_ABANDONED));  // and now this thread owns it
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST_F(KernelCrossProcess, AMutexHeldElsewhereTimesOutAfterTheBoundedWait) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Held_mutex");
    ASSERT_EQ(helper.Command("open_mutex Held_mutex"), "ok opened");
    ASSERT_EQ(helper.Command("hold Held_mutex 300"), "ok WAIT_OBJECT_0");
    long long start = MonotonicMs();
    EXPECT_EQ(WaitForSingleObject(mutex, 67), DWORD(WAIT_TIMEOUT));
    long long waited = MonotonicMs() - start;
    EXPECT_GE(waited, 50);
    EXPECT_LT(waited, 2000);
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), DWORD(WAIT_OBJECT_0));  // the hold ends and hands it over
    SetLastError(kSentinelError);
    EXPECT_EQ(helper.Command("unlock Held_mutex"), "error 288");
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(helper.Command("lock Held_mutex 1000"), "ok WAIT_OBJECT_0");
    EXPECT_EQ(helper.Command("lock Held_mutex 0"), "ok WAIT_OBJECT_0");  // recursive there too
    EXPECT_EQ(helper.Command("unlock Held_mutex"), "ok");
    EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(helper.Command("unlock Held_mutex"), "ok");
    EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_OBJECT_0));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// A release hands the mutex to the party that waits for it, as on Windows: an owner that takes it
// straight back in a loop does not starve a waiter, be it another thread or another process.
TEST_F(KernelCrossProcess, AReleasedMutexGoesToItsWaiterNotBackToTheReleaser) {
    const uint32_t kTotalTurns = 300;
    const int kHoldMicroseconds = 2000;  // a frame's work under the lock
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Turns_mutex");
    HANDLE boardMapping = CreateMapping("Turns_board", sizeof(MutexTurnBoard));
    ASSERT_TRUE(mutex && boardMapping);
    auto* board = static_cast<MutexTurnBoard*>(MapViewOfFile(boardMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(helper.Command("open_mutex Turns_mutex"), "ok opened");
    ASSERT_EQ(helper.Command("open_mapping Turns_board"), "ok opened 4096");  // the board rounded up to a page

    for (bool otherIsProcess : {false, true}) {
        SCOPED_TRACE(otherIsProcess ? "the waiter is another process" : "the waiter is another thread");
        memset(static_cast<void*>(board), 0, sizeof *board);
        int otherTurns = -1;
        std::thread otherThread;
        if (otherIsProcess) {
            helper.WriteLine("take_turns Turns_mutex Turns_board 1 " + std::to_string(kTotalTurns) + " " +
                             std::to_string(kHoldMicroseconds));
        } else {
            otherThread =
                std::thread([&] { otherTurns = TakeMutexTurns(mutex, *board, 1, kTotalTurns, kHoldMicroseconds); });
        }
        int ownTurns = TakeMutexTurns(mutex, *board, 0, kTotalTurns, kHoldMicroseconds);
        if (otherIsProcess) {
            std::string answer;
            ASSERT_TRUE(helper.ReadLine(&answer, 30000));
            ASSERT_EQ(answer.compare(0, 3, "ok "), 0) << answer;
            otherTurns = std::stoi(answer.substr(3));
        } else {
            otherThread.join();
        }
        ASSERT_GE(ownTurns, 0);
        ASSERT_GE(otherTurns, 0);
        const int total = ownTurns + otherTurns;
        EXPECT_GE(total, static_cast<int>(kTotalTurns));
        EXPECT_GE(ownTurns * 3, total) << ownTurns << " of " << total;
        EXPECT_GE(otherTurns * 3, total) << otherTurns << " of " << total;
    }
    EXPECT_EQ(helper.Command("close_mapping Turns_board"), "ok");
    UnmapViewOfFile(board);
    CloseHandle(boardMapping);
    CloseHandle(mutex);
}

TEST_F(KernelCrossProcess, ClosingTheLastLocalHandleOfAnOwnedMutexStillAbandonsItWhenTheThreadEnds) {
    ASSERT_EQ(helper.Command("create_mutex Owned_mutex"), "ok created");
    std::thread owner([] {
        HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "Owned_mutex");
        ASSERT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_OBJECT_0));
        CloseHandle(mutex);  // still owned by this thread, which now ends
    });
    owner.join();
    // This thread goes on using robust mutexes, whose list ran through the closed one.
    HANDLE other = CreateMutexA(nullptr, FALSE, "Other_mutex");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WaitForSingleObject(other, 0), DWORD(WAIT_OBJECT_0));
        EXPECT_TRUE(ReleaseMutex(other));
    }
    CloseHandle(other);
    EXPECT_EQ(helper.Command("lock Owned_mutex 1000"), "ok WAIT_ABANDONED");
    EXPECT_EQ(helper.Command("unlock Owned_mutex"), "ok");
}

TEST_F(KernelCrossProcess, AForkedChildClosingInheritedHandlesLeavesTheParentsObjects) {
    HANDLE mapping = CreateMapping("Forked_map", 64);
    ASSERT_NE(mapping, nullptr);
    pid_t child = fork();
    if (child == 0) _exit(CloseHandle(mapping) ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(helper.Command("open_mapping Forked_map"), "ok opened 4096");
    CloseHandle(mapping);
}

TEST_F(KernelCrossProcess, ProcessesCreatingAndClosingOneNameAtOnceNeverFailOrLeaveItBehind) {
    const int kRounds = 200;
    ChildProcess others[2];
    ChildProcess* all[] = {&helper, &others[0], &others[1]};
    for (ChildProcess& other : others) ASSERT_TRUE(other.StartHelper());
    // Every helper gets all its commands at once, so the three run truly side by side.
    for (ChildProcess* process : all) {
        for (int round = 0; round < kRounds; ++round) {
            process->WriteLine("create_mapping Busy_map 64");
            process->WriteLine(round % 2 ? "create_mutex Busy_mutex" : "open_mutex Busy_mutex");
            process->WriteLine("close_mutex Busy_mutex");
            process->WriteLine("close_mapping Busy_map");
        }
    }
    for (ChildProcess* process : all) {
        for (int round = 0; round < kRounds; ++round) {
            std::string mapping, mutex, closedMutex, closedMapping;
            ASSERT_TRUE(process->ReadLine(&mapping) && process->ReadLine(&mutex) && process->ReadLine(&closedMutex) &&
                        process->ReadLine(&closedMapping));
            ASSERT_TRUE(mapping == "ok created 4096" || mapping == "ok existed 4096") << mapping;
            if (round % 2) {
                ASSERT_TRUE(mutex == "ok created" || mutex == "ok existed") << mutex;
                ASSERT_EQ(closedMutex, "ok");
            } else {
                // An open may find no mutex; then there is none to close.
                ASSERT_TRUE(mutex == "ok opened" || mutex == "error 2") << mutex;
                ASSERT_EQ(closedMutex, mutex == "ok opened" ? "ok" : "error not held");
            }
            ASSERT_EQ(closedMapping, "ok");
        }
    }
    EXPECT_TRUE(velto_testing::ListKernelObjects().empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(environment.objectsDir()),
                            std::filesystem::directory_iterator()),
              1);  // only the namespace lock file
}

TEST_F(KernelCrossProcess, HelperAnswersBadCommandsAndEndsWithItsInput) {
    EXPECT_EQ(helper.Command("no_such_command"), "error unknown command no_such_command");
    EXPECT_EQ(helper.Command("read Unknown 0 1"), "error not held");
    EXPECT_EQ(helper.Command("create_mapping OnlyName"), "error usage: create_mapping <name> <size>");
    EXPECT_EQ(helper.Command("create_mapping Zero 0"), "error 87");
    ASSERT_EQ(helper.Command("create_mapping Edge 16"), "ok created 4096");
    EXPECT_EQ(helper.Command("read Edge 4090 7"), "error outside the view");
    helper.CloseInput();
    int status = -1;
    ASSERT_TRUE(helper.Wait(5000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string line;
    EXPECT_FALSE(helper.ReadLine(&line, 100));
}

TEST(ChildProcessSupport, ReadsTimeOutAndTheDestructorEndsTheChild) {
    pid_t pid;
    {
        ChildProcess child;
        ASSERT_TRUE(child.Start("/bin/cat"));
        pid = child.pid();
        std::string line;
        long long start = MonotonicMs();
        EXPECT_FALSE(child.ReadLine(&line, 50));  // nothing written yet
        EXPECT_GE(MonotonicMs() - start, 40);
        EXPECT_EQ(child.Command("echo me"), "echo me");
        EXPECT_FALSE(child.Start("/bin/cat"));  // one child per object
    }
    EXPECT_EQ(kill(pid, 0), -1);  // killed and reaped
    ChildProcess missing;
    EXPECT_FALSE(missing.Start("/nonexistent/program"));
}

}  // namespace

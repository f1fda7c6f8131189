// The registry as separate processes meet in it: registering, clashing, dying, releasing, and
// many processes at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cpp/registry/registry_fixture.h"
#include "support/child_process.h"

namespace {

using Names = std::vector<std::string>;

// Hex keeps a name one word on the helper's command line, whatever bytes it holds. The loop
// variable must be unsigned: as a negative char, 0xC3 would print as ffffffc3 and be cut to "ff"
// by the three-byte buffer. The bytes C3 A9 give "c3a9".
std::string Hex(const std::string& bytes) {
    std::string text;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        text += digits;
    }
    return text;
}

// Inverse of Hex, two digits per byte: "43616d" gives "Cam". An odd last digit is dropped, an
// empty string gives an empty name, and a pair that does not start with a hex digit makes
// std::stoi throw.
std::string Unhex(const std::string& digits) {
    std::string bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// One helper process holding its own registry object.
class RegistryProcess {
public:
    // A constructor cannot use gtest's fatal assertions, which return from the function, so the
    // result is kept for the test to assert through started().
    RegistryProcess() { started_ = child_.StartHelper(); }
    bool started() const { return started_; }

    std::string Command(const std::string& line, int timeoutMs = 5000) { return child_.Command(line, timeoutMs); }
    std::string Publish(const std::string& name, DWORD width = 64, DWORD height = 32, DWORD handle = 0x80000010u,
                        DWORD format = 87) {
        // Numbers travel in decimal, so the default handle 0x80000010 is sent as 2147483664.
        return Command("registry_publish hex:" + Hex(name) + " " + std::to_string(width) + " " +
                       std::to_string(height) + " " + std::to_string(handle) + " " + std::to_string(format));
    }
    std::string Unlist(const std::string& name) { return Command("registry_unlist hex:" + Hex(name)); }
    std::string Active() {
        const std::string answer = Command("registry_active");
        // An answer that is not "ok ..." is returned as it came, so a failed comparison shows the
        // helper's own error text.
        return answer.compare(0, 3, "ok ") == 0 ? Unhex(answer.substr(3)) : answer;
    }
    Names Listed() {
        const std::vector<std::string> words = Words(Command("registry_names"));
        Names names;
        // Word 0 is the status, so a bare "ok" yields an empty list.
        for (size_t i = 1; i < words.size(); ++i) names.push_back(Unhex(words[i]));
        return names;
    }
    // SIGKILL, reaped: the process's handles are gone when this returns.
    void Die() {
        child_.Kill();
        child_.Wait();
    }
    ChildProcess& child() { return child_; }

private:
    ChildProcess child_;
    bool started_ = false;
};

// The helper's answer line, past the registry's own diagnostics (a full list says so).
bool ReadAnswer(ChildProcess& child, std::string* answer) {
    // The deadline ends the loop for a helper that prints nothing but diagnostics. It is checked
    // only between lines, so one last ReadLine can run past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!child.ReadLine(answer, 30000)) return false;
        if (answer->compare(0, 2, "ok") == 0 || answer->compare(0, 5, "error") == 0) return true;
    }
    return false;
}

// Gives these tests a suite of their own; the inherited names object is this process's side of the
// registry, set against the helpers'.
class CrossProcessTest : public RegistryTest {};

TEST_F(CrossProcessTest, ANameRegisteredInOneProcessIsListedAndReadableInAnother) {
    RegistryProcess sender;
    ASSERT_TRUE(sender.started());
    ASSERT_EQ(sender.Publish("Cam", 640, 480, 0x80000010u, 87), "ok");

    EXPECT_TRUE(names.IsNameListed("Cam"));
    DWORD width = 0, height = 0, format = 0;
    HANDLE handle = nullptr;
    ASSERT_TRUE(names.QuerySenderInfo("Cam", width, height, handle, format));
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);
    EXPECT_EQ(format, 87u);
    // The 32-bit handle comes back sign-extended to pointer width: 0x80000010 is 2147483664
    // unsigned, and less 2^32 that is -2147483632.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handle), static_cast<uintptr_t>(INT64_C(-2147483632)));
    EXPECT_EQ(ActiveName(names), "Cam");

    ASSERT_TRUE(names.PublishSender("\xC3\xA9t\xC3\xA9", 8, 8, nullptr, 21));
    // Names are ordered by unsigned bytes, so the one starting with 0xC3 follows "Cam".
    EXPECT_EQ(sender.Listed(), (Names{"Cam", "\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(sender.Command("registry_query hex:" + Hex("\xC3\xA9t\xC3\xA9")), "ok 8 8 0000000000000000 21");
    EXPECT_EQ(sender.Active(), "\xC3\xA9t\xC3\xA9");
}

TEST_F(CrossProcessTest, ALiveNameStaysWithItsSenderAndADeadOneIsCleanedUp) {
    RegistryProcess first, second;
    ASSERT_TRUE(first.started() && second.started());
    ASSERT_EQ(first.Publish("Cam", 111), "ok");
    ASSERT_EQ(first.Publish("Old"), "ok");
    EXPECT_EQ(second.Publish("Cam", 222), "error refused");
    EXPECT_EQ(RawSlots(10), (Names{"Cam", "Old"}));
    SenderInfo record;
    ASSERT_TRUE(names.FetchSenderInfo("Cam", record));
    // The refused publish must leave the first sender's record alone: still 111, not 222.
    EXPECT_EQ(record.width, 111u);

    first.Die();
    EXPECT_FALSE(RawBlock::Open("Cam").valid());
    EXPECT_FALSE(names.FetchSenderInfo("Cam", record));
    EXPECT_EQ(RawSlots(10), (Names{"Cam", "Old"}));  // a dead sender's names stay until a clean-up

    ASSERT_EQ(second.Publish("Cam", 222), "ok");
    // Publishing "Cam" again also swept out "Old", which belonged to the same dead process.
    EXPECT_EQ(RawSlots(10), Names{"Cam"});
    ASSERT_TRUE(names.FetchSenderInfo("Cam", record));
    EXPECT_EQ(record.width, 222u);

    // The purge before a new sender: every dead name goes, live ones stay.
    RegistryProcess third;
    ASSERT_TRUE(third.started());
    ASSERT_EQ(third.Publish("x"), "ok");
    ASSERT_EQ(third.Publish("y"), "ok");
    third.Die();
    SenderNameSet listed;
    // The set comes back holding the names that survived the purge.
    EXPECT_TRUE(names.UnlistDeadNames(listed));
    EXPECT_EQ(listed, SenderNameSet{"Cam"});
    EXPECT_EQ(RawSlots(10), Names{"Cam"});
    EXPECT_EQ(ActiveName(names), "Cam");  // the dead active sender was replaced
}

TEST_F(CrossProcessTest, TheActiveSenderMovesWhenSendersOfOtherProcessesLeave) {
    RegistryProcess a, b, c;
    ASSERT_TRUE(a.started() && b.started() && c.started());
    ASSERT_EQ(a.Publish("a"), "ok");
    ASSERT_EQ(b.Publish("b"), "ok");
    ASSERT_EQ(c.Publish("c"), "ok");
    EXPECT_EQ(a.Active(), "c");

    ASSERT_EQ(b.Unlist("b"), "ok");
    // "b" was not the active sender, so its leaving moves nothing; "c" leaving next hands the role
    // to "a".
    EXPECT_EQ(a.Active(), "c");
    ASSERT_EQ(c.Unlist("c"), "ok");
    EXPECT_EQ(b.Active(), "a");
    EXPECT_EQ(c.Unlist("c"), "error refused");
    ASSERT_EQ(a.Unlist("a"), "ok");
    EXPECT_EQ(c.Listed(), Names{});
    // The active name outlasts the list: with no sender left, "a" is still reported.
    EXPECT_EQ(c.Active(), "a");
}

// A helper process takes the list's mutex and is killed holding it.
void AbandonTheListsLock() {
    RegistryProcess holder;
    ASSERT_TRUE(holder.started());
    // "existed" proves that the helper opened the list's own mutex and did not create a fresh one,
    // which is why both callers list a name first.
    ASSERT_EQ(holder.Command("create_mutex VeltoSenderNames_mutex"), "ok existed");
    ASSERT_EQ(holder.Command("lock VeltoSenderNames_mutex 1000"), "ok WAIT_OBJECT_0");
    holder.Die();
}

TEST_F(CrossProcessTest, AListLockLeftByADeadProcessFailsOneOperationOnly) {
    ASSERT_TRUE(names.ListSenderName("Cam"));
    ASSERT_NO_FATAL_FAILURE(AbandonTheListsLock());

    EXPECT_FALSE(names.ListSenderName("Next"));  // abandoned: the list may be half written
    // A count left above zero here would mean that the failed call still held the list, shutting
    // out the other processes.
    EXPECT_EQ(names.senderNamesBlock.LockCount(), 0);
    // Abandonment is reported to one wait only, so the second attempt finds an ordinary mutex.
    EXPECT_TRUE(names.ListSenderName("Next"));
    EXPECT_EQ(RawSlots(10), (Names{"Cam", "Next"}));
}

// A publish is no such single operation: a sender starting (or resizing) just after another one
// died holding the list is published all the same.
TEST_F(CrossProcessTest, APublishRightAfterTheListsHolderDiedSucceeds) {
    ASSERT_TRUE(names.ListSenderName("Cam"));
    ASSERT_NO_FATAL_FAILURE(AbandonTheListsLock());

    EXPECT_TRUE(Publish("Next"));
    EXPECT_EQ(names.senderNamesBlock.LockCount(), 0);
    EXPECT_EQ(RawSlots(10), (Names{"Cam", "Next"}));
}

TEST_F(CrossProcessTest, ManyProcessesRegisteringAtOnceLeaveExactlyTheLiveNames) {
    // The five shared names and three per process make 5 + 8 * 3 = 29 candidates for 20 places, so
    // senders meet a full list as well as clashes.
    const int kProcesses = 8;
    std::string pool;
    for (const char* shared : {"clash0", "clash1", "clash2", "clash3", "\xC3\xA9t\xC3\xA9"})
        pool += " hex:" + Hex(shared);
    std::vector<std::unique_ptr<RegistryProcess>> processes;
    for (int i = 0; i < kProcesses; ++i) {
        processes.emplace_back(new RegistryProcess());
        ASSERT_TRUE(processes.back()->started());
        ASSERT_EQ(processes.back()->Command("registry_max_senders 20"), "ok 20");
    }
    for (int i = 0; i < kProcesses; ++i) {
        std::string own;
        for (int k = 0; k < 3; ++k) own += " p" + std::to_string(i) + "_" + std::to_string(k);
        // WriteLine does not wait for the answer, so all the processes run at the same time;
        // Command would run them one after another.
        ASSERT_TRUE(
            processes[i]->child().WriteLine("registry_stress 3000 " + std::to_string(1234 + i) + " 3" + pool + own));
    }

    // A multiset keeps duplicates: a name that two processes both believe they hold appears twice
    // and fails the comparison with the slots, where a set would hide it.
    std::multiset<std::string> held;
    unsigned long refusals = 0;
    for (int i = 0; i < kProcesses; ++i) {
        std::string answer;
        ASSERT_TRUE(ReadAnswer(processes[i]->child(), &answer)) << "process " << i;
        // The answer reads: status, torn records, registrations, refusals, then in hex the names
        // that the process still holds.
        const std::vector<std::string> words = Words(answer);
        ASSERT_GE(words.size(), 4u) << answer;
        EXPECT_EQ(words[0], "ok");
        EXPECT_EQ(words[1], "0") << "torn records read by process " << i;
        EXPECT_GT(std::stoul(words[2]), 0ul) << "registrations of process " << i;  // how many depends on the load
        refusals += std::stoul(words[3]);
        for (size_t w = 4; w < words.size(); ++w) held.insert(Unhex(words[w]));
    }
    EXPECT_GT(refusals, 0ul) << "the shared names clashed";

    // The limit is set per registry object, so this one has to be raised to match the helpers'.
    names.SetMaxSenders(20);
    const Names slots = RawSlots(20);
    for (size_t i = 1; i < slots.size(); ++i)
        EXPECT_LT(slots[i - 1], slots[i]) << "sorted and unique";  // std::string orders unsigned bytes
    EXPECT_EQ(slots, Names(held.begin(), held.end())) << "exactly the names whose senders are alive";
    for (const std::string& name : slots) {
        SenderInfo record;
        // The helpers must still be running here, since a record goes away with its sender's
        // process; the processes vector keeps them until the test ends.
        EXPECT_TRUE(names.FetchSenderInfo(name.c_str(), record)) << name;
    }
}

}  // namespace

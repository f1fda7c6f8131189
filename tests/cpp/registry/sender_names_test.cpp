// The sender name list: its byte format, its order, its limits and its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpp/registry/mutex_holder.h"
#include "cpp/registry/registry_fixture.h"

namespace {

using Names = std::vector<std::string>;

class SenderNamesTest : public RegistryTest {};

TEST_F(SenderNamesTest, AFreshListIsEmptyAndAnEmptyNameTouchesNoBlock) {
    EXPECT_FALSE(names.IsNameListed(""));
    EXPECT_FALSE(names.IsNameListed(nullptr));
    EXPECT_FALSE(RawBlock::Open("VeltoSenderNames").valid());

    EXPECT_EQ(Listed(names), Names{});
    EXPECT_FALSE(names.IsNameListed("Cam"));
    RawBlock block = RawBlock::Open("VeltoSenderNames");
    ASSERT_TRUE(block.valid());
    EXPECT_GE(block.ViewSize(), 10u * 256u);
    EXPECT_TRUE(MutexExists("VeltoSenderNames_mutex"));
}

TEST_F(SenderNamesTest, SlotsHoldTheNamesInUnsignedByteOrderWithAnEndMarker) {
    for (const char* name : {"b", "\xC3\xA9t\xC3\xA9", "a", "B", "ab"}) ASSERT_TRUE(Publish(name)) << name;
    const Names sorted = {"B", "a", "ab", "b", "\xC3\xA9t\xC3\xA9"};
    EXPECT_EQ(RawSlots(10), sorted);
    EXPECT_EQ(Listed(names), sorted);
    EXPECT_TRUE(names.IsNameListed("\xC3\xA9t\xC3\xA9"));

    RawBlock block = RawBlock::Open("VeltoSenderNames");
    EXPECT_EQ(block.bytes()[5 * 256], 0);
}

TEST_F(SenderNamesTest, ForeignSlotsAreReadUpToTheEndMarkerAndNeverPastASlot) {
    RawBlock block = RawBlock::Create("VeltoSenderNames", 10 * 256);
    ASSERT_TRUE(block.valid());
    std::memset(block.bytes(), 'x', 256);  // no zero byte in the whole slot
    block.WriteText(256, "zeta");
    block.WriteText(512, "alpha");      // unsorted: readers do not depend on the order
    block.WriteText(4 * 256, "ghost");  // after the end marker of slot 3

    EXPECT_EQ(Listed(names), (Names{"alpha", std::string(255, 'x'), "zeta"}));
    EXPECT_FALSE(names.IsNameListed("ghost"));
}

TEST_F(SenderNamesTest, WritingBackLeavesTheRestOfEachSlotAsItWas) {
    RawBlock block = RawBlock::Create("VeltoSenderNames", 10 * 256);
    block.WriteText(0, "zzzzzzzz");  // a dead sender's name, kept because there is room
    ASSERT_TRUE(names.ListSenderName("a"));
    EXPECT_EQ(RawSlots(10), (Names{"a", "zzzzzzzz"}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.bytes()) + 2), "zzzzzz");
    EXPECT_EQ(block.bytes()[2 * 256], 0);
}

TEST_F(SenderNamesTest, BadNamesAreRefusedWithoutWritingAnything) {
    const std::string longest(255, 'n');
    const std::string tooLong(256, 'n');
    ASSERT_TRUE(Publish("m"));
    for (const std::string& name :
         {std::string(), tooLong, std::string("VeltoSenderNames"), std::string("ActiveSenderName")}) {
        SCOPED_TRACE(name.substr(0, 20));
        EXPECT_FALSE(names.ListSenderName(name.c_str()));
        EXPECT_FALSE(Publish(name.c_str()));
        EXPECT_FALSE(names.CreateInfoBlock(name.c_str(), 8, 8, nullptr, 87));
        EXPECT_FALSE(names.IsNameListed(name.c_str()));
    }
    EXPECT_FALSE(names.ListSenderName(nullptr));
    EXPECT_EQ(RawSlots(10), Names{"m"});

    // 255 bytes fill a slot exactly; the slot after it keeps its end marker.
    ASSERT_TRUE(names.ListSenderName(longest.c_str()));
    EXPECT_EQ(RawSlots(10), (Names{"m", longest}));
    EXPECT_EQ(RawBlock::Open("VeltoSenderNames").bytes()[2 * 256], 0);
}

TEST_F(SenderNamesTest, ALiveNameIsListedOnceAndADeadOneIsTakenOver) {
    auto other = OtherSender("Cam");
    EXPECT_FALSE(names.ListSenderName("Cam"));
    EXPECT_FALSE(Publish("Cam"));
    EXPECT_EQ(RawSlots(10), Names{"Cam"});

    ASSERT_TRUE(Publish("Own"));
    EXPECT_FALSE(names.ListSenderName("Own"));  // this process's own sender is live as well

    auto dead = OtherSender("Dead");
    dead.reset();
    other.reset();
    EXPECT_TRUE(names.ListSenderName("Cam"));  // the clean-up also takes every other dead name
    EXPECT_EQ(RawSlots(10), (Names{"Cam", "Own"}));
}

TEST_F(SenderNamesTest, AFullListRefusesANewNameAndKeepsEveryLiveOne) {
    names.SetMaxSenders(3);
    ASSERT_TRUE(Publish("b"));
    ASSERT_TRUE(Publish("c"));
    auto leaving = OtherSender("d");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(names.ListSenderName("a"));
    EXPECT_FALSE(Publish("e"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "veltoSenderNames::ListSenderName - the list of 3 senders is full, a is not listed\n"
              "veltoSenderNames::ListSenderName - the list of 3 senders is full, e is not listed\n");
    EXPECT_EQ(RawSlots(3), (Names{"b", "c", "d"}));
    EXPECT_FALSE(RawBlock::Open("e").valid());  // a refused sender keeps no description either
    EXPECT_EQ(ActiveName(names), "d");

    leaving.reset();  // a dead sender makes room
    EXPECT_TRUE(names.ListSenderName("a"));
    EXPECT_EQ(RawSlots(3), (Names{"a", "b", "c"}));
    EXPECT_EQ(ActiveName(names), "a");
}

// Views are whole pages: a list made for 5 slots by another process still has the page's 16,
// so this process's 10 fit within it, and the other process's 5 are the first of them.
TEST_F(SenderNamesTest, AListMadeSmallerThanAPageElsewhereStillHoldsTheConfiguredSlots) {
    RawBlock foreign = RawBlock::Create("VeltoSenderNames", 5 * 256);
    ASSERT_TRUE(foreign.valid());
    ASSERT_EQ(foreign.ViewSize(), 4096u);
    Names expected;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "s" + std::to_string(i);
        ASSERT_TRUE(Publish(name.c_str())) << name;
        expected.push_back(name);
    }
    EXPECT_EQ(names.UsableSlots(), 10);
    EXPECT_EQ(RawSlots(10), expected);
    EXPECT_EQ(foreign.Text(10 * 256), "");  // nothing written past this process's slots
}

TEST_F(SenderNamesTest, ABlockMadeSmallerElsewhereIsUsedOnlyWithinItsSize) {
    RawBlock foreign = RawBlock::Create("VeltoSenderNames", 16 * 256);  // a process with MaxSenders 16
    ASSERT_TRUE(foreign.valid());
    names.SetMaxSenders(40);
    Names expected;
    for (int i = 0; i < 16; ++i) {
        const std::string name = "s" + std::to_string(100 + i);
        ASSERT_TRUE(Publish(name.c_str())) << name;
        expected.push_back(name);
    }
    EXPECT_EQ(names.senderNamesBlock.ViewSize(), foreign.ViewSize());
    EXPECT_EQ(names.UsableSlots(), static_cast<int>(foreign.ViewSize() / 256));
    if (foreign.ViewSize() != 16 * 256) GTEST_SKIP() << "views are rounded up on this platform";

    testing::internal::CaptureStdout();
    EXPECT_FALSE(Publish("s999"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(RawSlots(16), expected);
    EXPECT_EQ(Listed(names), expected);
}

TEST_F(SenderNamesTest, UnsupportedSlotCountsFallBackToTenWithOneLine) {
    struct Case {
        long long configured;
        int used;
        const char* line;
    };
    const Case cases[] = {
        {1, 1, ""},
        {16777215, 16777215, ""},
        {0, 10, "veltoSenderNames - MaxSenders 0 is out of range, using 10\n"},
        {-5, 10, "veltoSenderNames - MaxSenders -5 is out of range, using 10\n"},
        {16777216, 10, "veltoSenderNames - MaxSenders 16777216 is out of range, using 10\n"},
        {4294967295LL, 10, "veltoSenderNames - MaxSenders 4294967295 is out of range, using 10\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        veltoSenderNames configured;
        testing::internal::CaptureStdout();
        configured.SetMaxSenders(c.configured);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(configured.MaxSenders, c.used);
    }
}

TEST_F(SenderNamesTest, AnUnreachableListFailsEveryOperation) {
    {
        // A mutex holding the list's name keeps the block from being created.
        HANDLE squatter = CreateMutexA(nullptr, FALSE, "VeltoSenderNames");
        ASSERT_NE(squatter, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(names.ListSenderName("Cam"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "veltoSenderNames::CreateSenderSet()\n    VELTO_CREATE_FAILED\n");
        SenderNameSet set;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(names.ReadNameList(set));
        EXPECT_FALSE(names.UnlistSenderName("Cam"));
        testing::internal::GetCapturedStdout();
        CloseHandle(squatter);
    }
    ASSERT_TRUE(names.ListSenderName("Cam"));

    // A lock held elsewhere for longer than the wait: false, and the list is unchanged.
    MutexHolder holder("VeltoSenderNames_mutex");
    ASSERT_TRUE(holder.held());
    SenderNameSet set;
    EXPECT_FALSE(names.ReadNameList(set));
    EXPECT_FALSE(names.ListSenderName("Other"));
    EXPECT_FALSE(names.UnlistSenderName("Cam"));
    EXPECT_FALSE(names.IsNameListed("Cam"));
    EXPECT_EQ(RawSlots(10), Names{"Cam"});
}

TEST_F(SenderNamesTest, ReleasingANameClosesTheOwnDescriptionEvenWhenUnlisted) {
    ASSERT_TRUE(names.CreateInfoBlock("Solo", 8, 8, nullptr, 87));
    ASSERT_TRUE(RawBlock::Open("Solo").valid());
    EXPECT_FALSE(names.UnlistSenderName("Solo"));
    EXPECT_FALSE(RawBlock::Open("Solo").valid());

    ASSERT_TRUE(Publish("Cam"));
    EXPECT_TRUE(names.UnlistSenderName("Cam"));
    EXPECT_FALSE(RawBlock::Open("Cam").valid());
    EXPECT_EQ(RawSlots(10), Names{});
}

TEST_F(SenderNamesTest, TheActiveSenderMovesAsSendersAreReleased) {
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(Publish(name));
    EXPECT_EQ(ActiveName(names), "c");  // the last one registered

    ASSERT_TRUE(names.UnlistSenderName("b"));  // not active, two remain: unchanged
    EXPECT_EQ(ActiveName(names), "c");
    ASSERT_TRUE(names.UnlistSenderName("c"));  // the active one: the first remaining
    EXPECT_EQ(ActiveName(names), "a");

    ASSERT_TRUE(Publish("d"));
    ASSERT_TRUE(names.WriteActiveName("elsewhere"));
    ASSERT_TRUE(names.UnlistSenderName("d"));  // one name left: it becomes active
    EXPECT_EQ(ActiveName(names), "a");

    ASSERT_TRUE(names.UnlistSenderName("a"));  // the last one: the list empties, the name stays
    EXPECT_EQ(RawSlots(10), Names{});
    EXPECT_EQ(ActiveName(names), "a");
}

TEST_F(SenderNamesTest, PruningRemovesOnlyTheNamesNoProcessHolds) {
    ASSERT_TRUE(Publish("own"));
    auto live = OtherSender("live");
    OtherSender("dead1");
    OtherSender("dead2");
    names.PruneNameList();
    EXPECT_EQ(RawSlots(10), (Names{"live", "own"}));
}

}  // namespace

// The controller's free-name rule and its purge of dead senders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controller/sender_naming.h"
#include "controller/velto.h"
#include "cpp/registry/mutex_holder.h"
#include "cpp/registry/registry_fixture.h"

namespace {

using Names = std::vector<std::string>;

class SenderNamingTest : public RegistryTest {
protected:
    std::string Choose(const char* name) {
        char candidate[256];
        std::memset(candidate, '?', sizeof(candidate));
        if (ChooseFreeSenderName(names, name, candidate)) return candidate;
        return candidate[0] == '\0' ? "<refused>" : "<refused, candidate left dirty>";
    }
};

TEST_F(SenderNamingTest, ATakenNameGetsTheFirstFreeNumberedSuffix) {
    EXPECT_EQ(Choose("Cam"), "Cam");
    ASSERT_TRUE(Publish("Cam"));
    EXPECT_EQ(Choose("Cam"), "Cam_1");
    ASSERT_TRUE(Publish("Cam_1"));
    ASSERT_TRUE(Publish("Cam_3"));
    EXPECT_EQ(Choose("Cam"), "Cam_2");
    ASSERT_TRUE(Publish("Cam_2"));
    EXPECT_EQ(Choose("Cam"), "Cam_4");
    EXPECT_EQ(Choose("Cam_1"), "Cam_1_1");  // the suffix goes onto the name given
}

TEST_F(SenderNamingTest, ANameThatCannotHaveItsAccessMutexIsRefused) {
    EXPECT_EQ(VELTO_LONGEST_SENDER_NAME, 242u);  // "<name>_VeltoAccessMutex" stays under 260 bytes
    const std::string fits(240, 'f');            // 240 + "_1" is 242 bytes
    const std::string full(241, 'g');
    ASSERT_TRUE(names.ListSenderName(fits.c_str()));
    ASSERT_TRUE(names.ListSenderName(full.c_str()));
    EXPECT_EQ(Choose(fits.c_str()), fits + "_1");
    EXPECT_EQ(Choose(full.c_str()), "<refused>");
    EXPECT_EQ(Choose(std::string(242, 'h').c_str()), std::string(242, 'h'));  // free: no suffix needed
    EXPECT_EQ(Choose(std::string(243, 'h').c_str()), "<refused>");
    EXPECT_EQ(Choose(std::string(256, 'h').c_str()), "<refused>");
    EXPECT_EQ(Choose(""), "<refused>");
    EXPECT_EQ(Choose(nullptr), "<refused>");
}

TEST_F(SenderNamingTest, PurgingRemovesEveryDeadNameAndMovesTheActiveSender) {
    Velto velto;
    veltoSenderNames& own = velto.interop.senderNames;
    ASSERT_TRUE(own.PublishSender("mine", 8, 8, nullptr, 87));
    auto live = OtherSender("live");
    OtherSender("dead1");
    OtherSender("dead2");  // the active sender, and dead
    ASSERT_EQ(ActiveName(own), "dead2");

    {
        // A live sender busy with its record past the lock bound is still alive.
        MutexHolder busy("live_mutex");
        ASSERT_TRUE(busy.held());
        SenderNameSet listed;
        EXPECT_TRUE(velto.PurgeDeadSenders(listed));
        EXPECT_EQ(listed, (SenderNameSet{"live", "mine"}));  // what the new sender chooses its name from
    }
    EXPECT_EQ(RawSlots(10), (Names{"live", "mine"}));
    EXPECT_EQ(ActiveName(own), "live");
    own.UnlistSenderName("mine");
}

}  // namespace

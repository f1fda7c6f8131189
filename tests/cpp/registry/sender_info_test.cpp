// Sender description records and the active sender: byte formats, ownership and bad blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cpp/registry/registry_fixture.h"
#include "registry/sender_objects.h"
#include "platform/testing.h"

namespace {

// Builds the value byte by byte, lowest byte first, so the result does not depend on the host's
// own byte order: 34 12 00 80 reads as 0x80001234. Each byte is widened to uint32_t before the
// shift, because a byte promoted to int and shifted by 24 would reach the sign bit.
uint32_t ReadLe32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The inverse of ReadLe32: byte i takes bits 8*i and up, so 0x4321 is stored as 21 43 00 00.
void WriteLe32(unsigned char* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Checks the half-open range from..to, so (16, 280) covers bytes 16 to 279; an empty range counts
// as zero.
bool ZeroFrom(const unsigned char* bytes, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// A record with 0x5A in every byte, so a field that a fetch fails to fill shows up as 0x5A5A5A5A
// instead of passing for a plausible zero.
SenderInfo Sentinel() {
    SenderInfo record;
    std::memset(&record, 0x5A, sizeof(record));
    return record;
}

class SenderInfoTest : public RegistryTest {};

TEST_F(SenderInfoTest, TheRecordIsLittleEndianAtItsOffsetsAndTheHandleIsSignExtended) {
    // Bit 31 is set on purpose: only such a handle tells sign extension from zero extension. The
    // block keeps the low 32 bits, 0x80001234, and a 64-bit reader must get 0xFFFFFFFF80001234
    // back.
    const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(INT32_C(-2147478988)));  // 0x80001234
    ASSERT_TRUE(names.PublishSender("Cam", 1920, 1080, handle, 87));

    RawBlock block = RawBlock::Open("Cam");
    ASSERT_TRUE(block.valid());
    ASSERT_GE(block.ViewSize(), 280u);
    const unsigned char* bytes = block.bytes();
    EXPECT_EQ(ReadLe32(bytes + 0), 0x80001234u);
    EXPECT_EQ(ReadLe32(bytes + 4), 1920u);
    EXPECT_EQ(ReadLe32(bytes + 8), 1080u);
    EXPECT_EQ(ReadLe32(bytes + 12), 87u);
    EXPECT_TRUE(ZeroFrom(bytes, 16, 280));

    DWORD width = 0, height = 0, format = 0;
    HANDLE read = nullptr;
    ASSERT_TRUE(names.QuerySenderInfo("Cam", width, height, read, format));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(read), static_cast<uintptr_t>(INT64_C(-2147478988)));
    EXPECT_EQ(width, 1920u);
    EXPECT_EQ(height, 1080u);
    EXPECT_EQ(format, 87u);

    // A record written by a foreign process, host path included.
    WriteLe32(block.bytes() + 0, 0x00004321u);
    // Offset 8 is left alone, so the height read below must still be the published 1080 while the
    // fields around it change.
    WriteLe32(block.bytes() + 4, 640);
    WriteLe32(block.bytes() + 12, 21);
    block.WriteText(20, "/opt/paint/paint");
    SenderInfo record = Sentinel();
    ASSERT_TRUE(names.FetchSenderInfo("Cam", record));
    EXPECT_EQ(record.shareHandle, 0x4321u);
    // With bit 31 clear, widening adds only zeros, the counterpart of the negative handle above.
    EXPECT_EQ(WidenShareHandle(record.shareHandle), reinterpret_cast<HANDLE>(0x4321));
    EXPECT_EQ(record.width, 640u);
    EXPECT_EQ(record.height, 1080u);
    EXPECT_EQ(record.format, 21u);
    EXPECT_STREQ(record.hostPath, "/opt/paint/paint");
    EXPECT_EQ(record.reserved1, 0u);

    // Storing writes the whole record back, and the raw view opened earlier sees the new path at
    // offset 20 because both map the same block.
    std::strcpy(record.hostPath, "/usr/bin/other");
    ASSERT_TRUE(names.StoreSenderInfo("Cam", record));
    EXPECT_EQ(block.Text(20), "/usr/bin/other");
}

// The test's own mapping stays open throughout, so both calls meet the existing block, and its
// 0xEE bytes reveal anything that was not cleared.
TEST_F(SenderInfoTest, CreatingTwiceUpdatesOneBlockAndClearsEverythingButTheFourFields) {
    RawBlock foreign = RawBlock::Create("Cam", 280);  // left by someone else, full of bytes
    std::memset(foreign.bytes(), 0xEE, 280);
    ASSERT_TRUE(names.CreateInfoBlock("Cam", 10, 20, nullptr, 87));
    // Counted after the first creation: the second call must reuse the handles already held, so
    // the count may not grow.
    const size_t handles = velto_testing::CountKernelHandles();
    ASSERT_TRUE(names.CreateInfoBlock("Cam", 30, 40, reinterpret_cast<HANDLE>(7), 22));
    EXPECT_EQ(velto_testing::CountKernelHandles(), handles);
    EXPECT_EQ(names.senderInfoBlocks->size(), 1u);
    EXPECT_EQ(ReadLe32(foreign.bytes() + 0), 7u);
    EXPECT_EQ(ReadLe32(foreign.bytes() + 4), 30u);
    EXPECT_EQ(ReadLe32(foreign.bytes() + 8), 40u);
    EXPECT_EQ(ReadLe32(foreign.bytes() + 12), 22u);
    EXPECT_TRUE(ZeroFrom(foreign.bytes(), 16, 280));
}

TEST_F(SenderInfoTest, OnlyOwnRecordsAreUpdatedAndMissingOnesAreNotRead) {
    auto other = OtherSender("Other", 33);
    // The block exists, but it was created through the other object and this one has no entry for
    // it, so the update is refused. Width 33 below shows that the attempted 1 was not written.
    EXPECT_FALSE(names.UpdateInfoBlock("Other", 1, 1, nullptr, 87));
    SenderInfo record = Sentinel();
    ASSERT_TRUE(names.FetchSenderInfo("Other", record));
    EXPECT_EQ(record.width, 33u);

    const SenderInfo sentinel = Sentinel();
    record = sentinel;
    EXPECT_FALSE(names.FetchSenderInfo("Nobody", record));
    EXPECT_EQ(std::memcmp(&record, &sentinel, sizeof(record)), 0) << "the record is left as it was";
    DWORD width = 99, height = 99, format = 99;
    HANDLE handle = reinterpret_cast<HANDLE>(99);
    EXPECT_FALSE(names.QuerySenderInfo("Nobody", width, height, handle, format));
    EXPECT_EQ(width, 99u);
    EXPECT_EQ(handle, reinterpret_cast<HANDLE>(99));
    EXPECT_FALSE(names.StoreSenderInfo("Nobody", record));
    // Neither the failed reads nor the failed store may create the block they looked for.
    EXPECT_FALSE(RawBlock::Open("Nobody").valid());
    EXPECT_FALSE(names.FetchSenderInfo("VeltoSenderNames", record));
}

TEST_F(SenderInfoTest, PublishingANameAnotherSenderHoldsLeavesItsRecordAlone) {
    auto other = OtherSender("Cam", 33);
    EXPECT_FALSE(names.PublishSender("Cam", 44, 44, nullptr, 87));
    SenderInfo record;
    ASSERT_TRUE(names.FetchSenderInfo("Cam", record));
    EXPECT_EQ(record.width, 33u);
    // A refused publish must not leave an entry behind, or this object would count another
    // sender's record as its own.
    EXPECT_TRUE(names.senderInfoBlocks->empty());

    // The own sender publishes again, as a resize does.
    ASSERT_TRUE(names.PublishSender("Mine", 8, 8, nullptr, 87));
    // ListSenderName refuses a live name even to its owner, but publishing it again succeeds and
    // updates the record in place.
    EXPECT_TRUE(names.PublishSender("Mine", 16, 16, nullptr, 87));
    ASSERT_TRUE(names.FetchSenderInfo("Mine", record));
    EXPECT_EQ(record.width, 16u);
}

// Two names reach each other when one owns an object of a name the other owns: its record,
// pixel block, their mutexes or its access mutex.
TEST(SenderObjects, NamesReachEachOtherThroughTheObjectsTheyOwn) {
    // The relation needs an exact, case-sensitive object name, not a shared prefix. Wake names run
    // from 0 to 63 without leading zeros, so Wake64 and Wake07 do not match. Cam_mutex and Cam_map
    // are both objects of Cam, yet neither owns the other, and a name does not reach itself.
    const struct {
        const char* first;
        const char* second;
        bool share;
    } cases[] = {
        {"Cam", "Cam_map", true},
        {"Cam", "Cam_mutex", true},
        {"Cam", "Cam_map_mutex", true},
        {"Cam", "Cam_VeltoAccessMutex", true},
        {"Cam_map", "Cam_map_mutex", true},
        {"Cam_map", "Cam", true},
        {"Cam", "Cam", false},
        {"Cam", "Cam_1", false},
        {"Cam", "Camera", false},
        {"Cam", "Cam_map_1", false},
        {"Cam_mutex", "Cam_map", false},
        {"Cam", "cam_map", false},
        {"Cam", "Cam_VeltoFrame", true},
        {"Cam", "Cam_VeltoFrameWake0", true},
        {"Cam", "Cam_VeltoFrameWake63", true},
        {"Cam", "Cam_VeltoFrameWake64", false},
        {"Cam", "Cam_VeltoFrameWake07", false},
        {"Cam_Velto", "Cam_VeltoFrame", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(SendersShareObjects(test.first, test.second), test.share) << test.first << " / " << test.second;
}

TEST_F(SenderInfoTest, PublishingANameThatReachesAListedSendersObjectsIsRefused) {
    auto other = OtherSender("Cam", 33);
    for (const char* name : {"Cam_map", "Cam_mutex", "Cam_map_mutex"}) {
        EXPECT_FALSE(names.PublishSender(name, 44, 44, nullptr, 87)) << name;
        // The refusal must also leave the name list without the new name.
        EXPECT_FALSE(names.IsNameListed(name)) << name;
    }
    EXPECT_TRUE(names.senderInfoBlocks->empty());
    EXPECT_TRUE(names.PublishSender("Cam_1", 44, 44, nullptr, 87));
}

// A block that a foreign process made smaller than a record still has a whole page, as on
// Windows: the record is read and written within it, and nowhere past it.
TEST_F(SenderInfoTest, AShortDescriptionBlockHoldsTheRecordWithinItsPage) {
    RawBlock tiny = RawBlock::Create("Tiny", 100);
    ASSERT_TRUE(tiny.valid());
    ASSERT_EQ(tiny.ViewSize(), 4096u);
    SenderInfo record = Sentinel();
    ASSERT_TRUE(names.FetchSenderInfo("Tiny", record));
    EXPECT_EQ(record.width, 0u);  // a new block reads as zeros
    record.width = 77;
    ASSERT_TRUE(names.StoreSenderInfo("Tiny", record));
    // The comparison spans the full record, so it covers bytes beyond the 100 that were asked for.
    EXPECT_EQ(memcmp(tiny.bytes(), &record, sizeof record), 0);
    // Fetching and storing by name does not make the block this object's own.
    EXPECT_TRUE(names.senderInfoBlocks->empty());
}

TEST_F(SenderInfoTest, TheActiveNameTakesOneTo255BytesOverWhateverWasThere) {
    char buffer[256];
    EXPECT_FALSE(names.ReadActiveName(buffer));  // nobody created the block yet
    EXPECT_FALSE(names.WriteActiveName(""));
    // 256 bytes would leave no room for the terminating zero in the 256-byte block; 255 just fit.
    EXPECT_FALSE(names.WriteActiveName(std::string(256, 'n').c_str()));
    ASSERT_TRUE(names.WriteActiveName(std::string(255, 'n').c_str()));
    EXPECT_EQ(ActiveName(names), std::string(255, 'n'));

    ASSERT_TRUE(names.WriteActiveName("Camera"));
    ASSERT_TRUE(names.WriteActiveName("TV"));
    RawBlock block = RawBlock::Open("ActiveSenderName");
    ASSERT_TRUE(block.valid());
    // "Camera" and its zero overwrote the first seven n's, then "TV" and its zero replaced only
    // "Cam", so "era", its zero and the older n's remain.
    EXPECT_EQ(std::memcmp(block.bytes(), "TV\0era\0nnn", 10), 0);
    ASSERT_TRUE(names.ReadActiveName(buffer));
    EXPECT_EQ(std::memcmp(buffer, block.bytes(), 256), 0) << "all 256 bytes are handed out";
    EXPECT_STREQ(buffer, "TV");
}

TEST_F(SenderInfoTest, AnActiveBlockWithoutAZeroByteIsReadCutAt255) {
    RawBlock block = RawBlock::Create("ActiveSenderName", 256);
    std::memset(block.bytes(), 'y', 256);
    char buffer[256];
    ASSERT_TRUE(names.ReadActiveName(buffer));
    EXPECT_EQ(std::string(buffer), std::string(255, 'y'));
    // The name can be read, but no live sender stands behind it, so the query fails.
    EXPECT_FALSE(names.QueryActiveSender(buffer));
}

TEST_F(SenderInfoTest, OnlyListedNamesBecomeActiveAndOnlyLiveOnesAreQueried) {
    ASSERT_TRUE(Publish("Here"));
    auto other = OtherSender("There");
    // Publishing makes a sender active, so the later of the two holds the place.
    EXPECT_EQ(ActiveName(names), "There");
    EXPECT_FALSE(names.ChooseActiveSender("Nowhere"));
    EXPECT_EQ(ActiveName(names), "There");
    ASSERT_TRUE(names.ChooseActiveSender("Here"));
    EXPECT_EQ(ActiveName(names), "Here");

    char buffer[256] = {};
    ASSERT_TRUE(names.QueryActiveSender(buffer));
    EXPECT_STREQ(buffer, "Here");

    ASSERT_TRUE(names.ChooseActiveSender("There"));
    other.reset();  // its block is gone, its name is still active
    std::strcpy(buffer, "unchanged");
    // A failed query neither touches the caller's buffer nor clears the active name, which
    // ReadActiveName still returns.
    EXPECT_FALSE(names.QueryActiveSender(buffer));
    EXPECT_STREQ(buffer, "unchanged");
    EXPECT_EQ(ActiveName(names), "There");
}

}  // namespace

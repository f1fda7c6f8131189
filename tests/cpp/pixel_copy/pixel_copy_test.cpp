// The copy routines deliver exactly the bytes of a plain copy (row-reversed where asked),
// whatever path they take, and never write outside the destination image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "interop/pixel_copy.h"

namespace {

// Checks the copy routines against slow references built with plain row copies or byte by byte.
// Sources get a position-dependent pattern, the routine under test runs, and the result must equal
// the reference exactly. Where a destination sits in a guarded buffer, the bytes around it must
// also be unchanged, which catches writes before the first row or after the last. A parameterised
// table covers CopyImage over sizes, alignments and both code paths; separate tests cover the
// other routines and their edge cases.
const size_t kGuard = 64;
const unsigned char kGuardByte = 0xA5;

struct Size {
    unsigned int width;
    unsigned int height;
};

// A buffer whose image starts `offset` bytes after a 16-byte boundary, with guard bytes around it.
class GuardedImage {
public:
    // The extra 16 bytes pay for the alignment, which moves the image by up to 15. With an offset
    // of 8, the image starts at most 87 bytes in, which leaves at least 57 guard bytes behind it.
    GuardedImage(size_t bytes, size_t offset) : bytes_(bytes), storage_(bytes + 2 * kGuard + 16, kGuardByte) {
        uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data()) + kGuard;
        // Rounds up to a multiple of 16: 0x1008 becomes 0x1010, and an offset of 4 then puts the
        // image at 0x1014.
        uintptr_t aligned = (base + 15) & ~uintptr_t(15);
        image_ = reinterpret_cast<unsigned char*>(aligned + offset);
    }
    unsigned char* data() { return image_; }
    bool GuardsIntact() const {
        // Runs up to the image itself, so the bytes skipped for alignment and offset are guards as
        // well.
        for (const unsigned char* p = storage_.data(); p < image_; ++p)
            if (*p != kGuardByte) return false;
        for (const unsigned char* p = image_ + bytes_; p < storage_.data() + storage_.size(); ++p)
            if (*p != kGuardByte) return false;
        return true;
    }

private:
    size_t bytes_;
    std::vector<unsigned char> storage_;
    // Points into storage_, so a copied object would still refer to the buffer of the original.
    unsigned char* image_ = nullptr;
};

void FillPattern(unsigned char* image, size_t bytes) {
    // i * 131 alone repeats every 256 bytes, which would make all rows of a 640-pixel image (2560
    // bytes) equal and hide swapped rows. The second term changes every 512 bytes: bytes 0 and 256
    // are both 1, but byte 512 is 8.
    for (size_t i = 0; i < bytes; ++i) image[i] = static_cast<unsigned char>(i * 131 + (i >> 9) * 7 + 1);
}

std::vector<unsigned char> PlainCopy(const unsigned char* source, Size size, bool invert) {
    size_t rowBytes = size_t(size.width) * 4;
    std::vector<unsigned char> expected(rowBytes * size.height);
    for (unsigned int row = 0; row < size.height; ++row) {
        // With 240 rows, inverting sends row 0 to row 239 and row 239 to row 0.
        unsigned int target = invert ? size.height - 1 - row : row;
        std::memcpy(expected.data() + target * rowBytes, source + row * rowBytes, rowBytes);
    }
    return expected;
}

// size, invert, source offset, destination offset, useSSE2
typedef std::tuple<Size, bool, size_t, size_t, bool> CopyCase;

class CopyImageTable : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyImageTable, EveryByteEqualsAPlainCopy) {
    Size size = std::get<0>(GetParam());
    bool invert = std::get<1>(GetParam());
    size_t bytes = size_t(size.width) * size.height * 4;
    GuardedImage source(bytes, std::get<2>(GetParam()));
    GuardedImage destination(bytes, std::get<3>(GetParam()));
    FillPattern(source.data(), bytes);
    // Clears the image only, not its guards, so a row that the copy leaves out reads as zeros
    // instead of the pattern.
    std::memset(destination.data(), 0, bytes);

    CopyImage(std::get<4>(GetParam()), source.data(), destination.data(), size.width, size.height, invert);

    std::vector<unsigned char> expected = PlainCopy(source.data(), size, invert);
    ASSERT_EQ(0, std::memcmp(expected.data(), destination.data(), bytes));
    EXPECT_TRUE(destination.GuardsIntact());
    EXPECT_TRUE(source.GuardsIntact());
}

// GoogleTest needs unique names made of letters, digits and underscores. All five parameters go
// in, as in 324x240_inverted_src4_dst8_sse2, so no two cases share one.
std::string CaseName(const ::testing::TestParamInfo<CopyCase>& info) {
    const CopyCase& c = info.param;
    return std::to_string(std::get<0>(c).width) + "x" + std::to_string(std::get<0>(c).height) +
           (std::get<1>(c) ? "_inverted" : "_upright") + "_src" + std::to_string(std::get<2>(c)) + "_dst" +
           std::to_string(std::get<3>(c)) + (std::get<4>(c) ? "_sse2" : "_plain");
}

// The widths give rows of 16, 2560, 1296, 1288 and 1280 bytes: 1296 is 10 * 128 + 16, and 1288 is
// no multiple of 16. The height 239 has a middle row that inverting leaves in place. The offsets 4
// and 8 take either image off its 16-byte boundary.
INSTANTIATE_TEST_SUITE_P(Sizes, CopyImageTable,
                         ::testing::Combine(::testing::Values(Size{4, 2}, Size{640, 480}, Size{324, 240},
                                                              Size{322, 240}, Size{320, 239}),
                                            ::testing::Bool(), ::testing::Values(size_t(0), size_t(4)),
                                            ::testing::Values(size_t(0), size_t(8)), ::testing::Bool()),
                         CaseName);

TEST(CopyImage, FourByTwoSwapsItsTwoRowsOnlyWhenInverted) {
    unsigned char source[32];
    for (int i = 0; i < 32; ++i) source[i] = static_cast<unsigned char>(i);
    unsigned char upright[32] = {};
    unsigned char inverted[32] = {};
    CopyImage(true, source, upright, 4, 2, false);
    CopyImage(true, source, inverted, 4, 2, true);
    EXPECT_EQ(0, std::memcmp(source, upright, 32));
    // A row is 4 * 4 = 16 bytes, so the second source row must come first and the first one
    // second.
    EXPECT_EQ(0, std::memcmp(source + 16, inverted, 16));
    EXPECT_EQ(0, std::memcmp(source, inverted + 16, 16));
}

TEST(StreamCopy, CopiesWholeBlocksAndTheRemainder) {
    // Nothing at all, less than 128 bytes, exactly 128, 10 * 128 with 16 left over, and as much as
    // a 640 x 480 RGBA image.
    for (size_t length : {size_t(0), size_t(16), size_t(128), size_t(1296), size_t(128 * 9600)}) {
        GuardedImage source(length, 0);
        GuardedImage destination(length, 0);
        FillPattern(source.data(), length);
        std::memset(destination.data(), 0, length);
        StreamCopy(destination.data(), source.data(), length);
        EXPECT_EQ(0, std::memcmp(source.data(), destination.data(), length)) << length;
        EXPECT_TRUE(destination.GuardsIntact()) << length;
    }
}

TEST(CopyImageFlipped, ZeroHeightWritesNothing) {
    // An image of no bytes consists of guards alone, so even a single byte written at data() is
    // noticed.
    GuardedImage destination(0, 0);
    unsigned char source[16] = {};
    CopyImageFlipped(true, source, destination.data(), 4, 0);
    EXPECT_TRUE(destination.GuardsIntact());
}

// The image as it must read after red and blue traded places (and the rows turned where asked),
// computed byte by byte; rows lie `pitch` bytes apart and their padding stays as it was.
std::vector<unsigned char> SwappedReference(const std::vector<unsigned char>& image, size_t pitch, unsigned int width,
                                            unsigned int height, bool flip) {
    // Starting from a copy keeps the padding bytes, which the loops below never touch.
    std::vector<unsigned char> expected(image);
    for (unsigned int row = 0; row < height; ++row) {
        const unsigned char* from = image.data() + row * pitch;
        unsigned char* to = expected.data() + (flip ? height - 1 - row : row) * pitch;
        for (unsigned int x = 0; x < width; ++x) {
            to[x * 4 + 0] = from[x * 4 + 2];
            to[x * 4 + 1] = from[x * 4 + 1];
            to[x * 4 + 2] = from[x * 4 + 0];
            to[x * 4 + 3] = from[x * 4 + 3];
        }
    }
    return expected;
}

// Widths around the vector widths (4 and 8 pixels) and past the in-place flip's 1024-pixel
// pieces, odd and even heights (a middle row of its own), padded rows whose padding is untouched.
TEST(SwapRedBlueInPlace, MatchesAByteWiseExchangeUprightAndFlipped) {
    const Size sizes[] = {{1, 1}, {3, 2}, {7, 3}, {8, 4}, {9, 5}, {50, 30}, {1030, 3}, {333, 241}};
    for (const Size& size : sizes) {
        for (bool flip : {false, true}) {
            // Rounds the row up to a multiple of 256 bytes: 50 pixels take 200 bytes and get a
            // pitch of 256, 1030 pixels take 4120 and get 4352. None of the sizes fills its pitch,
            // so there is padding in each case.
            const size_t pitch = (size_t(size.width) * 4 + 255) / 256 * 256;
            std::vector<unsigned char> image(pitch * size.height);
            FillPattern(image.data(), image.size());
            // Has to be computed first, because the exchange overwrites its own input.
            const std::vector<unsigned char> expected = SwappedReference(image, pitch, size.width, size.height, flip);
            SwapRedBlueInPlace(image.data(), pitch, size.width, size.height, flip);
            // Compares the whole buffer, so a changed padding byte fails too.
            EXPECT_EQ(expected, image) << size.width << "x" << size.height << (flip ? " flipped" : "");
        }
    }
}

TEST(CopyRows, ExchangesRedAndBlueBetweenPitchesWithoutWritingPastTheImage) {
    const Size size = {37, 5};
    // 160 bytes against 148: a routine that used one pitch for both sides would be 12 bytes off
    // from the second row on.
    const size_t sourcePitch = 37 * 4 + 12, destinationPitch = 37 * 4;
    std::vector<unsigned char> source(sourcePitch * size.height);
    FillPattern(source.data(), source.size());
    for (bool invert : {false, true}) {
        GuardedImage destination(destinationPitch * size.height, 4);
        CopyRows(true, source.data(), sourcePitch, destination.data(), destinationPitch, size.width, size.height,
                 invert, true);
        // The source rows without their 12 bytes of padding, since the reference works with a
        // single pitch for input and output.
        std::vector<unsigned char> tight(destinationPitch * size.height);
        for (unsigned int row = 0; row < size.height; ++row)
            std::memcpy(tight.data() + row * destinationPitch, source.data() + row * sourcePitch, destinationPitch);
        const std::vector<unsigned char> expected =
            SwappedReference(tight, destinationPitch, size.width, size.height, invert);
        EXPECT_EQ(0, std::memcmp(expected.data(), destination.data(), expected.size())) << invert;
        EXPECT_TRUE(destination.GuardsIntact()) << invert;
    }
}

}  // namespace

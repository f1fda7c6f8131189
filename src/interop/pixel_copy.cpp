// CPU copies of 4-byte-per-pixel images. Large images are streamed past the caches with SSE2
// non-temporal stores: a frame is copied once per transfer and would only evict useful data.
// 8-bit BGRA and RGBA trade red and blue with a byte shuffle.
#include "interop/pixel_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELTO_HAVE_SSE2 1
#else
#define VELTO_HAVE_SSE2 0
#endif

#if VELTO_HAVE_SSE2 && defined(__GNUC__)
#include <immintrin.h>  // for the AVX2 exchange, compiled for that target alone
#endif

namespace {

const unsigned int kLargeWidth = 320;
const unsigned int kLargeHeight = 240;
const size_t kStreamBlock = 128;

bool IsLargeImage(unsigned int width, unsigned int height) { return width >= kLargeWidth && height >= kLargeHeight; }

bool IsAligned16(const void* pointer) { return (reinterpret_cast<uintptr_t>(pointer) & 15u) == 0; }

bool CanStream(bool useSSE2, const unsigned char* source, const unsigned char* destination, size_t length) {
    return VELTO_HAVE_SSE2 && useSSE2 && length % 16 == 0 && IsAligned16(source) && IsAligned16(destination);
}

// Streams the whole 128-byte blocks and copies the rest; the caller fences once after all its rows.
void StreamUnfenced(unsigned char* destination, const unsigned char* source, size_t length) {
    size_t blocks = length / kStreamBlock;
#if VELTO_HAVE_SSE2
    const __m128i* from = reinterpret_cast<const __m128i*>(source);
    __m128i* to = reinterpret_cast<__m128i*>(destination);
    for (size_t block = 0; block < blocks; ++block) {
        // A prefetch past the end of the source is only a hint and never faults.
        const char* ahead = reinterpret_cast<const char*>(from);
        _mm_prefetch(ahead + 256, _MM_HINT_NTA);
        _mm_prefetch(ahead + 320, _MM_HINT_NTA);
        __m128i x0 = _mm_load_si128(from + 0);
        __m128i x1 = _mm_load_si128(from + 1);
        __m128i x2 = _mm_load_si128(from + 2);
        __m128i x3 = _mm_load_si128(from + 3);
        __m128i x4 = _mm_load_si128(from + 4);
        __m128i x5 = _mm_load_si128(from + 5);
        __m128i x6 = _mm_load_si128(from + 6);
        __m128i x7 = _mm_load_si128(from + 7);
        _mm_stream_si128(to + 0, x0);
        _mm_stream_si128(to + 1, x1);
        _mm_stream_si128(to + 2, x2);
        _mm_stream_si128(to + 3, x3);
        _mm_stream_si128(to + 4, x4);
        _mm_stream_si128(to + 5, x5);
        _mm_stream_si128(to + 6, x6);
        _mm_stream_si128(to + 7, x7);
        from += 8;
        to += 8;
    }
#else
    std::memcpy(destination, source, blocks * kStreamBlock);
#endif
    size_t done = blocks * kStreamBlock;
    std::memcpy(destination + done, source + done, length - done);
}

// Streaming stores are weakly ordered: make them visible before anyone reads the destination.
void FenceStreamedStores() {
#if VELTO_HAVE_SSE2
    _mm_sfence();
#endif
}

}  // namespace

void StreamCopy(unsigned char* destination, const unsigned char* source, size_t length) {
    StreamUnfenced(destination, source, length);
    FenceStreamedStores();
}

void CopyImage(bool useSSE2, const unsigned char* source, unsigned char* destination, unsigned int width,
               unsigned int height, bool invert) {
    if (invert) {
        CopyImageFlipped(useSSE2, source, destination, width, height);
        return;
    }
    // size_t, not 32 bits: a product that wrapped would silently copy a fraction of the image.
    size_t size = static_cast<size_t>(width) * height * 4;
    if (IsLargeImage(width, height) && CanStream(useSSE2, source, destination, size)) {
        StreamCopy(destination, source, size);
    } else {
        std::memcpy(destination, source, size);
    }
}

void CopyImageFlipped(bool useSSE2, const unsigned char* source, unsigned char* destination, unsigned int width,
                      unsigned int height) {
    size_t rowBytes = static_cast<size_t>(width) * 4;
    bool large = IsLargeImage(width, height);
    bool streamed = false;
    for (unsigned int row = 0; row < height; ++row) {
        const unsigned char* from = source + row * rowBytes;
        unsigned char* to = destination + (height - 1 - row) * rowBytes;
        if (large && CanStream(useSSE2, from, to, rowBytes)) {
            StreamUnfenced(to, from, rowBytes);
            streamed = true;
        } else {
            std::memcpy(to, from, rowBytes);
        }
    }
    if (streamed) FenceStreamedStores();
}

namespace {

// The exchange itself: the same byte shuffle turns BGRA into RGBA and back.
void SwapRedBlueScalar(const unsigned char* from, unsigned char* to, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, from + x * 4, 4);
        pixel = (pixel & 0xFF00FF00u) | ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
        std::memcpy(to + x * 4, &pixel, 4);
    }
}

#if VELTO_HAVE_SSE2
void SwapRedBlueSSE2(const unsigned char* from, unsigned char* to, size_t pixels) {
    const __m128i greenAlpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    size_t x = 0;
    for (; x + 4 <= pixels; x += 4) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x * 4));
        const __m128i red = _mm_and_si128(_mm_srli_epi32(value, 16), low);
        const __m128i blue = _mm_slli_epi32(_mm_and_si128(value, low), 16);
        const __m128i kept = _mm_and_si128(value, greenAlpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x * 4), _mm_or_si128(kept, _mm_or_si128(red, blue)));
    }
    SwapRedBlueScalar(from + x * 4, to + x * 4, pixels - x);
}
#endif

// One byte shuffle per eight pixels where the processor has AVX2 (chosen at run time, so the
// library still runs on processors without it): the exchange then keeps up with memory.
#if VELTO_HAVE_SSE2 && defined(__GNUC__)
#define VELTO_HAVE_AVX2_PATH 1
__attribute__((target("avx2"))) void SwapRedBlueAVX2(const unsigned char* from, unsigned char* to, size_t pixels) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                           10, 9, 8, 11, 14, 13, 12, 15);
    size_t x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x * 4), _mm256_shuffle_epi8(value, order));
    }
    SwapRedBlueScalar(from + x * 4, to + x * 4, pixels - x);
}

bool ProcessorHasAVX2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#else
#define VELTO_HAVE_AVX2_PATH 0
#endif

}  // namespace

void SwapRedBlueRow(const unsigned char* from, unsigned char* to, size_t pixels) {
#if VELTO_HAVE_AVX2_PATH
    if (ProcessorHasAVX2()) {
        SwapRedBlueAVX2(from, to, pixels);
        return;
    }
#endif
#if VELTO_HAVE_SSE2
    SwapRedBlueSSE2(from, to, pixels);
#else
    SwapRedBlueScalar(from, to, pixels);
#endif
}

void SwapRedBlueInPlace(unsigned char* pixels, size_t rowPitch, unsigned int width, unsigned int height, bool flip) {
    if (!flip) {
        for (unsigned int row = 0; row < height; ++row) {
            unsigned char* rowPixels = pixels + row * rowPitch;
            SwapRedBlueRow(rowPixels, rowPixels, width);
        }
        return;
    }
    // Rows trade places a piece at a time through a small buffer, each piece exchanged on its way.
    const size_t piecePixels = 1024;
    unsigned char piece[piecePixels * 4];
    for (unsigned int top = 0, bottom = height; top < bottom; ++top) {
        --bottom;
        unsigned char* upper = pixels + top * rowPitch;
        unsigned char* lower = pixels + bottom * rowPitch;
        for (size_t done = 0; done < width; done += piecePixels) {
            const size_t count = width - done < piecePixels ? width - done : piecePixels;
            if (upper == lower) {
                SwapRedBlueRow(upper + done * 4, upper + done * 4, count);
                continue;
            }
            std::memcpy(piece, upper + done * 4, count * 4);
            SwapRedBlueRow(lower + done * 4, upper + done * 4, count);
            SwapRedBlueRow(piece, lower + done * 4, count);
        }
    }
}

void CopyRows(bool useSSE2, const unsigned char* source, size_t sourcePitch, unsigned char* destination,
              size_t destinationPitch, unsigned int width, unsigned int height, bool invert, bool swapRedBlue) {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (!swapRedBlue && sourcePitch == rowBytes && destinationPitch == rowBytes) {
        CopyImage(useSSE2, source, destination, width, height, invert);
        return;
    }
    for (unsigned int row = 0; row < height; ++row) {
        const unsigned char* from = source + row * sourcePitch;
        unsigned char* to = destination + (invert ? height - 1 - row : row) * destinationPitch;
        if (swapRedBlue)
            SwapRedBlueRow(from, to, width);
        else
            std::memcpy(to, from, rowBytes);
    }
}

void FlipRowsInPlace(unsigned char* pixels, size_t rowPitch, unsigned int width, unsigned int height) {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // Rows trade places through a small buffer, a piece at a time: memcpy moves whole cache lines
    // where a byte-wise swap would crawl.
    unsigned char piece[4096];
    for (unsigned int top = 0, bottom = height; top + 1 < bottom; ++top) {
        --bottom;
        unsigned char* upper = pixels + top * rowPitch;
        unsigned char* lower = pixels + bottom * rowPitch;
        for (size_t done = 0; done < rowBytes; done += sizeof(piece)) {
            const size_t length = rowBytes - done < sizeof(piece) ? rowBytes - done : sizeof(piece);
            std::memcpy(piece, upper + done, length);
            std::memcpy(upper + done, lower + done, length);
            std::memcpy(lower + done, piece, length);
        }
    }
}

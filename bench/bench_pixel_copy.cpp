// CopyImage, streamed and plain, against memcpy of the same bytes, at 1920x1080 and 3840x2160.
// Run: build/bench/bench_pixel_copy
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "interop/pixel_copy.h"

namespace {

// Memory from std::aligned_alloc must go back through std::free, so the buffer type can't use
// unique_ptr's default delete.
struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
typedef std::unique_ptr<unsigned char, FreeDeleter> AlignedBuffer;

AlignedBuffer MakeImage(size_t bytes) {
    // aligned_alloc wants a size that is a multiple of the alignment; 1920 x 1080 x 4 = 8294400
    // bytes is 129600 blocks of 64, and a new size in Sizes should divide evenly too.
    AlignedBuffer buffer(static_cast<unsigned char*>(std::aligned_alloc(64, bytes)));
    // Writing every byte also makes the system back the pages now, so first-touch page faults stay
    // out of the timed loop.
    std::memset(buffer.get(), 0x5A, bytes);
    return buffer;
}

// The values index the labels in BM_Copy, and Sizes loops from the first to the last, so a new
// kind needs a label at the same position and the loop's end moved.
enum CopyKind { kMemcpy, kPlain, kStreamed, kStreamedFlipped, kPlainFlipped };

void BM_Copy(benchmark::State& state) {
    unsigned int width = static_cast<unsigned int>(state.range(0));
    unsigned int height = static_cast<unsigned int>(state.range(1));
    CopyKind kind = static_cast<CopyKind>(state.range(2));
    size_t bytes = size_t(width) * height * 4;
    AlignedBuffer source = MakeImage(bytes);
    AlignedBuffer destination = MakeImage(bytes);
    for (auto _ : state) {
        switch (kind) {
        case kMemcpy:
            std::memcpy(destination.get(), source.get(), bytes);
            break;
        case kPlain:
            CopyImage(false, source.get(), destination.get(), width, height, false);
            break;
        case kStreamed:
            CopyImage(true, source.get(), destination.get(), width, height, false);
            break;
        case kStreamedFlipped:
            CopyImage(true, source.get(), destination.get(), width, height, true);
            break;
        case kPlainFlipped:
            CopyImage(false, source.get(), destination.get(), width, height, true);
            break;
        }
        // Together these two calls make the copied bytes count as used, so the compiler can't drop
        // the copy.
        benchmark::DoNotOptimize(destination.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    static const char* const labels[] = {"memcpy", "CopyImage plain", "CopyImage streamed",
                                         "CopyImage streamed flipped", "CopyImage plain flipped"};
    state.SetLabel(labels[kind]);
}

void Sizes(benchmark::internal::Benchmark* b) {
    // Two sizes times five kinds give ten benchmarks.
    for (auto size : {std::make_pair(1920, 1080), std::make_pair(3840, 2160)})
        for (int kind = kMemcpy; kind <= kPlainFlipped; ++kind) b->Args({size.first, size.second, kind});
}

}  // namespace

BENCHMARK(BM_Copy)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

// What a connected receiver's per-frame check costs in the registry: reading the name list and
// the sender's record, alone and together (the poll itself; its target is 1 % of a 60 fps frame,
// 167 microseconds). Run: build/bench/bench_registry_poll
#include <benchmark/benchmark.h>

#include <string>

#include "bench_run_folder.h"
#include "registry/velto_sender_names.h"

namespace {

// A published sender in a private objects folder, seen through a second registry object as a
// receiver in another process would see it.
class PublishedSender {
public:
    PublishedSender() : root_(MakeRunFolder("velto-bench-poll")) {
        ok_ = !root_.empty() && UseRunFolder(root_) && sender_.PublishSender("Velto Bench", 1920, 1080, nullptr, 87);
    }
    ~PublishedSender() { RemoveRunFolder(root_); }
    bool ok() const { return ok_; }
    veltoSenderNames& receiver() { return receiver_; }

private:
    std::string root_;
    bool ok_ = false;
    veltoSenderNames sender_;
    veltoSenderNames receiver_;
};

void BM_IsNameListed(benchmark::State& state) {
    PublishedSender published;
    if (!published.ok()) return state.SkipWithError("no sender");
    for (auto _ : state) benchmark::DoNotOptimize(published.receiver().IsNameListed("Velto Bench"));
}

void BM_FetchSenderInfo(benchmark::State& state) {
    PublishedSender published;
    if (!published.ok()) return state.SkipWithError("no sender");
    SenderInfo record;
    for (auto _ : state) benchmark::DoNotOptimize(published.receiver().FetchSenderInfo("Velto Bench", record));
}

void BM_ReceiverPoll(benchmark::State& state) {
    PublishedSender published;
    if (!published.ok()) return state.SkipWithError("no sender");
    SenderInfo record;
    for (auto _ : state) {
        benchmark::DoNotOptimize(published.receiver().IsNameListed("Velto Bench"));
        benchmark::DoNotOptimize(published.receiver().FetchSenderInfo("Velto Bench", record));
    }
}

}  // namespace

BENCHMARK(BM_IsNameListed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FetchSenderInfo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReceiverPoll)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

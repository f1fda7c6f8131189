// What a connected receiver's per-frame check costs in the registry: reading the name list and
// the sender's record, alone and together (the poll itself; its target is 1 % of a 60 fps frame,
// 167 microseconds). Run: build/bench/bench_registry_poll
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "registry/velto_sender_names.h"

namespace {

// A published sender in a private objects folder, seen through a second registry object as a
// receiver in another process would see it.
class PublishedSender {
public:
    PublishedSender() {
        char pattern[] = "/tmp/velto-bench-poll-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        root_ = pattern;
        std::string objects = root_ + "/objects";
        mkdir(objects.c_str(), 0700);
        setenv("VELTO_OBJECTS_DIR", objects.c_str(), 1);
        setenv("VELTO_REGISTRY", (root_ + "/user.reg").c_str(), 1);
        ok_ = sender_.PublishSender("Velto Bench", 1920, 1080, nullptr, 87);
    }
    ~PublishedSender() {
        if (!root_.empty() && std::system(("rm -rf '" + root_ + "'").c_str()) != 0) return;
    }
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

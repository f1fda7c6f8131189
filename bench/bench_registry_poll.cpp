// What a connected receiver's per-frame check costs in the registry: reading the name list and
// the sender's record, alone and together (the poll itself; its target is 1 % of a 60 fps frame,
// 167 microseconds). The sender lives in a child process, as a receiver's sender does: a sender of
// the same process takes a shorter path. Run: build/bench/bench_registry_poll
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bench_run_folder.h"
#include "registry/velto_sender_names.h"

namespace {

const char kSenderName[] = "Velto Bench";

// Publishes the sender in a forked child, which says so with a byte and holds it until its pipe
// from the parent closes.
pid_t StartSenderProcess(int* holdFd) {
    int ready[2], hold[2];
    if (pipe(ready) != 0) return -1;
    if (pipe(hold) != 0) {
        close(ready[0]);
        close(ready[1]);
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(hold[1]);
        veltoSenderNames sender;
        const char published = sender.PublishSender(kSenderName, 1920, 1080, nullptr, 87) ? 1 : 0;
        if (write(ready[1], &published, 1) == 1 && published) {
            char ignored;
            while (read(hold[0], &ignored, 1) > 0) {
            }
        }
        sender.UnlistSenderName(kSenderName);
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char published = 0;
    const bool ok = child > 0 && read(ready[0], &published, 1) == 1 && published;
    close(ready[0]);
    if (!ok) {
        close(hold[1]);
        if (child > 0) waitpid(child, nullptr, 0);
        return -1;
    }
    *holdFd = hold[1];
    return child;
}

// A published sender in a private objects folder and another process, seen by this process's
// registry object as a receiver sees it.
class PublishedSender {
public:
    PublishedSender() : root_(MakeRunFolder("velto-bench-poll")) {
        if (!root_.empty() && UseRunFolder(root_)) child_ = StartSenderProcess(&hold_);
    }
    ~PublishedSender() {
        if (child_ > 0) {
            close(hold_);
            waitpid(child_, nullptr, 0);
        }
        RemoveRunFolder(root_);
    }
    bool ok() const { return child_ > 0; }
    veltoSenderNames& receiver() { return receiver_; }

private:
    std::string root_;
    pid_t child_ = -1;
    int hold_ = -1;  // the child holds its sender until this closes
    veltoSenderNames receiver_;
};

void BM_IsNameListed(benchmark::State& state) {
    PublishedSender published;
    if (!published.ok()) return state.SkipWithError("no sender");
    for (auto _ : state) benchmark::DoNotOptimize(published.receiver().IsNameListed(kSenderName));
}

void BM_FetchSenderInfo(benchmark::State& state) {
    PublishedSender published;
    if (!published.ok()) return state.SkipWithError("no sender");
    SenderInfo record;
    for (auto _ : state) benchmark::DoNotOptimize(published.receiver().FetchSenderInfo(kSenderName, record));
}

void BM_ReceiverPoll(benchmark::State& state) {
    PublishedSender published;
    if (!published.ok()) return state.SkipWithError("no sender");
    SenderInfo record;
    for (auto _ : state) {
        benchmark::DoNotOptimize(published.receiver().IsNameListed(kSenderName));
        benchmark::DoNotOptimize(published.receiver().FetchSenderInfo(kSenderName, record));
    }
}

}  // namespace

BENCHMARK(BM_IsNameListed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FetchSenderInfo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReceiverPoll)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

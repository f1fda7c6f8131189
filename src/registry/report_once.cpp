// The keys of the diagnostics printed so far. A spin lock rather than std::mutex: the MinGW-w64
// toolchain of the Windows build has no std::mutex, and the keys are asked for on failure paths only.
#include "registry/report_once.h"

#include <atomic>
#include <set>

namespace {

std::atomic_flag busy = ATOMIC_FLAG_INIT;

}  // namespace

bool FirstReportOf(const std::string& key) {
    static auto* reported = new std::set<std::string>;  // never destroyed: reports may come at exit
    while (busy.test_and_set(std::memory_order_acquire)) {
    }
    const bool first = reported->insert(key).second;
    busy.clear(std::memory_order_release);
    return first;
}

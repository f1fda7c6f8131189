// Call counters and the other test observations of the kernel stand-in.
#include "kernel/kernel_call_counts.h"
#include "kernel/kernel_kept_mappings.h"
#include "kernel/kernel_page_cache.h"

#include <atomic>

#include "kernel/kernel_handles.h"
#include "kernel/kernel_shared_object.h"
#include "platform/testing/kernel.h"

namespace velto_kernel {
namespace {

// One slot per KernelCall value, indexed by the value itself. kCount gives the size, so it has to
// stay last in the enum.
std::atomic<uint64_t> counters[static_cast<int>(KernelCall::kCount)];

// Relaxed order is enough: a counter guards no other data, and the increments are atomic, so none
// is lost.
uint64_t Read(KernelCall call) { return counters[static_cast<int>(call)].load(std::memory_order_relaxed); }

}  // namespace

void CountCall(KernelCall call) { counters[static_cast<int>(call)].fetch_add(1, std::memory_order_relaxed); }

}  // namespace velto_kernel

namespace velto_testing {

using velto_kernel::KernelCall;

// Reads the counters one after another, not as one snapshot: a call counted by another thread
// meanwhile may show in one field and not in another. A new KernelCall value needs its own line
// here before tests can see it.
KernelCallCounts GetKernelCallCounts() {
    using velto_kernel::Read;
    KernelCallCounts counts;
    counts.createFileMapping = Read(KernelCall::kCreateFileMapping);
    counts.openFileMapping = Read(KernelCall::kOpenFileMapping);
    counts.mapViewOfFile = Read(KernelCall::kMapViewOfFile);
    counts.unmapViewOfFile = Read(KernelCall::kUnmapViewOfFile);
    counts.virtualQuery = Read(KernelCall::kVirtualQuery);
    counts.createMutex = Read(KernelCall::kCreateMutex);
    counts.openMutex = Read(KernelCall::kOpenMutex);
    counts.releaseMutex = Read(KernelCall::kReleaseMutex);
    counts.waitForSingleObject = Read(KernelCall::kWaitForSingleObject);
    counts.closeHandle = Read(KernelCall::kCloseHandle);
    counts.getLastError = Read(KernelCall::kGetLastError);
    counts.setLastError = Read(KernelCall::kSetLastError);
    counts.sleep = Read(KernelCall::kSleep);
    return counts;
}

void ResetKernelCallCounts() {
    for (auto& counter : velto_kernel::counters) counter.store(0, std::memory_order_relaxed);
}

std::vector<KernelObjectEntry> ListKernelObjects() {
    std::vector<KernelObjectEntry> entries;
    for (const velto_kernel::LiveObject& object : velto_kernel::ListLiveObjects())
        entries.push_back({velto_kernel::KindPrefix(object.kind), object.name, object.dataSize});
    return entries;
}

void SweepStaleKernelObjects() { velto_kernel::SweepStaleObjects(); }

// Counts handles, not objects: two open handles to one object count as two. Entries kept as spares
// have left the table and do not count.
size_t CountKernelHandles() { return velto_kernel::CountHandles(); }

size_t CountMappedViews() { return velto_kernel::CountViews(); }

// Kept mappings are held outside the handle table, so CountKernelHandles does not include them.
size_t CountKeptMappings() { return velto_kernel::CountKeptMappings(); }

void ResetKernelCaches() {
    velto_kernel::ForgetKeptMappings();  // first: letting go of one may park its pages
    velto_kernel::DropAllParkedPages();
    velto_kernel::DropSpareViewEntries();
    velto_kernel::DropSpareHandleEntries();
}

}  // namespace velto_testing

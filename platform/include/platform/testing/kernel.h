// Test controls of the kernel stand-in: how often each call ran, and what objects exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velto_testing {

// Calls of each kernel function in this process since the last reset (all threads).
struct KernelCallCounts {
    uint64_t createFileMapping = 0;
    uint64_t openFileMapping = 0;
    uint64_t mapViewOfFile = 0;
    uint64_t unmapViewOfFile = 0;
    uint64_t virtualQuery = 0;
    uint64_t createMutex = 0;
    uint64_t openMutex = 0;
    uint64_t releaseMutex = 0;
    uint64_t waitForSingleObject = 0;
    uint64_t closeHandle = 0;
    uint64_t getLastError = 0;
    uint64_t setLastError = 0;
    uint64_t sleep = 0;

    // Calls that create, open, map or close objects: the work a steady frame should not do.
    uint64_t ObjectCalls() const {
        return createFileMapping + openFileMapping + mapViewOfFile + unmapViewOfFile + createMutex + openMutex +
               closeHandle;
    }
};

KernelCallCounts GetKernelCallCounts();
void ResetKernelCallCounts();

// A named object of the current objects folder that some live process holds.
struct KernelObjectEntry {
    std::string kind;  // "mapping" or "mutex"
    std::string name;  // the name as given to the create call
    uint64_t size;     // a mapping's size in bytes; 0 for a mutex
};
std::vector<KernelObjectEntry> ListKernelObjects();

// Sweeps the current folder's stale object files now, as creates do now and then.
void SweepStaleKernelObjects();

// Handles and mapped views this process holds now.
size_t CountKernelHandles();
size_t CountMappedViews();

// Mapping handles this process opened and closed, kept (holding nothing alive) for their next open.
size_t CountKeptMappings();

// Empties the process-wide caches a test could otherwise meet from an earlier test: kept mapping
// handles, parked pages, and the spare entries of the handle and view tables.
void ResetKernelCaches();

// Makes the next `times` (< 0: every) calls of one kind that look at object files fail with the
// errno `error`: "open" (opening an object file or the folder's listing), "stat" (examining one),
// "lock" (testing its holders' locks), "list" (reading the folder). False for another name.
bool FailKernelFileCall(const char* call, int error, int times = -1);
void ResetKernelFileFaults();

}  // namespace velto_testing

/*
 * Keeps mapped address ranges in one process-wide table of eight slots, guarded by one mutex.
 * ParkPages passes a mapping to the table and TakeParkedPages passes it back to a caller, so a
 * range has one owner at a time, and that owner must unmap it. A null address alone marks a slot
 * free; the other fields may then be out of date.
 */
#include "kernel/kernel_page_cache.h"

#include <sys/mman.h>

#include <mutex>

namespace velto_kernel {
namespace {

// A receiver polls one sender, or a few; eight ranges hold the header and bytes of four records.
const size_t kParkedRanges = 8;

struct ParkedRange {
    dev_t device;
    ino_t inode;
    off_t offset;
    size_t length;
    int protection;
    void* address;  // null: a free slot
    uint64_t parkedAt;
};

struct PageCache {
    std::mutex mutex;
    ParkedRange ranges[kParkedRanges] = {};
    uint64_t clock = 0;
};

PageCache& Cache() {
    static PageCache* cache = new PageCache;  // never destroyed: views may be given back after statics
    return *cache;
}

// A free slot, or the oldest one after unmapping what it kept.
ParkedRange& SlotToFill(PageCache& cache) {
    ParkedRange* oldest = &cache.ranges[0];
    for (ParkedRange& range : cache.ranges) {
        if (range.address == nullptr) return range;
        // Reached only for taken slots, so the munmap below runs only when all eight are full.
        // After nine parks with no takes, slot 0 holds stamp 9, and a tenth park evicts stamp 2
        // from slot 1.
        if (range.parkedAt < oldest->parkedAt) oldest = &range;
    }
    munmap(oldest->address, oldest->length);
    oldest->address = nullptr;
    return *oldest;
}

}  // namespace

void ParkPages(dev_t device, ino_t inode, off_t offset, size_t length, int protection, void* address) {
    PageCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    ParkedRange& slot = SlotToFill(cache);
    slot = ParkedRange{device, inode, offset, length, protection, address, ++cache.clock};
}

void* TakeParkedPages(dev_t device, ino_t inode, off_t offset, size_t length, int protection) {
    PageCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (ParkedRange& range : cache.ranges) {
        // Length and protection must match exactly: a kept 8192-byte range does not serve a
        // request for 4096.
        if (range.address != nullptr && range.device == device && range.inode == inode && range.offset == offset &&
            range.length == length && range.protection == protection) {
            void* address = range.address;
            // Frees the slot without unmapping, so no second caller can get the same address.
            range.address = nullptr;
            return address;
        }
    }
    return nullptr;
}

void DropParkedPages(dev_t device, ino_t inode) {
    PageCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Goes through every slot, since one file may have several ranges parked.
    for (ParkedRange& range : cache.ranges) {
        if (range.address != nullptr && range.device == device && range.inode == inode) {
            munmap(range.address, range.length);
            range.address = nullptr;
        }
    }
}

void DropAllParkedPages() {
    PageCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (ParkedRange& range : cache.ranges) {
        if (range.address != nullptr) munmap(range.address, range.length);
        range.address = nullptr;
    }
}

size_t CountParkedPages() {
    PageCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    size_t count = 0;
    for (const ParkedRange& range : cache.ranges) count += range.address != nullptr ? 1 : 0;
    return count;
}

}  // namespace velto_kernel

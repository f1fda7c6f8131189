/*
 * Keeps open descriptors with their mapped header pages in a small process-wide table, found by
 * folder, file name and owning process. KeepReleasedFile takes over both resources, and
 * TakeReleasedFile moves them to the caller, who must use or discard them. One mutex guards the
 * slots; DiscardReleasedFile does not take it, so SlotFor can call it while the mutex is held.
 */
#include "kernel/kernel_released_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "kernel/kernel_process.h"

namespace velto_kernel {
namespace {

// A receiver polls one sender, or a few.
const size_t kKeptFiles = 4;

struct KeptFiles {
    std::mutex mutex;
    ReleasedFile slots[kKeptFiles];
    uint64_t clock = 0;
    KeptFiles() {
        // Zero is a valid descriptor, so free slots need -1; their other fields are not read until
        // filled.
        for (ReleasedFile& slot : slots) slot.fd = -1;
    }
};

KeptFiles& Kept() {
    static KeptFiles* kept = new KeptFiles;  // never destroyed: objects may be released after statics
    return *kept;
}

bool SameName(const ReleasedFile& slot, const NamespaceFolder& folder, const std::string& fileName) {
    return slot.fd >= 0 && slot.owner == ThisProcessId() && slot.folderDevice == folder.device &&
           slot.folderInode == folder.inode && fileName.compare(slot.fileName) == 0;
}

// The slot of a file kept under the name, else a free one, else the oldest; emptied for reuse.
ReleasedFile& SlotFor(KeptFiles& kept, const NamespaceFolder& folder, const std::string& fileName) {
    ReleasedFile* chosen = nullptr;
    for (ReleasedFile& slot : kept.slots) {
        if (SameName(slot, folder, fileName)) {
            chosen = &slot;
            break;
        }
        // The scan goes on past a free slot because the same name may sit further on. A free slot,
        // once chosen, yields only to another free one or to that name: stamps 7, free, 3, 9 pick
        // the free slot, while 7, 5, 3, 9 pick 3. Slots inherited through fork match no name here
        // but still age out this way.
        if (chosen == nullptr || slot.fd < 0 || (chosen->fd >= 0 && slot.releasedAt < chosen->releasedAt))
            chosen = &slot;
    }
    if (chosen->fd >= 0) DiscardReleasedFile(*chosen);
    return *chosen;
}

}  // namespace

void KeepReleasedFile(const NamespaceFolder& folder, const std::string& fileName, dev_t device, ino_t inode, int fd,
                      ObjectHeader* header, size_t headerLength) {
    // A name of 255 bytes just fits with its terminator; for a longer one the descriptor and
    // mapping are released at once, as the caller has given them up.
    if (fileName.size() >= sizeof(ReleasedFile::fileName)) {
        ReleasedFile unkept = {};
        unkept.fd = fd;
        unkept.header = header;
        unkept.headerLength = headerLength;
        DiscardReleasedFile(unkept);
        return;
    }
    KeptFiles& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    ReleasedFile& slot = SlotFor(kept, folder, fileName);
    slot.owner = ThisProcessId();
    slot.folderDevice = folder.device;
    slot.folderInode = folder.inode;
    std::memcpy(slot.fileName, fileName.c_str(), fileName.size() + 1);
    slot.device = device;
    slot.inode = inode;
    slot.fd = fd;
    slot.header = header;
    slot.headerLength = headerLength;
    slot.releasedAt = ++kept.clock;
}

bool TakeReleasedFile(const NamespaceFolder& folder, const std::string& fileName, ReleasedFile& taken) {
    KeptFiles& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    for (ReleasedFile& slot : kept.slots) {
        if (!SameName(slot, folder, fileName)) continue;
        taken = slot;
        // The slot's header pointer stays behind, harmless because a negative fd keeps SlotFor
        // from discarding it.
        slot.fd = -1;
        return true;
    }
    return false;
}

void DiscardReleasedFile(ReleasedFile& file) {
    if (file.header != nullptr) munmap(file.header, file.headerLength);
    if (file.fd >= 0) close(file.fd);
    file.header = nullptr;
    file.fd = -1;
}

size_t CountReleasedFiles() {
    KeptFiles& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    size_t count = 0;
    for (const ReleasedFile& slot : kept.slots) count += slot.fd >= 0 && slot.owner == ThisProcessId() ? 1 : 0;
    return count;
}

}  // namespace velto_kernel

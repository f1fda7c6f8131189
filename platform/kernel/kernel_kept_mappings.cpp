/*
 * Holds closed mappings in a few slots for reuse, found by the name they were opened under or by
 * their object's key. KeepMapping fills a slot and the two take functions empty it again, so a
 * mapping goes to one taker and has to be kept anew after its next close. One mutex covers the
 * slots, and whatever leaves them is let go of after it is unlocked.
 */
#include "kernel/kernel_kept_mappings.h"

#include <cstring>
#include <mutex>

#include "kernel/kernel_process.h"
#include "kernel/kernel_shared_object.h"

namespace velto_kernel {
namespace {

// A receiver polls one sender, or a few.
const size_t kKeptMappings = 4;

struct KeptMapping {
    pid_t owner = 0;  // a forked child shares the parent's file descriptions and must not use them
    char openedAs[MAX_PATH] = {};
    std::shared_ptr<KernelObject> mapping;  // null: a free slot
    // A plain pointer that keeps nothing alive; it is used only while mapping is set, and Empty
    // clears both together.
    SharedObject* object = nullptr;
    uint64_t keptAt = 0;
};

struct KeptMappings {
    std::mutex mutex;
    KeptMapping slots[kKeptMappings];
    uint64_t clock = 0;
};

KeptMappings& Kept() {
    static KeptMappings* kept = new KeptMappings;  // never destroyed: handles may close after statics
    return *kept;
}

bool Usable(const KeptMapping& slot) { return slot.mapping && slot.owner == ThisProcessId(); }

// Moving mapping out leaves it null, which marks the slot free. The old name, owner and time stay
// behind, but Usable turns the slot down without them.
std::shared_ptr<KernelObject> Empty(KeptMapping& slot, SharedObject** object) {
    if (object != nullptr) *object = slot.object;
    slot.object = nullptr;
    return std::move(slot.mapping);
}

}  // namespace

std::shared_ptr<KernelObject> KeepMapping(const char* openedAs, std::shared_ptr<KernelObject> mapping,
                                          SharedObject* object) {
    const size_t length = strnlen(openedAs, MAX_PATH);
    // The name and its terminator would not fit, so nothing is kept and the caller gets its own
    // mapping back to let go of.
    if (length >= MAX_PATH) return mapping;
    KeptMappings& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    KeptMapping* chosen = nullptr;
    for (KeptMapping& slot : kept.slots) {
        if (Usable(slot) && std::strcmp(slot.openedAs, openedAs) == 0) {
            chosen = &slot;
            break;
        }
        // A free slot wins over an occupied one, otherwise the oldest does: with keptAt 7, 3, 9, 5
        // the second slot is chosen. The loop runs on because a later slot may hold the same name.
        if (chosen == nullptr || !slot.mapping || (chosen->mapping && slot.keptAt < chosen->keptAt)) chosen = &slot;
    }
    std::shared_ptr<KernelObject> leaving = Empty(*chosen, nullptr);
    chosen->owner = ThisProcessId();
    std::memcpy(chosen->openedAs, openedAs, length + 1);
    chosen->mapping = std::move(mapping);
    chosen->object = object;
    chosen->keptAt = ++kept.clock;
    return leaving;
}

std::shared_ptr<KernelObject> TakeKeptMapping(const char* openedAs, SharedObject** object) {
    KeptMappings& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    for (KeptMapping& slot : kept.slots) {
        if (Usable(slot) && strncmp(slot.openedAs, openedAs, MAX_PATH) == 0) return Empty(slot, object);
    }
    return nullptr;
}

std::shared_ptr<KernelObject> TakeKeptMappingOf(const std::string& key) {
    KeptMappings& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    for (KeptMapping& slot : kept.slots) {
        if (Usable(slot) && slot.object->key() == key) return Empty(slot, nullptr);
    }
    return nullptr;
}

// Empties the slots of every owner, including those a forked child inherited, since it does not
// ask Usable.
void ForgetKeptMappings() {
    std::shared_ptr<KernelObject> leaving[kKeptMappings];
    {
        KeptMappings& kept = Kept();
        std::lock_guard<std::mutex> lock(kept.mutex);
        for (size_t index = 0; index < kKeptMappings; ++index) leaving[index] = Empty(kept.slots[index], nullptr);
    }
    // Let go of outside the lock: a release may park the object's pages, or close its file.
}

size_t CountKeptMappings() {
    KeptMappings& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    size_t count = 0;
    for (const KeptMapping& slot : kept.slots) count += Usable(slot) ? 1 : 0;
    return count;
}

}  // namespace velto_kernel

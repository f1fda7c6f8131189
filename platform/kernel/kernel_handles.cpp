// The process-local handle table, CloseHandle and WaitForSingleObject for every kind.
#include "kernel/kernel_handles.h"

#include <mutex>
#include <unordered_map>

#include "kernel/kernel_call_counts.h"

namespace velto_kernel {
namespace {

typedef std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> HandleMap;

// Entries of closed handles, kept for the next handles: a receiver opens and closes a handle of
// its sender's description block every frame, and a new entry each time would be an allocation.
const size_t kSpareEntries = 8;

struct HandleTable {
    std::mutex mutex;
    HandleMap objects;
    // Multiples of four like Windows handles; never reused, so a stale handle stays invalid.
    uintptr_t next = 4;
    HandleMap::node_type spare[kSpareEntries];
    size_t spareCount = 0;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // never destroyed: objects may close at exit
    return *table;
}

uintptr_t HandleValue(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

// GetCurrentProcess() and GetCurrentThread(): INVALID_HANDLE_VALUE is the current process.
bool IsPseudoHandle(HANDLE handle) {
    const intptr_t value = reinterpret_cast<intptr_t>(handle);
    return value == -1 || value == -2;
}

// The calling process or thread ends only after this call returns, so a wait on it always runs
// out, as on Windows (an endless wait on it never returns there either).
DWORD WaitOnSelf(DWORD milliseconds) {
    Sleep(milliseconds);
    return WAIT_TIMEOUT;
}

}  // namespace

KernelObject::~KernelObject() = default;

DWORD KernelObject::Wait(DWORD) {
    SetThreadError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

void KernelObject::LastHandleClosed(std::shared_ptr<KernelObject>&) {}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    if (!object) {
        SetThreadError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    uintptr_t value = table.next;
    table.next += 4;
    if (table.spareCount > 0) {
        HandleMap::node_type entry = std::move(table.spare[--table.spareCount]);
        entry.key() = value;
        entry.mapped() = std::move(object);
        table.objects.insert(std::move(entry));
    } else {
        table.objects.emplace(value, std::move(object));
    }
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    auto found = Table().objects.find(HandleValue(handle));
    return found == Table().objects.end() ? nullptr : found->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.objects.find(HandleValue(handle));
    if (found == table.objects.end()) return nullptr;
    HandleMap::node_type entry = table.objects.extract(found);
    std::shared_ptr<KernelObject> object = std::move(entry.mapped());
    if (table.spareCount < kSpareEntries) table.spare[table.spareCount++] = std::move(entry);
    return object;
}

size_t CountHandles() {
    std::lock_guard<std::mutex> lock(Table().mutex);
    return Table().objects.size();
}

void DropSpareHandleEntries() {
    std::lock_guard<std::mutex> lock(Table().mutex);
    for (size_t index = 0; index < Table().spareCount; ++index) Table().spare[index] = HandleMap::node_type();
    Table().spareCount = 0;
}

}  // namespace velto_kernel

extern "C" {

BOOL WINAPI CloseHandle(HANDLE hObject) {
    velto_kernel::CountCall(velto_kernel::KernelCall::kCloseHandle);
    if (velto_kernel::IsPseudoHandle(hObject)) return TRUE;  // nothing to close, as on Windows
    std::shared_ptr<velto_kernel::KernelObject> object = velto_kernel::RemoveHandle(hObject);
    if (!object) {
        velto_kernel::SetThreadError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Outside the table's lock: the last release may take the namespace lock.
    if (object.use_count() == 1) object->LastHandleClosed(object);
    object.reset();
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    velto_kernel::CountCall(velto_kernel::KernelCall::kWaitForSingleObject);
    if (velto_kernel::IsPseudoHandle(hHandle)) return velto_kernel::WaitOnSelf(dwMilliseconds);
    std::shared_ptr<velto_kernel::KernelObject> object = velto_kernel::LookupHandle(hHandle);
    if (!object) {
        velto_kernel::SetThreadError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(dwMilliseconds);
}

}  // extern "C"

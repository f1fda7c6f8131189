// File mappings backed by the paging file: CreateFileMappingA, OpenFileMappingA, views and
// VirtualQuery. A view always covers the whole mapping, whose size its creator fixed, in whole
// pages as on Windows: the bytes past the size up to the page's end are the mapping's too.
#include <sys/mman.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kernel/kernel_call_counts.h"
#include "kernel/kernel_handles.h"
#include "kernel/kernel_kept_mappings.h"
#include "kernel/kernel_object_name.h"
#include "kernel/kernel_page_cache.h"
#include "kernel/kernel_shared_object.h"
#include "kernel/kernel_texture_section.h"

namespace velto_kernel {
namespace {

const DWORD kReadAccess = FILE_MAP_READ | FILE_MAP_WRITE;
// Views start on this boundary of the mapping, as on Windows (its allocation granularity).
const uint64_t kViewOffsetGranularity = 65536;

struct FileMapping : KernelObject {
    std::shared_ptr<SharedObject> object;
    DWORD access = 0;  // what this handle's views may do
    // The name an OpenFileMappingA call gave, under which a closed handle is kept; empty otherwise.
    char openedAs[MAX_PATH] = {};

    // A mapping handle carries no right to wait on it.
    DWORD Wait(DWORD) override {
        SetThreadError(ERROR_ACCESS_DENIED);
        return WAIT_FAILED;
    }

    void LastHandleClosed(std::shared_ptr<KernelObject>& self) override {
        if (openedAs[0] == '\0' || !object->SetAside(object)) return;
        // What had to make room goes here, outside every lock.
        std::shared_ptr<KernelObject> leaving = KeepMapping(openedAs, std::move(self), object.get());
    }
};

// A view holds its pages, not the object: as on Windows, the name goes with the last handle
// while the memory stays for the views that are left.
struct View {
    size_t size;  // whole pages
    DWORD protect;
    DWORD allocationProtect;
    // Where the pages of a small named mapping are parked when the view goes (see ParkPages).
    bool parksPages;
    dev_t device;
    ino_t inode;
    off_t dataOffset;
};

typedef std::map<uintptr_t, View> ViewMap;

// Entries of unmapped views, kept for the next views: a receiver maps and unmaps its sender's
// description block every frame, and a new entry each time would be an allocation.
const size_t kSpareViewEntries = 8;

struct ViewTable {
    std::mutex mutex;
    ViewMap byAddress;
    ViewMap::node_type spare[kSpareViewEntries];
    size_t spareCount = 0;

    void Add(uintptr_t address, const View& view) {
        if (spareCount == 0) {
            byAddress[address] = view;
            return;
        }
        ViewMap::node_type entry = std::move(spare[--spareCount]);
        entry.key() = address;
        entry.mapped() = view;
        const auto inserted = byAddress.insert(std::move(entry));
        if (!inserted.inserted) inserted.position->second = view;
    }
    void Remove(ViewMap::iterator found) {
        ViewMap::node_type entry = byAddress.extract(found);
        if (spareCount < kSpareViewEntries) spare[spareCount++] = std::move(entry);
    }
};

ViewTable& Views() {
    static ViewTable* views = new ViewTable;  // never destroyed: views may outlive statics
    return *views;
}

bool ValidProtection(DWORD protect) { return protect == PAGE_READWRITE || protect == PAGE_READONLY; }

HANDLE InsertMapping(const ObjectResult& result, DWORD access, const char* openedAs = nullptr) {
    if (!result.object) return nullptr;
    auto mapping = std::make_shared<FileMapping>();
    mapping->object = result.object;
    mapping->access = access;
    if (openedAs != nullptr && strnlen(openedAs, MAX_PATH) < MAX_PATH) std::strcpy(mapping->openedAs, openedAs);
    return InsertHandle(mapping);
}

// A handle of the mapping this process kept when it last closed one opened by that name, if the
// object lives on and the access asked for is the mapping's; null when the open must go the long
// way (which also gives every error).
HANDLE ReopenKeptMapping(DWORD access, LPCSTR name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    SharedObject* object = nullptr;
    std::shared_ptr<KernelObject> kept = TakeKeptMapping(name, &object);
    if (!kept) return nullptr;
    if (((access & FILE_MAP_WRITE) && object->header().protect != PAGE_READWRITE) || !object->Resume())
        return nullptr;  // let go of here, outside every lock
    static_cast<FileMapping&>(*kept).access = access;
    return InsertHandle(std::move(kept));
}

// Creates or opens a mapping of that kind with the last error of CreateFileMappingA.
HANDLE CreateMappingOfKind(ObjectKind kind, LPCSTR name, uint64_t size, DWORD protect) {
    ObjectRequest request;
    request.kind = kind;
    request.name = name;
    request.dataSize = size;
    request.protect = protect;
    ObjectResult result = AcquireObject(request);
    DWORD access = protect == PAGE_READWRITE ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ;
    return FinishCreate(InsertMapping(result, access), result);
}

// The view that contains address, or end().
std::map<uintptr_t, View>::iterator FindView(uintptr_t address) {
    auto& views = Views().byAddress;
    auto after = views.upper_bound(address);
    if (after == views.begin()) return views.end();
    auto candidate = std::prev(after);
    return address - candidate->first < candidate->second.size ? candidate : views.end();
}

// Checks a view request against the mapping: the access its handle grants, the offset (only 0
// here; the system never maps at another) and the length (at most the mapping's whole pages).
DWORD CheckViewRequest(const FileMapping& mapping, DWORD access, uint64_t offset, SIZE_T length) {
    if ((access & kReadAccess) == 0) return ERROR_INVALID_PARAMETER;
    if (offset % kViewOffsetGranularity != 0) return ERROR_MAPPED_ALIGNMENT;
    if (offset != 0) return ERROR_INVALID_PARAMETER;
    const bool write = (access & FILE_MAP_WRITE) != 0;
    if ((write && !(mapping.access & FILE_MAP_WRITE)) || !(mapping.access & kReadAccess)) return ERROR_ACCESS_DENIED;
    if (MappedDataLength(mapping.object->dataSize()) > SIZE_MAX) return ERROR_NOT_ENOUGH_MEMORY;
    if (length > MappedDataLength(mapping.object->dataSize())) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

}  // namespace

size_t CountViews() {
    std::lock_guard<std::mutex> lock(Views().mutex);
    return Views().byAddress.size();
}

void DropSpareViewEntries() {
    std::lock_guard<std::mutex> lock(Views().mutex);
    for (size_t index = 0; index < Views().spareCount; ++index) Views().spare[index] = ViewMap::node_type();
    Views().spareCount = 0;
}

HANDLE CreateTextureSection(const char* name, uint64_t size) {
    return WithoutExceptions<HANDLE>(nullptr, [&]() -> HANDLE {
        return CreateMappingOfKind(ObjectKind::kSharedTexture, name, size, PAGE_READWRITE);
    });
}

HANDLE OpenTextureSection(const char* name) {
    return WithoutExceptions<HANDLE>(nullptr, [&]() -> HANDLE {
        return InsertMapping(OpenExistingObject(ObjectKind::kSharedTexture, name), FILE_MAP_ALL_ACCESS);
    });
}

}  // namespace velto_kernel

using namespace velto_kernel;

extern "C" {

HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                                 DWORD dwMaximumSizeLow, LPCSTR lpName) {
    CountCall(KernelCall::kCreateFileMapping);
    return WithoutExceptions<HANDLE>(nullptr, [&]() -> HANDLE {
        if (hFile != INVALID_HANDLE_VALUE) {  // only paging-file mappings exist here
            SetThreadError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
        if (!ValidProtection(flProtect) || size == 0) {
            SetThreadError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        std::string name;
        if (!ResolveObjectNameForCall(lpName, &name)) return nullptr;
        return CreateMappingOfKind(ObjectKind::kMapping, name.c_str(), size, flProtect);
    });
}

HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) {
    CountCall(KernelCall::kOpenFileMapping);
    return WithoutExceptions<HANDLE>(nullptr, [&]() -> HANDLE {
        if (HANDLE kept = ReopenKeptMapping(dwDesiredAccess, lpName)) return kept;
        std::string name;
        if (!ResolveObjectNameForCall(lpName, &name)) return nullptr;
        ObjectResult result = OpenExistingObject(ObjectKind::kMapping, name.c_str());
        if (!result.object) return nullptr;
        if ((dwDesiredAccess & FILE_MAP_WRITE) && result.object->header().protect != PAGE_READWRITE) {
            SetThreadError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        return InsertMapping(result, dwDesiredAccess, lpName);
    });
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
    CountCall(KernelCall::kMapViewOfFile);
    return WithoutExceptions<LPVOID>(nullptr, [&]() -> LPVOID {
        std::shared_ptr<FileMapping> mapping = LookupHandleAs<FileMapping>(hFileMappingObject);
        if (!mapping) {
            SetThreadError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        const uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
        const DWORD refused = CheckViewRequest(*mapping, dwDesiredAccess, offset, dwNumberOfBytesToMap);
        if (refused != ERROR_SUCCESS) {
            SetThreadError(refused);
            return nullptr;
        }
        // Whatever length was asked for, the view is the whole mapping.
        const SharedObject& object = *mapping->object;
        const bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
        const size_t size = static_cast<size_t>(MappedDataLength(object.dataSize()));
        const int protection = write ? PROT_READ | PROT_WRITE : PROT_READ;
        const off_t dataOffset = static_cast<off_t>(object.dataOffset());
        void* address = object.KeepsPagesWhenReleased()
                            ? TakeParkedPages(object.device(), object.inode(), dataOffset, size, protection)
                            : nullptr;
        if (address == nullptr) address = mmap(nullptr, size, protection, MAP_SHARED, object.fd(), dataOffset);
        if (address == MAP_FAILED) {
            SetThreadError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(Views().mutex);
        Views().Add(reinterpret_cast<uintptr_t>(address),
                    View{size, write ? DWORD(PAGE_READWRITE) : DWORD(PAGE_READONLY), object.header().protect,
                         object.KeepsPagesWhenReleased(), object.device(), object.inode(), dataOffset});
        return address;
    });
}

// Any address inside a view unmaps the whole view, as on Windows.
BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
    CountCall(KernelCall::kUnmapViewOfFile);
    std::lock_guard<std::mutex> lock(Views().mutex);
    auto found = FindView(reinterpret_cast<uintptr_t>(lpBaseAddress));
    if (found == Views().byAddress.end()) {
        SetThreadError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    const View& view = found->second;
    void* address = reinterpret_cast<void*>(found->first);
    if (view.parksPages)
        ParkPages(view.device, view.inode, view.dataOffset, view.size,
                  view.protect == PAGE_READWRITE ? PROT_READ | PROT_WRITE : PROT_READ, address);
    else
        munmap(address, view.size);
    Views().Remove(found);
    return TRUE;
}

SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
    CountCall(KernelCall::kVirtualQuery);
    if (lpBuffer == nullptr || dwLength < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetThreadError(ERROR_BAD_LENGTH);
        return 0;
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(lpAddress);
    std::lock_guard<std::mutex> lock(Views().mutex);
    auto view = FindView(address);
    if (view == Views().byAddress.end()) {  // only views are known to the stand-in
        SetThreadError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // From the page of the address to the view's end: for the view's own address, the
    // mapping's size rounded up to whole pages.
    uintptr_t page = address & ~static_cast<uintptr_t>(SystemPageSize() - 1);
    MEMORY_BASIC_INFORMATION info{};
    info.BaseAddress = reinterpret_cast<LPVOID>(page);
    info.AllocationBase = reinterpret_cast<LPVOID>(view->first);
    info.AllocationProtect = view->second.allocationProtect;
    info.RegionSize = view->first + view->second.size - page;
    info.State = MEM_COMMIT;
    info.Protect = view->second.protect;
    info.Type = MEM_MAPPED;
    *lpBuffer = info;
    return sizeof info;
}

}  // extern "C"

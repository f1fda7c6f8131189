// File mappings backed by the paging file: CreateFileMappingA, OpenFileMappingA, views and
// VirtualQuery. A view always covers the whole mapping, whose size its creator fixed.
#include <sys/mman.h>

#include <map>
#include <mutex>

#include "kernel/kernel_call_counts.h"
#include "kernel/kernel_handles.h"
#include "kernel/kernel_page_cache.h"
#include "kernel/kernel_shared_object.h"
#include "kernel/kernel_texture_section.h"

namespace velto_kernel {
namespace {

const DWORD kReadAccess = FILE_MAP_READ | FILE_MAP_WRITE;

struct FileMapping : KernelObject {
    std::shared_ptr<SharedObject> object;
    DWORD access = 0;  // what this handle's views may do
};

struct View {
    size_t size;
    DWORD protect;
    std::shared_ptr<SharedObject> object;  // a view keeps its mapping alive, as on Windows
};

struct ViewTable {
    std::mutex mutex;
    std::map<uintptr_t, View> byAddress;
};

ViewTable& Views() {
    static ViewTable* views = new ViewTable;  // never destroyed: views may outlive statics
    return *views;
}

bool ValidProtection(DWORD protect) { return protect == PAGE_READWRITE || protect == PAGE_READONLY; }

HANDLE InsertMapping(const ObjectResult& result, DWORD access) {
    if (!result.object) return nullptr;
    auto mapping = std::make_shared<FileMapping>();
    mapping->object = result.object;
    mapping->access = access;
    return InsertHandle(mapping);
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

}  // namespace

size_t CountViews() {
    std::lock_guard<std::mutex> lock(Views().mutex);
    return Views().byAddress.size();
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
        return CreateMappingOfKind(ObjectKind::kMapping, lpName, size, flProtect);
    });
}

HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) {
    CountCall(KernelCall::kOpenFileMapping);
    return WithoutExceptions<HANDLE>(nullptr, [&]() -> HANDLE {
        ObjectResult result = OpenExistingObject(ObjectKind::kMapping, lpName);
        if (!result.object) return nullptr;
        if ((dwDesiredAccess & FILE_MAP_WRITE) && result.object->header().protect != PAGE_READWRITE) {
            SetThreadError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        return InsertMapping(result, dwDesiredAccess);
    });
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T) {
    CountCall(KernelCall::kMapViewOfFile);
    return WithoutExceptions<LPVOID>(nullptr, [&]() -> LPVOID {
        std::shared_ptr<FileMapping> mapping = LookupHandleAs<FileMapping>(hFileMappingObject);
        if (!mapping) {
            SetThreadError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // Views start at the mapping's first byte; the system never maps at an offset.
        if (dwFileOffsetHigh != 0 || dwFileOffsetLow != 0 || (dwDesiredAccess & kReadAccess) == 0) {
            SetThreadError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
        if ((write && !(mapping->access & FILE_MAP_WRITE)) || !(mapping->access & kReadAccess)) {
            SetThreadError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        const SharedObject& object = *mapping->object;
        if (object.dataSize() > SIZE_MAX) {
            SetThreadError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        size_t size = static_cast<size_t>(object.dataSize());
        const int protection = write ? PROT_READ | PROT_WRITE : PROT_READ;
        const off_t offset = static_cast<off_t>(object.dataOffset());
        void* address = object.KeepsPagesWhenReleased()
                            ? TakeParkedPages(object.device(), object.inode(), offset, size, protection)
                            : nullptr;
        if (address == nullptr)
            address = mmap(nullptr, size, protection, MAP_SHARED, object.fd(), offset);
        if (address == MAP_FAILED) {
            SetThreadError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(Views().mutex);
        Views().byAddress[reinterpret_cast<uintptr_t>(address)] = View{size, write ? DWORD(PAGE_READWRITE) : DWORD(PAGE_READONLY), mapping->object};
        return address;
    });
}

BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
    CountCall(KernelCall::kUnmapViewOfFile);
    std::shared_ptr<SharedObject> released;
    {
        std::lock_guard<std::mutex> lock(Views().mutex);
        auto found = Views().byAddress.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
        if (found == Views().byAddress.end()) {
            SetThreadError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        const View& view = found->second;
        void* address = reinterpret_cast<void*>(found->first);
        if (view.object->KeepsPagesWhenReleased())
            ParkPages(view.object->device(), view.object->inode(), static_cast<off_t>(view.object->dataOffset()),
                      view.size, view.protect == PAGE_READWRITE ? PROT_READ | PROT_WRITE : PROT_READ, address);
        else
            munmap(address, view.size);
        released = std::move(found->second.object);
        Views().byAddress.erase(found);
    }
    return TRUE;  // the object is released here, outside the view table's lock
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
    // From the page of the address to the view's end: for the view's own address, exactly the
    // size its creator gave the mapping.
    uintptr_t page = address & ~static_cast<uintptr_t>(SystemPageSize() - 1);
    MEMORY_BASIC_INFORMATION info{};
    info.BaseAddress = reinterpret_cast<LPVOID>(page);
    info.AllocationBase = reinterpret_cast<LPVOID>(view->first);
    info.AllocationProtect = view->second.object->header().protect;
    info.RegionSize = view->first + view->second.size - page;
    info.State = MEM_COMMIT;
    info.Protect = view->second.protect;
    info.Type = MEM_MAPPED;
    *lpBuffer = info;
    return sizeof info;
}

}  // extern "C"

// A named shared-memory block with its "_mutex" mutex, as seen from one process.
#include "registry/velto_shared_memory.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::unique_ptr<char[]> CopyOfName(const char* name) {
    const size_t length = std::strlen(name);
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), name, length + 1);
    return copy;
}

// The bytes the whole view really covers: another process may have created the block smaller
// than this one asked for, and nobody may read or write past it.
SIZE_T QueryViewSize(const void* view) {
    MEMORY_BASIC_INFORMATION information = {};
    if (VirtualQuery(view, &information, sizeof(information)) == 0) return 0;
    return information.RegionSize;
}

}  // namespace

const char* SystemErrorText(DWORD error) {
    switch (error) {
    case ERROR_TOO_MANY_OPEN_FILES:
        return "too many open files";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "not enough memory, or the objects folder is full";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_INVALID_HANDLE:
        return "the name belongs to an object of another kind";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the name is too long";
    default:
        return "system error";
    }
}

VeltoSharedMemory::~VeltoSharedMemory() { Close(); }

int VeltoSharedMemory::Create(const char* blockName, DWORD blockSize) {
    if (IsOpen()) return VELTO_ALREADY_OPEN;
    if (blockName == nullptr) return VELTO_CREATE_FAILED;

    // A stale code from an earlier call must not be taken for this call's answer.
    SetLastError(ERROR_SUCCESS);
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, blockSize, blockName);
    if (mapping == nullptr) return VELTO_CREATE_FAILED;

    const DWORD error = GetLastError();
    const bool existed = error == ERROR_ALREADY_EXISTS;
    if (error != ERROR_SUCCESS && !existed) {
        // The decimal is the code read as signed 32 bits, as on a platform whose long has 32 bits.
        std::printf("VeltoSharedMemory::Create - Error = %ld (0x%x)\n", static_cast<long>(static_cast<LONG>(error)),
                    static_cast<unsigned int>(error));
        std::fflush(stdout);
    }

    if (!MapAndOpenMutex(blockName)) {
        Close();
        return VELTO_CREATE_FAILED;
    }
    name = CopyOfName(blockName);
    size = blockSize;
    return existed ? VELTO_OPENED_EXISTING : VELTO_CREATED_NEW;
}

bool VeltoSharedMemory::Open(const char* blockName) {
    if (IsOpen()) return true;
    if (blockName == nullptr) return false;

    mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, blockName);
    if (mapping == nullptr) return false;

    if (!MapAndOpenMutex(blockName)) {
        Close();
        return false;
    }
    name = CopyOfName(blockName);
    size = 0;
    return true;
}

bool VeltoSharedMemory::MapAndOpenMutex(const char* blockName) {
    view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (view == nullptr) return false;
    viewSize = QueryViewSize(view);
    if (viewSize == 0) return false;

    const std::string mutexName = std::string(blockName) + "_mutex";
    mutex = CreateMutexA(nullptr, FALSE, mutexName.c_str());
    return mutex != nullptr;
}

bool VeltoSharedMemory::OpenView(const char* blockName) {
    if (IsOpen()) return std::strcmp(name.get(), blockName) == 0;
    if (blockName == nullptr) return false;
    if (mutex == nullptr || name == nullptr || std::strcmp(name.get(), blockName) != 0) {
        Close();
        return Open(blockName);
    }
    mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, blockName);
    if (mapping == nullptr) return false;
    view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    viewSize = view != nullptr ? QueryViewSize(view) : 0;
    if (viewSize == 0) {
        CloseView();
        return false;
    }
    return true;
}

void VeltoSharedMemory::CloseView() {
    // Closing while locked is the owner's mistake; the mutex must not stay taken with it.
    if (mutex != nullptr && lockCount > 0) ReleaseMutex(mutex);
    lockCount = 0;
    if (view != nullptr) {
        UnmapViewOfFile(view);
        view = nullptr;
    }
    viewSize = 0;
    if (mapping != nullptr) {
        CloseHandle(mapping);
        mapping = nullptr;
    }
}

void VeltoSharedMemory::Close() {
    CloseView();
    if (mutex != nullptr) {
        CloseHandle(mutex);
        mutex = nullptr;
    }
    name.reset();
}

char* VeltoSharedMemory::Lock() {
    if (lockCount < 0 || mutex == nullptr || view == nullptr) return nullptr;
    if (lockCount > 0) {
        ++lockCount;
        return view;
    }

    const DWORD waited = WaitForSingleObject(mutex, VELTO_LOCK_WAIT_MS);
    if (waited == WAIT_ABANDONED) {
        // The previous owner died inside its operation: the bytes may be half written. This
        // thread now owns the mutex; give it back and fail this operation, the next one goes on.
        ReleaseMutex(mutex);
        return nullptr;
    }
    if (waited != WAIT_OBJECT_0) return nullptr;

    ++lockCount;
    return view;
}

void VeltoSharedMemory::Unlock() {
    if (lockCount <= 0) return;  // an Unlock without its Lock must not release someone's mutex
    --lockCount;
    if (lockCount == 0) ReleaseMutex(mutex);
}

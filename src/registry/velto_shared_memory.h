// A named shared-memory block with its "_mutex" mutex, as seen from one process.
#pragma once

#include <memory>

#include "platform/win32.h"

enum VeltoCreateResult {
    VELTO_CREATE_FAILED = 0,
    VELTO_CREATED_NEW = 1,
    VELTO_OPENED_EXISTING = 2,
    VELTO_ALREADY_OPEN = 3,
};

#define VELTO_LOCK_WAIT_MS 67

// A few words for the system errors that making or opening a block meets, for diagnostics.
const char* SystemErrorText(DWORD error);

class VeltoSharedMemory {
public:
    VeltoSharedMemory() = default;
    ~VeltoSharedMemory();
    VeltoSharedMemory(const VeltoSharedMemory&) = delete;
    VeltoSharedMemory& operator=(const VeltoSharedMemory&) = delete;

    int Create(const char* name, DWORD size);
    bool Open(const char* name);
    void Close();
    // For a block that is read again and again but must not be held in between (holding it would
    // keep it alive): CloseView gives back the mapping and keeps the mutex; OpenView of the same
    // name then opens the mapping alone, of another name it opens the block afresh.
    bool OpenView(const char* name);
    void CloseView();
    char* Lock();
    void Unlock();
    // For readers that share the block under another guard (the sender's frame block): the view
    // without the mutex, and the mutex to wait at while the sender writes.
    const char* View() const { return view; }
    HANDLE Mutex() const { return mutex; }

    bool IsOpen() const { return mapping != nullptr; }
    int LockCount() const { return lockCount; }
    DWORD Size() const { return size; }
    const char* Name() const { return name.get(); }
    // Bytes actually mapped: the creator's size, which may be smaller than what this process asked for.
    SIZE_T ViewSize() const { return viewSize; }

private:
    bool MapAndOpenMutex(const char* blockName);

    char* view = nullptr;
    HANDLE mapping = nullptr;
    HANDLE mutex = nullptr;
    int lockCount = 0;
    std::unique_ptr<char[]> name;
    DWORD size = 0;
    SIZE_T viewSize = 0;
};

// The process-local handle table that every kernel object kind of the stand-in shares, so that
// WaitForSingleObject and CloseHandle work on any handle, whichever area made it (mappings and
// mutexes here, process handles in user/, and so on).
#pragma once

#include <memory>

#include "platform/win32.h"

namespace velto_kernel {

// One kernel object as a handle sees it. A kind overrides Wait if it can be waited on; the
// object is destroyed when its last handle is closed (and no other shared_ptr holds it), so
// the destructor is the kind's one release path.
struct KernelObject {
    virtual ~KernelObject();
    // Default: not waitable; sets ERROR_INVALID_HANDLE and returns WAIT_FAILED.
    virtual DWORD Wait(DWORD milliseconds);
    // CloseHandle closed the last handle of `self`, and nothing else refers to it. A kind may keep
    // it for a later open by moving `self` away; default: nothing, and the object goes.
    virtual void LastHandleClosed(std::shared_ptr<KernelObject>& self);
};

// Adds the object under a new handle: a small process-local number, never null and never
// INVALID_HANDLE_VALUE, and never reused within the process, so a stale handle cannot reach an
// object opened later. Returns null (ERROR_NOT_ENOUGH_MEMORY) only if the table cannot grow.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object a handle stands for, or null for an unknown or closed handle. Sets no error.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object, if the handle is known and of kind T; null otherwise. Sets no error.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes the handle from the table and hands its object back (null if unknown). The caller
// drops the reference outside the table's lock, so a destructor may use the table itself.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);

// How many handles the table holds (for tests).
size_t CountHandles();

// Frees the entries of closed handles kept for the next handles (for tests).
void DropSpareHandleEntries();

// Sets the calling thread's last error without counting a SetLastError call, for the stand-in's
// own functions.
void SetThreadError(DWORD code);

// Runs an API call's body so that no C++ exception (an allocation failing) reaches the caller:
// the call then fails with ERROR_NOT_ENOUGH_MEMORY and returns failure.
template <class Result, class Body>
Result WithoutExceptions(Result failure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        SetThreadError(ERROR_NOT_ENOUGH_MEMORY);
        return failure;
    }
}

}  // namespace velto_kernel

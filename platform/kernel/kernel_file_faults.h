// The file-system calls by which the stand-in judges whether a named object is alive, with the
// faults tests may inject into them, and the one report of a look that failed.
#pragma once

#include "platform/win32.h"

namespace velto_kernel {

enum class FileCall { kOpen, kStat, kLock, kList, kCount };

// The errno a test asked this call to fail with (0: run the call).
int InjectedFileFault(FileCall call);

// The Win32 error for a failed look at an object file: ERROR_TOO_MANY_OPEN_FILES for EMFILE and
// ENFILE, ERROR_NOT_ENOUGH_MEMORY for ENOMEM, ERROR_ACCESS_DENIED otherwise.
DWORD ErrorFromLookErrno(int code);

// A failed look proves nothing about the object's owner: what was looked at stays in place, and
// standard error says so once per cause ("too many open files"), with the file it was.
void ReportFailedLook(const char* what, const char* fileName, int code);

}  // namespace velto_kernel

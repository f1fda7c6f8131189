// What a name given to CreateFileMappingA, CreateMutexA and their Open calls stands for, with
// the errors Windows gives: a name is one component of the session's namespace, optionally
// after "Local\" (the same namespace) or "Global\" (a namespace of its own).
#pragma once

#include <string>

#include "platform/win32.h"

namespace velto_kernel {

// The name the object is kept under: empty for an unnamed object (a null or empty name).
// Returns false, with *error set, for names Windows refuses: 260 bytes or more
// (ERROR_FILENAME_EXCED_RANGE), a leading backslash (ERROR_BAD_PATHNAME), a prefix with nothing
// after it (ERROR_INVALID_NAME), any other backslash (ERROR_PATH_NOT_FOUND).
bool ResolveObjectName(const char* given, std::string* name, DWORD* error);

// The same for the API calls: a refused name sets the calling thread's last error.
bool ResolveObjectNameForCall(const char* given, std::string* name);

}  // namespace velto_kernel

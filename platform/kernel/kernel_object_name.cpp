// Object names as the session namespace reads them.
#include "kernel/kernel_object_name.h"

#include <cstring>

#include "kernel/kernel_handles.h"
#include "kernel/kernel_namespace.h"

namespace velto_kernel {
namespace {

const char kLocalPrefix[] = "Local\\";    // the session namespace itself, named
const char kGlobalPrefix[] = "Global\\";  // kept as part of the name: a namespace apart

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

}  // namespace

bool ResolveObjectName(const char* given, std::string* name, DWORD* error) {
    name->clear();
    if (given == nullptr || given[0] == '\0') return true;
    const size_t length = strnlen(given, kMaxObjectNameLength + 1);
    if (length > kMaxObjectNameLength) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    std::string full(given, length);
    if (full[0] == '\\') {
        *error = ERROR_BAD_PATHNAME;
        return false;
    }
    // Prefixes are matched as written: "local\" names no namespace (and so fails below).
    size_t componentStart = 0;
    if (StartsWith(full, kLocalPrefix)) {
        full.erase(0, strlen(kLocalPrefix));
    } else if (StartsWith(full, kGlobalPrefix)) {
        componentStart = strlen(kGlobalPrefix);
    }
    if (full.size() == componentStart) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    if (full.find('\\', componentStart) != std::string::npos) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    *name = full;
    return true;
}

bool ResolveObjectNameForCall(const char* given, std::string* name) {
    DWORD error = ERROR_SUCCESS;
    if (ResolveObjectName(given, name, &error)) return true;
    SetThreadError(error);
    return false;
}

}  // namespace velto_kernel

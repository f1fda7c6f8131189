// HKEY_CURRENT_USER over the hive file: process-local key handles and the value calls.
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/win32.h"
#include "registry/registry_hive_file.h"

using velto_registry::KeyPath;
using velto_registry::RegistryDocument;
using velto_registry::RegistryValue;

namespace {

// Both limits count bytes, since they are compared with std::string::size. The first applies to
// each component of a path, not to the path as a whole.
const size_t kMaxKeyNameLength = 255;
const size_t kMaxValueNameLength = 16383;
// The range, both ends included, of the handle values that stand for fixed roots. InsertKey hands
// out its own numbers starting at 0x1000.
const uintptr_t kPredefinedFirst = 0x80000000u;
const uintptr_t kPredefinedLast = 0x800000FFu;

// What a key handle stands for; the hive is the one that was current when it was opened.
struct OpenKey {
    std::string hivePath;
    // The full path from the root, not relative to the handle it was opened through; empty means
    // the root itself.
    KeyPath key;
    // The rights asked for at open or create time. Value calls test them on their own handle, and
    // CreateKeyHandle tests those of the parent.
    REGSAM access = 0;
};

// One mutex guards both the map and the counter. Entries are copied in and out under it, so hive
// reads and rewrites run without holding it, and closing a handle in one thread does not disturb a
// call already working on its copy.
struct KeyTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, OpenKey> keys;
    // Never reused, so a stale handle cannot reach a key opened later.
    uintptr_t next = 0x1000;
};

// Built on first use, so a registry call made during another file's static initialisation still
// finds a constructed table.
KeyTable& Keys() {
    static KeyTable table;
    return table;
}

uintptr_t HandleValue(HKEY key) { return reinterpret_cast<uintptr_t>(key); }

// Turns a handle into its own copy of the key data. HKEY_CURRENT_USER has no table entry: its hive
// path is resolved again on every call, while an opened handle stays with the path stored in it.
LSTATUS LookUpKey(HKEY handle, OpenKey& key) {
    if (handle == HKEY_CURRENT_USER) {
        key.hivePath = velto_registry::ResolveHivePath();
        key.key.clear();
        key.access = KEY_ALL_ACCESS;
        return key.hivePath.empty() ? ERROR_PATH_NOT_FOUND : ERROR_SUCCESS;
    }
    // Root handles may arrive sign-extended to 64 bits, so just the low half is compared:
    // 0xFFFFFFFF80000002 becomes 0x80000002 and is refused here. The table lookup below uses the
    // full value.
    const uintptr_t value = HandleValue(handle) & 0xFFFFFFFFu;
    if (value >= kPredefinedFirst && value <= kPredefinedLast) return ERROR_ACCESS_DENIED;  // only the user's hive
    KeyTable& table = Keys();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.keys.find(HandleValue(handle));
    if (found == table.keys.end()) return ERROR_INVALID_HANDLE;
    key = found->second;
    return ERROR_SUCCESS;
}

HKEY InsertKey(OpenKey key) {
    KeyTable& table = Keys();
    std::lock_guard<std::mutex> lock(table.mutex);
    const uintptr_t handle = table.next;
    // Handles run 0x1000, 0x1004, 0x1008. The counter advances before the insertion, so an emplace
    // that throws skips a number and never hands it out twice.
    table.next += 4;
    table.keys.emplace(handle, std::move(key));
    return reinterpret_cast<HKEY>(handle);
}

// An empty name passes, as the unnamed default value needs. A name of exactly maxLength bytes
// passes too.
bool IsStorableName(const std::string& name, size_t maxLength) {
    if (name.size() > maxLength) return false;
    // A line break would end the line that holds the name in the hive file.
    return name.find('\n') == std::string::npos && name.find('\r') == std::string::npos;
}

// Appends the components of subKey to the parent's path: {"Software"} with "Quorrin\\Velto" gives
// {"Software", "Quorrin", "Velto"}. The child also copies the parent's hive path and rights; the
// open and create calls overwrite the rights. On failure child may be half filled and must not be
// used.
LSTATUS SubKey(const OpenKey& parent, LPCSTR subKey, OpenKey& child) {
    child = parent;
    // A path is relative to its parent key: it may not start at a root.
    if (subKey != nullptr && subKey[0] == '\\') return ERROR_BAD_PATHNAME;
    for (const std::string& component : velto_registry::SplitKeyPath(subKey)) {
        // A key name longer than 255 characters is a bad parameter, as a line break in it is.
        if (!IsStorableName(component, kMaxKeyNameLength)) return ERROR_INVALID_PARAMETER;
        child.key.push_back(component);
    }
    return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The key subKey names below parentHandle, and whether the hive holds it now.
LSTATUS LookUpSubKey(HKEY parentHandle, LPCSTR subKey, OpenKey& parent, OpenKey& child, bool& exists) {
    LSTATUS status = LookUpKey(parentHandle, parent);
    if (status == ERROR_SUCCESS) status = SubKey(parent, subKey, child);
    if (status != ERROR_SUCCESS) return status;
    std::shared_ptr<const RegistryDocument> document;
    // This read takes no hive lock, so the answer can be out of date at once. CreateKeyHandle
    // therefore asks again inside its edit.
    status = velto_registry::ReadHive(child.hivePath, document);
    // The status is tested first because a failed read may leave document null.
    exists = status == ERROR_SUCCESS && document->KeyExists(child.key);
    return status;
}

// Nothing may escape into the caller: an allocation failure is a result like any other.
template <typename Call>
LSTATUS Guarded(Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (...) {
        return ERROR_INVALID_DATA;
    }
}

LSTATUS OpenKeyHandle(HKEY parentHandle, LPCSTR subKey, REGSAM access, PHKEY result) {
    // The root by an empty path is the root's own handle, as Windows gives it.
    if (parentHandle == HKEY_CURRENT_USER && (subKey == nullptr || subKey[0] == '\0')) {
        *result = HKEY_CURRENT_USER;
        return ERROR_SUCCESS;
    }
    OpenKey parent;
    OpenKey child;
    bool exists = false;
    LSTATUS status = LookUpSubKey(parentHandle, subKey, parent, child, exists);
    if (status != ERROR_SUCCESS) return status;
    // Keys that exist only because something lies below them count as existing, so they open too.
    if (!exists) return ERROR_FILE_NOT_FOUND;
    child.access = access;
    *result = InsertKey(std::move(child));
    return ERROR_SUCCESS;
}

// Tries a plain read first and enters the locked edit just when the key seems to be missing, so
// creating an existing key rewrites nothing.
LSTATUS CreateKeyHandle(HKEY parentHandle, LPCSTR subKey, REGSAM access, PHKEY result, LPDWORD disposition) {
    OpenKey parent;
    OpenKey child;
    bool exists = false;
    LSTATUS status = LookUpSubKey(parentHandle, subKey, parent, child, exists);
    if (status != ERROR_SUCCESS) return status;
    bool created = false;
    if (!exists) {
        // Capturing by reference is sound because EditHive runs the edit before it returns.
        status = velto_registry::EditHive(child.hivePath, [&](RegistryDocument& document, bool& changed) -> LSTATUS {
            if (document.KeyExists(child.key)) return ERROR_SUCCESS;  // another process was first
            // The right to create is demanded only when a key really has to be added; a parent
            // handle without it can still open an existing key through this call.
            if ((parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
            document.AddKey(child.key);
            // Without changed the new key would be dropped instead of written; created selects the
            // disposition reported below.
            changed = created = true;
            return ERROR_SUCCESS;
        });
        if (status != ERROR_SUCCESS) return status;
    }
    child.access = access;
    *result = InsertKey(std::move(child));
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Serves size queries and reads alike. With 6 bytes stored, a null data pointer just yields size
// 6, and a 4-byte buffer yields ERROR_MORE_DATA with size 6 and nothing copied. The type is filled
// in for both.
LSTATUS QueryValue(HKEY handle, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    OpenKey key;
    LSTATUS status = LookUpKey(handle, key);
    if (status != ERROR_SUCCESS) return status;
    if ((key.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    std::shared_ptr<const RegistryDocument> document;
    status = velto_registry::ReadHive(key.hivePath, document);
    if (status != ERROR_SUCCESS) return status;
    RegistryValue value;
    if (!document->FindValue(key.key, valueName != nullptr ? valueName : "", value)) return ERROR_FILE_NOT_FOUND;

    if (type != nullptr) *type = value.type;
    const DWORD size = static_cast<DWORD>(value.data.size());
    if (data != nullptr) {
        // dataSize cannot be null here: RegQueryValueExA rejects a buffer that comes without a
        // size.
        if (*dataSize < size) {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        if (size != 0) memcpy(data, value.data.data(), size);
        // A string stored without its zero byte gets one where the buffer has room for it (not
        // counted in the size), as Windows does.
        if (IsStringType(value.type) && size != 0 && value.data[size - 1] != 0 && *dataSize > size) data[size] = 0;
    }
    if (dataSize != nullptr) *dataSize = size;
    return ERROR_SUCCESS;
}

// What a failed query leaves behind on Windows: no type, and no size when no data was asked for.
LSTATUS QueryValueReportingFailure(HKEY handle, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    const LSTATUS status = QueryValue(handle, valueName, type, data, dataSize);
    // ERROR_MORE_DATA keeps its outputs, since the caller needs the reported size to retry with a
    // larger buffer.
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) return status;
    if (type != nullptr) *type = REG_NONE;
    if (data == nullptr && dataSize != nullptr) *dataSize = 0;
    return status;
}

LSTATUS SetValue(HKEY handle, LPCSTR valueName, DWORD type, const BYTE* data, DWORD dataSize) {
    OpenKey key;
    LSTATUS status = LookUpKey(handle, key);
    if (status != ERROR_SUCCESS) return status;
    if ((key.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const std::string name = valueName != nullptr ? valueName : "";
    if (!IsStorableName(name, kMaxValueNameLength)) return ERROR_INVALID_PARAMETER;
    RegistryValue value;
    value.type = type;
    // The bytes are stored exactly as given, with no terminator added. A size of zero stores an
    // empty value and never touches data, which may then be null.
    if (dataSize != 0) value.data.assign(data, data + dataSize);
    return velto_registry::EditHive(key.hivePath, [&](RegistryDocument& document, bool& changed) -> LSTATUS {
        RegistryValue stored;
        // Setting a value to what it already holds leaves the file alone. The comparison runs
        // under the hive lock, so it sees the latest write of other processes.
        if (document.FindValue(key.key, name, stored) && stored.type == value.type && stored.data == value.data)
            return ERROR_SUCCESS;
        document.SetValue(key.key, name, value);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS DeleteValue(HKEY handle, LPCSTR valueName) {
    OpenKey key;
    LSTATUS status = LookUpKey(handle, key);
    if (status != ERROR_SUCCESS) return status;
    if ((key.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const std::string name = valueName != nullptr ? valueName : "";
    return velto_registry::EditHive(key.hivePath, [&](RegistryDocument& document, bool& changed) -> LSTATUS {
        changed = document.DeleteValue(key.key, name);
        // A missing value is reported as an error, and changed stays false, so the hive is not
        // rewritten.
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

}  // namespace

extern "C" {

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // hKey is this function's own copy, so clearing the result first does no harm when the caller
    // passes the address of the variable that held the parent handle.
    return Guarded([&] { return OpenKeyHandle(hKey, lpSubKey, samDesired, phkResult); });
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    return Guarded([&] { return CreateKeyHandle(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition); });
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
    return Guarded([&] { return QueryValueReportingFailure(hKey, lpValueName, lpType, lpData, lpcbData); });
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
    if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
    return Guarded([&] { return SetValue(hKey, lpValueName, dwType, lpData, cbData); });
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    return Guarded([&] { return DeleteValue(hKey, lpValueName); });
}

LSTATUS WINAPI RegFlushKey(HKEY hKey) {
    // The handle serves just to find the hive: no access right is tested, and the flush concerns
    // the whole hive, not one key.
    return Guarded([&] {
        OpenKey key;
        LSTATUS status = LookUpKey(hKey, key);
        return status == ERROR_SUCCESS ? velto_registry::FlushHive(key.hivePath) : status;
    });
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    const uintptr_t value = HandleValue(hKey) & 0xFFFFFFFFu;
    // Roots have no table entry to remove. Success matters because opening HKEY_CURRENT_USER with
    // an empty path returns the root handle, which callers then close like any other.
    if (value >= kPredefinedFirst && value <= kPredefinedLast) return ERROR_SUCCESS;
    KeyTable& table = Keys();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Closing the same handle twice, or a null one, finds no entry and gives ERROR_INVALID_HANDLE.
    return table.keys.erase(HandleValue(hKey)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"

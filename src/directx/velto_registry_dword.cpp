// veltoDirectX: the DWORD settings under the user's key "Software\Quorrin\Velto".
#include "directx/velto_directx.h"

namespace {

// Reads and writes single DWORD values under one key of the current user, opening and closing the
// key on each call so that no handle is kept.
const char* const kSettingsKey = "Software\\Quorrin\\Velto";

}  // namespace

// On failure value stays untouched, so a caller can preset its default: SetAdapter passes 0 and
// keeps it when "DX9" is absent.
bool veltoDirectX::ReadRegistryDword(const char* valueName, DWORD& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD data = 0;
    DWORD size = sizeof(data);
    DWORD type = REG_NONE;
    const LSTATUS status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    value = data;
    return true;
}

bool veltoDirectX::WriteRegistryDword(const char* valueName, DWORD value) {
    HKEY key = nullptr;
    // The key is created on the first write, when opening it fails; a read never creates it.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
    }
    const LSTATUS status =
        RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegFlushKey(key);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

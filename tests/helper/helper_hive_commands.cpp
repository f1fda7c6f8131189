// Registry commands of velto_test_helper: write many values as separate writers do, and read
// one back. Keys and names are words; "hex:" words carry spaces or any byte.
#include <string>

#include "helper/helper_commands.h"
#include "platform/win32.h"

namespace {

// Opens (creating) the key for one write and closes it again, as WriteRegistryDword does, so
// every value is a locked rewrite of its own.
LSTATUS SetOneDword(const std::string& key, const std::string& name, DWORD value) {
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExA(handle, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(handle);
    return status;
}

}  // namespace

VELTO_HELPER_COMMAND(hive_set_dwords, "usage: hive_set_dwords <key> <name prefix> <count>") {
    uint64_t count = 0;
    if (arguments.size() != 3 || !HelperNumber(arguments[2], &count)) return HelperUsage();
    const std::string key = HelperBytes(arguments[0]);
    const std::string prefix = HelperBytes(arguments[1]);
    for (uint64_t i = 0; i < count; ++i) {
        LSTATUS status = SetOneDword(key, prefix + std::to_string(i), static_cast<DWORD>(i));
        if (status != ERROR_SUCCESS) return HelperError(std::to_string(status));
    }
    return HelperOk();
}

VELTO_HELPER_COMMAND(hive_query, "usage: hive_query <key> <name>  (answers: ok <type> <hex data>)") {
    if (arguments.size() != 2) return HelperUsage();
    HKEY handle = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, HelperBytes(arguments[0]).c_str(), 0, KEY_READ, &handle);
    if (status != ERROR_SUCCESS) return HelperError(std::to_string(status));
    const std::string name = HelperBytes(arguments[1]);
    BYTE data[4096];
    DWORD size = sizeof(data);
    DWORD type = 0;
    status = RegQueryValueExA(handle, name.c_str(), nullptr, &type, data, &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return HelperError(std::to_string(status));
    return HelperOk(std::to_string(type) + " " + HelperHex(data, size));
}

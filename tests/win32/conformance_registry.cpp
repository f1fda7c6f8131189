// The current user's registry as the settings and the panel use it: keys, DWORD and string
// values, their sizes and types, and the paths a key may be given by.
#include <cstring>
#include <string>
#include <vector>

#include "conformance_cases.h"
#include "conformance_report.h"

namespace conformance {
namespace {

// Creates, opens, queries and closes keys and values below one test key of the current user and
// prints the status of the calls; like the kernel cases, it prints results and judges nothing.
// Registry functions return their error code directly, so the last error plays no part here.
// RunRegistryCases starts with KeyCases, which makes the test key, and the later groups add
// subkeys and values below it. The keys are not deleted at the end, so a second run on the same
// registry finds them, and dispositions then change from created to existing.
const char kArea[] = "registry";
// Relative to HKEY_CURRENT_USER, with no backslash at either end: the path cases add their own
// separators to it.
const char kKey[] = "Software\\VeltoConformance";

std::string StatusText(LSTATUS status) { return "status=" + Number(static_cast<DWORD>(status)); }

// The extra text is joined on directly, so callers begin it with a space.
void PrintStatus(const std::string& label, LSTATUS status, const std::string& more = std::string()) {
    Print(kArea, label, StatusText(status) + more);
}

// Which paths name a key, tried with RegCreateKeyExA and then RegOpenKeyExA.
void KeyPathCases() {
    struct PathCase {
        const char* label;
        std::string path;
    };
    // The second path repeats the first in other letter case, so its disposition tells whether
    // both name one key: 1 for a key just created, 2 for one that was there. The long components
    // are measured alone, but the test key adds 25 bytes and a backslash, so the whole paths have
    // 281 and 282 bytes.
    const std::vector<PathCase> cases = {
        {"key path plain", std::string(kKey) + "\\Plain"},
        {"key path other case", "SOFTWARE\\veltoconformance\\PLAIN"},
        {"key path trailing backslash", std::string(kKey) + "\\Trailing\\"},
        {"key path leading backslash", std::string("\\") + kKey + "\\Leading"},
        {"key path double backslash", std::string(kKey) + "\\\\Double"},
        {"key path component of 255 bytes", std::string(kKey) + "\\" + std::string(255, 'k')},
        {"key path component of 256 bytes", std::string(kKey) + "\\" + std::string(256, 'k')},
        {"key path slash inside a component", std::string(kKey) + "\\with/slash"},
    };
    for (const PathCase& test : cases) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        LSTATUS created = RegCreateKeyExA(HKEY_CURRENT_USER, test.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_ALL_ACCESS, nullptr, &key, &disposition);
        if (created == ERROR_SUCCESS) RegCloseKey(key);
        key = nullptr;
        // Opens the path even when the create failed, so that the two functions can be compared on
        // the same spelling. The handle is set back to null first, and only a handle from a
        // successful call is closed.
        LSTATUS opened = RegOpenKeyExA(HKEY_CURRENT_USER, test.path.c_str(), 0, KEY_READ, &key);
        if (opened == ERROR_SUCCESS) RegCloseKey(key);
        // The disposition is left out after a failure, when it would show only the 0 it started
        // with.
        Print(kArea, std::string("RegCreateKeyExA/RegOpenKeyExA(") + test.label + ")",
              "create=" + Number(static_cast<DWORD>(created)) +
                  (created == ERROR_SUCCESS ? " disposition=" + Number(disposition) : std::string()) +
                  " open=" + Number(static_cast<DWORD>(opened)));
    }
}

// How long one key name may be, given alone below an open key (the whole path stays short, so
// only the name's own limit is met).
void KeyNameLengthCases() {
    HKEY parent = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &parent,
                        nullptr) != ERROR_SUCCESS) {
        Print(kArea, "RegCreateKeyExA(key name lengths)", "the parent key could not be made");
        return;
    }
    // The names of 255, 256 and 257 bytes go on their own below the parent handle, so the length
    // of the parent's path adds nothing to them.
    for (size_t length : {255, 256, 257}) {
        const std::string name(length, 'n');
        HKEY key = nullptr;
        LSTATUS created = RegCreateKeyExA(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                          nullptr, &key, nullptr);
        if (created == ERROR_SUCCESS) RegCloseKey(key);
        key = nullptr;
        LSTATUS opened = RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &key);
        if (opened == ERROR_SUCCESS) RegCloseKey(key);
        Print(kArea, "RegCreateKeyExA/RegOpenKeyExA(key name of " + Number(length) + " bytes below an open key)",
              "create=" + Number(static_cast<DWORD>(created)) + " open=" + Number(static_cast<DWORD>(opened)));
    }
    RegCloseKey(parent);
}

// Must run before the other groups: it reports the test key as new, and any of them would create
// it first.
void KeyCases() {
    // Starts from a value that is not null, so that a null afterwards proves the failed open
    // itself cleared the handle.
    HKEY key = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
    LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\VeltoConformance\\Missing", 0, KEY_READ, &key);
    PrintStatus("RegOpenKeyExA(missing key)", status, key == nullptr ? " key=null" : " key=set");

    DWORD disposition = 0;
    status = RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &key, &disposition);
    PrintStatus("RegCreateKeyExA(new key)", status, " disposition=" + Number(disposition));
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    // The same call as before, made after the first handle was closed: the key outlives its
    // handle, so the disposition should change from 1 to 2.
    status = RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &key, &disposition);
    PrintStatus("RegCreateKeyExA(existing key)", status, " disposition=" + Number(disposition));
    if (status == ERROR_SUCCESS) {
        PrintStatus("RegFlushKey(key)", RegFlushKey(key));
        PrintStatus("RegCloseKey(key)", RegCloseKey(key));
        // The same handle value is closed a second time on purpose. Nothing may open a key in
        // between, since the value could then belong to that key.
        PrintStatus("RegCloseKey(same key again)", RegCloseKey(key));
    }

    // The root itself, by a null or an empty path.
    const char* roots[] = {nullptr, ""};
    for (const char* path : roots) {
        key = nullptr;
        status = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key);
        // Tells apart a call that hands back the predefined root from one that issues a handle of
        // its own.
        std::string more = key == nullptr ? " key=null" : (key == HKEY_CURRENT_USER ? " key=HKCU" : " key=new");
        if (status == ERROR_SUCCESS) {
            HKEY child = nullptr;
            // Opening the test key below the result shows that the handle really stands for the
            // root, since the path is relative to it. This relies on the test key having been
            // created above.
            LSTATUS below = RegOpenKeyExA(key, kKey, 0, KEY_READ, &child);
            more += " child=" + Number(static_cast<DWORD>(below));
            if (below == ERROR_SUCCESS) RegCloseKey(child);
            RegCloseKey(key);
        }
        PrintStatus(path == nullptr ? "RegOpenKeyExA(HKCU, null)" : "RegOpenKeyExA(HKCU, empty)", status, more);
    }

    PrintStatus("RegCloseKey(HKCU)", RegCloseKey(HKEY_CURRENT_USER));
    PrintStatus("RegCloseKey(never issued key)", RegCloseKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7FF0))));
    PrintStatus("RegCloseKey(null)", RegCloseKey(nullptr));
}

// Queries the value with a buffer of the given size (0 xFF bytes first); prints status, type,
// size and the bytes returned.
std::string QueryText(HKEY key, const char* name, DWORD bufferSize, bool withBuffer = true, bool withType = true) {
    // Callers must keep bufferSize within these 64 bytes, because it is passed on as the size the
    // query may write; the largest used here is 32.
    unsigned char buffer[64];
    std::memset(buffer, 0xFF, sizeof buffer);
    // A marker for a type the query did not write. It also prints as untouched when no type
    // pointer is passed.
    DWORD type = 0xAAAA;
    DWORD size = bufferSize;
    LSTATUS status =
        RegQueryValueExA(key, name, nullptr, withType ? &type : nullptr, withBuffer ? buffer : nullptr, &size);
    std::string text = StatusText(status) + " type=" + (type == 0xAAAA ? std::string("untouched") : Number(type)) +
                       " size=" + Number(size) + " bytes=";
    // On return, size may be larger than the buffer, as when a value does not fit, so the smaller
    // of the two is shown. The loop then prints one byte more: for 5 bytes of text read into a
    // 5-byte buffer it prints six, and the sixth is still FF unless the query wrote past the end.
    const DWORD shown = size < bufferSize ? size : bufferSize;
    for (DWORD i = 0; withBuffer && i < shown + 1 && i < sizeof buffer; ++i) text += Hex(buffer[i]) + ",";
    return text;
}

// Writes one value for each kind of data, reads them back through buffers of different sizes, then
// tries deletion, a read-only handle and a closed one. The queries depend on the values written
// first.
void ValueCases() {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    const DWORD one = 1;
    // Every byte is different, so a query that copies only part of the value shows which part it
    // copied.
    const unsigned long long wide = 0x0102030405060708ull;
    PrintStatus("RegSetValueExA(DWORD)",
                RegSetValueExA(key, "Dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    PrintStatus("RegSetValueExA(QWORD)",
                RegSetValueExA(key, "Qword", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&wide), 8));
    PrintStatus("RegSetValueExA(REG_SZ with zero byte)",
                RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>("path"), 5));
    // The count of 4 leaves out the literal's zero byte, which still follows in memory. In the
    // next case an X follows instead, so a difference between the two tells whether the call looks
    // beyond the bytes it was given.
    PrintStatus("RegSetValueExA(REG_SZ without zero byte)",
                RegSetValueExA(key, "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("path"), 4));
    PrintStatus("RegSetValueExA(REG_SZ without zero byte, next byte not zero)",
                RegSetValueExA(key, "Cut", 0, REG_SZ, reinterpret_cast<const BYTE*>("pathX"), 4));
    PrintStatus("RegSetValueExA(REG_SZ empty)",
                RegSetValueExA(key, "Empty", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 0));
    PrintStatus("RegSetValueExA(REG_BINARY)",
                RegSetValueExA(key, "Binary", 0, REG_BINARY, reinterpret_cast<const BYTE*>("\x01\x02\x03"), 3));
    PrintStatus("RegSetValueExA(value name of 300 bytes)",
                RegSetValueExA(key, std::string(300, 'v').c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                               4));

    struct QueryCase {
        const char* label;
        const char* name;
        DWORD bufferSize;
        bool withBuffer;
        bool withType;
    };
    const QueryCase queries[] = {
        {"RegQueryValueExA(DWORD, 4 bytes)", "Dword", 4, true, true},
        {"RegQueryValueExA(DWORD, other case of name)", "DWORD", 4, true, true},
        {"RegQueryValueExA(DWORD, 2 bytes)", "Dword", 2, true, true},
        {"RegQueryValueExA(QWORD into a DWORD)", "Qword", 4, true, true},
        {"RegQueryValueExA(missing value)", "Missing", 4, true, true},
        {"RegQueryValueExA(missing value, no buffer)", "Missing", 4, false, true},
        {"RegQueryValueExA(REG_SZ, 256 bytes)", "Text", 32, true, true},
        {"RegQueryValueExA(REG_SZ, exact size)", "Text", 5, true, true},
        {"RegQueryValueExA(REG_SZ, one byte short)", "Text", 4, true, true},
        {"RegQueryValueExA(REG_SZ, size only)", "Text", 0, false, true},
        {"RegQueryValueExA(REG_SZ without zero, 256 bytes)", "Bare", 32, true, true},
        {"RegQueryValueExA(REG_SZ without zero, exact size)", "Bare", 4, true, true},
        {"RegQueryValueExA(REG_SZ without zero, size only)", "Bare", 0, false, true},
        {"RegQueryValueExA(REG_SZ cut, 256 bytes)", "Cut", 32, true, true},
        {"RegQueryValueExA(REG_SZ cut, exact size)", "Cut", 4, true, true},
        {"RegQueryValueExA(REG_SZ empty)", "Empty", 32, true, true},
        {"RegQueryValueExA(REG_BINARY, no type pointer)", "Binary", 32, true, false},
        {"RegQueryValueExA(value name of 300 bytes)", nullptr, 4, true, true},
    };
    // A null name means the key's default value. It is queried apart from the table, where a null
    // name stands for the 300-byte one.
    Print(kArea, "RegQueryValueExA(default value, none set)", QueryText(key, nullptr, 4));
    const std::string longName(300, 'v');
    for (const QueryCase& test : queries) {
        const char* name = test.name != nullptr ? test.name : longName.c_str();
        Print(kArea, test.label, QueryText(key, name, test.bufferSize, test.withBuffer, test.withType));
    }

    PrintStatus("RegDeleteValueA(existing)", RegDeleteValueA(key, "Binary"));
    // The value is already gone after the line above, so this asks for the status of deleting a
    // missing one.
    PrintStatus("RegDeleteValueA(missing)", RegDeleteValueA(key, "Binary"));
    RegCloseKey(key);

    // A key opened for reading takes no writes; the settings open it so.
    key = nullptr;
    // Reopens the same key with fewer rights, so a refused write comes from the handle and not
    // from the key; the query after it shows that reading still works and that the value is
    // unchanged.
    RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key);
    PrintStatus("RegSetValueExA(key opened KEY_READ)",
                RegSetValueExA(key, "Dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    Print(kArea, "RegQueryValueExA(key opened KEY_READ)", QueryText(key, "Dword", 4));
    RegCloseKey(key);
    Print(kArea, "RegQueryValueExA(closed key)", QueryText(key, "Dword", 4));
}

}  // namespace

// KeyCases has to come first, while the test key may still be absent. The other groups create or
// open that key themselves and do not need each other's results.
void RunRegistryCases() {
    KeyCases();
    KeyPathCases();
    KeyNameLengthCases();
    ValueCases();
}

}  // namespace conformance

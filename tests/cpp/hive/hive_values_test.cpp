// Values through the registry calls: what is stored comes back byte for byte, the file reads
// like an export file, and the query's sizing rules hold.
#include <sys/stat.h>

#include <cstring>

#include "hive_test_support.h"

namespace {

// ASSERT_EQ in SetUp keeps a test body from running when the key cannot be made, so the tests use
// the key without checking it again. It stays open for the whole test, which means the hive file
// is read while a handle to it is still held.
class HiveValues : public IsolatedTest {
protected:
    void SetUp() override { ASSERT_EQ(CreateKey("Software\\Quorrin\\Velto", key), ERROR_SUCCESS); }
    KeyHandle key;
};

// One value to store. The type and data must come back unchanged, and lineInFile must match a
// whole line of the hive file.
struct StoredValue {
    const char* what;
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
    const char* lineInFile;  // how the value must read in the hive
};

// The copy runs over the string's full length, so zero bytes inside it survive. A bare literal
// would end at its first zero, which is why callers that need the terminator pass
// std::string("x\0", 2) with an explicit count.
std::vector<BYTE> Bytes(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

TEST_F(HiveValues, EveryTypeComesBackByteForByteAndReadsAsAnExportFile) {
    // The readable forms appear only when the data fits them exactly. Four REG_DWORD bytes 78 56
    // 34 12 are little-endian and read as dword:12345678, while two bytes fall back to hex(4). A
    // REG_SZ is quoted only if it ends in a zero byte and holds no line break; otherwise it
    // becomes hex(1), terminator included.
    const std::vector<StoredValue> cases = {
        {"dword", "CPU", REG_DWORD, {1, 0, 0, 0}, "\"CPU\"=dword:00000001"},
        {"dword high bits", "MaxSenders", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, "\"MaxSenders\"=dword:12345678"},
        {"string", "InstallPath", REG_SZ, Bytes(std::string("/usr/local/bin/VeltoPanel\0", 26)),
         "\"InstallPath\"=\"/usr/local/bin/VeltoPanel\""},
        {"escapes", "Quote\"And\\Slash", REG_SZ, Bytes(std::string("C:\\a \"b\"\0", 9)),
         "\"Quote\\\"And\\\\Slash\"=\"C:\\\\a \\\"b\\\"\""},
        {"default value", "", REG_SZ, Bytes(std::string("x\0", 2)), "@=\"x\""},
        {"empty string", "Empty", REG_SZ, {0}, "\"Empty\"=\"\""},
        {"string without terminator", "Raw", REG_SZ, Bytes("ab"), "\"Raw\"=hex(1):61,62"},
        {"string with a line break", "Lines", REG_SZ, Bytes(std::string("a\nb\0", 4)), "\"Lines\"=hex(1):61,0a,62,00"},
        {"binary", "Blob", REG_BINARY, {0x00, 0xff, 0x10}, "\"Blob\"=hex:00,ff,10"},
        {"empty binary", "Nothing", REG_BINARY, {}, "\"Nothing\"=hex:"},
        {"qword", "Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, "\"Big\"=hex(b):01,02,03,04,05,06,07,08"},
        {"short dword", "Odd", REG_DWORD, {7, 0}, "\"Odd\"=hex(4):07,00"},
        {"none", "Typeless", REG_NONE, {9}, "\"Typeless\"=hex(0):09"},
    };
    // All values are stored before the file is read, so the checks below also show that they do
    // not disturb one another.
    for (const StoredValue& value : cases) {
        SCOPED_TRACE(value.what);
        ASSERT_EQ(RegSetValueExA(key.get(), value.name, 0, value.type, value.data.data(),
                                 static_cast<DWORD>(value.data.size())),
                  ERROR_SUCCESS);
    }
    // Nothing has been flushed or closed at this point, so each set call must already have reached
    // the file.
    const std::string file = ReadTextFile(environment.registryPath());
    // rfind with position 0 can only match at the very start, which makes this a prefix test.
    EXPECT_EQ(file.rfind("Windows Registry Editor Version 5.00\n", 0), 0u) << file;
    EXPECT_NE(file.find("\n[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\n"), std::string::npos) << file;
    for (const StoredValue& value : cases) {
        SCOPED_TRACE(value.what);
        // The newlines on both sides pin the whole line. Without the trailing one, "Nothing"=hex:
        // would also match a line that went on with bytes.
        EXPECT_NE(file.find(std::string("\n") + value.lineInFile + "\n"), std::string::npos) << file;
        // The odd starting value shows that the query really wrote the type.
        DWORD type = 0xdeadbeef;
        std::vector<BYTE> data;
        ASSERT_EQ(QueryBytes(key.get(), value.name, type, data), ERROR_SUCCESS);
        EXPECT_EQ(type, value.type);
        EXPECT_EQ(data, value.data);
    }
}

TEST_F(HiveValues, LongBinaryWrapsLikeAnExportAndReadsBack) {
    std::vector<BYTE> data(300);
    // The cast keeps the low eight bits, so i = 37 gives 259 and stores 3. The data therefore
    // covers every byte value, zero included.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);
    ASSERT_EQ(RegSetValueExA(key.get(), "Long", 0, REG_BINARY, data.data(), 300), ERROR_SUCCESS);
    const std::string file = ReadTextFile(environment.registryPath());
    // A wrapped line ends in a comma and a backslash, and the next begins with two spaces. At
    // three characters a byte, 300 bytes cannot fit on one line.
    EXPECT_NE(file.find(",\\\n  "), std::string::npos) << file;
    std::istringstream lines(file);
    // getline strips only the newline, so the limit of 80 counts the trailing backslash.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

    DWORD type = 0;
    std::vector<BYTE> back;
    // Stored as "Long" and asked for as "long": lookup ignores case.
    ASSERT_EQ(QueryBytes(key.get(), "long", type, back), ERROR_SUCCESS);
    EXPECT_EQ(back, data);
}

TEST_F(HiveValues, QueryFollowsTheSizingRules) {
    const char text[] = "VeltoPanel";  // 11 bytes with its terminator
    ASSERT_EQ(RegSetValueExA(key.get(), "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
              ERROR_SUCCESS);

    // With no buffer, the call succeeds and reports the type and the full size.
    DWORD type = 0xdeadbeef;
    DWORD size = 0xdeadbeef;
    EXPECT_EQ(RegQueryValueExA(key.get(), "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 11u);

    // Four bytes are too few for eleven. The call still reports the type and the needed size, and
    // it leaves the buffer as it was rather than filling part of it.
    char small[4] = {'s', 'e', 'n', 't'};
    size = sizeof(small);
    type = 0xdeadbeef;
    EXPECT_EQ(RegQueryValueExA(key.get(), "Name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::string(small, 4), "sent");

    // Eleven bytes is an exact fit with the terminator, so the buffer can be compared as a C
    // string.
    char exact[11];
    size = sizeof(exact);
    EXPECT_EQ(RegQueryValueExA(key.get(), "NAME", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(exact, "VeltoPanel");

    // With every output null the call only tells whether the value exists.
    EXPECT_EQ(RegQueryValueExA(key.get(), "Name", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // A failed query leaves no type, and no size when no data was asked for, as on Windows.
    size = 0xdeadbeef;
    type = 0xdeadbeef;
    EXPECT_EQ(RegQueryValueExA(key.get(), "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(type, static_cast<DWORD>(REG_NONE));
    EXPECT_EQ(size, 0u);
    // When a buffer is passed, a failed query leaves the caller's size alone, unlike the size-only
    // query above, which sets it to 0.
    size = sizeof(exact);
    type = 0xdeadbeef;
    EXPECT_EQ(RegQueryValueExA(key.get(), "Missing", nullptr, &type, reinterpret_cast<BYTE*>(exact), &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(type, static_cast<DWORD>(REG_NONE));
    EXPECT_EQ(size, sizeof(exact));

    // A string stored without its zero byte gets one where the buffer has room, uncounted.
    ASSERT_EQ(RegSetValueExA(key.get(), "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abcX"), 3), ERROR_SUCCESS);
    // The filler shows exactly which bytes are written: "abc", one zero at index 3, and the '#' at
    // index 4 untouched. The size still says 3.
    char roomy[8];
    std::memset(roomy, '#', sizeof(roomy));
    size = sizeof(roomy);
    EXPECT_EQ(RegQueryValueExA(key.get(), "Bare", nullptr, nullptr, reinterpret_cast<BYTE*>(roomy), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::string(roomy, 5), std::string("abc\0#", 5));
    // There is no room for the extra zero here and the call still succeeds, so the result has to
    // be read by length.
    char tight[3];
    size = sizeof(tight);
    EXPECT_EQ(RegQueryValueExA(key.get(), "Bare", nullptr, nullptr, reinterpret_cast<BYTE*>(tight), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(tight, 3), "abc");
    // A buffer without a size is refused, since the call could not know how much it may write.
    EXPECT_EQ(RegQueryValueExA(key.get(), "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), nullptr),
              ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExA(key.get(), "Name", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
}

TEST_F(HiveValues, SetReplacesInPlaceAndDeleteRemoves) {
    ASSERT_EQ(SetDword(key.get(), "DX9", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.get(), "Buffering", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.get(), "dx9", 0), ERROR_SUCCESS);  // same value, other case
    const std::string file = ReadTextFile(environment.registryPath());
    // The search text spans two lines, so it checks order as well as content: DX9 keeps its first
    // place and first spelling and takes the new value 0.
    EXPECT_NE(file.find("\"DX9\"=dword:00000000\n\"Buffering\"=dword:00000001\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("\"dx9\""), std::string::npos) << file;

    EXPECT_EQ(RegDeleteValueA(key.get(), "DX9"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key.get(), "DX9"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExA(key.get(), "DX9", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    DWORD value = 0;
    DWORD size = sizeof(value);
    EXPECT_EQ(RegQueryValueExA(key.get(), "Buffering", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(RegFlushKey(key.get()), ERROR_SUCCESS);
}

TEST_F(HiveValues, NamesThatCannotBeStoredAreRefused) {
    // A line break is refused in a name, although string data that holds one is accepted and
    // written as hex.
    EXPECT_EQ(SetDword(key.get(), "two\nlines", 1), ERROR_INVALID_PARAMETER);
    // The longest accepted value name is 16383 characters.
    EXPECT_EQ(SetDword(key.get(), std::string(16384, 'n').c_str(), 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetDword(key.get(), std::string(16383, 'n').c_str(), 1), ERROR_SUCCESS);
    // Null data is an error when the size claims four bytes.
    EXPECT_EQ(RegSetValueExA(key.get(), "NoData", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    KeyHandle bad;
    EXPECT_EQ(CreateKey("Software\\line\nbreak", bad), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(bad.get(), nullptr);
    // The limit of 255 applies to one part of the path, not the whole: with "Software\" in front
    // this accepted path is 264 characters long.
    EXPECT_EQ(CreateKey(("Software\\" + std::string(255, 'k')).c_str(), bad), ERROR_SUCCESS);
    EXPECT_EQ(CreateKey(("Software\\" + std::string(256, 'k')).c_str(), bad), ERROR_INVALID_PARAMETER);
}

TEST_F(HiveValues, HiveFileIsPrivateToTheUser) {
    ASSERT_EQ(SetDword(key.get(), "CPU", 1), ERROR_SUCCESS);
    struct stat info;
    ASSERT_EQ(stat(environment.registryPath().c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions, which must be read
    // and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace

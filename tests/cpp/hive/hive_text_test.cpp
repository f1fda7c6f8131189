// Hives written by hand or by other tools: bad lines are skipped with one diagnostic each and
// never crash, good lines around them still read, and a rewrite keeps what the user wrote.
#include <algorithm>

#include "hive_test_support.h"

namespace {

// Feeds hand-made hive text to the registry calls and checks three things: the values read, the
// diagnostics on stderr and the text left after a rewrite. A test writes the file first and only
// then opens a key, so that the calls meet the prepared text; the last one starts without a file
// and checks what the calls build. Diagnostics are counted by line, so each one has to end in a
// newline.
class HiveText : public IsolatedTest {
protected:
    // Whether name exists under key, and its DWORD (or first four bytes) when it does.
    bool ReadDword(const char* keyPath, const char* name, DWORD& value) {
        KeyHandle key;
        // The key is opened anew on every call, so a test can change the file between reads. When
        // the open fails, value keeps what the caller put there.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return false;
        DWORD size = sizeof(value);
        return RegQueryValueExA(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
               ERROR_SUCCESS;
    }
};

// Counts newline characters, so a last line without one is not counted.
size_t CountLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(HiveText, EachMalformedLineIsSkippedWithOneDiagnostic) {
    // The first thirteen lines are bad inside the section and leave it open. The last four begin
    // like a section header, and even when broken or foreign they end the section before them, so
    // "After" must not be credited to the Velto key.
    const struct {
        const char* line;
        bool laterValueIsOurs;  // false where the bad line opens a section that is not ours
    } cases[] = {
        {"\"Unterminated=dword:00000001", true},
        {"\"Bad\"=dword:xyz", true},
        {"\"TooLong\"=dword:123456789", true},
        {"\"Path\"=\"C:\\bad escape\"", true},
        {"\"Open\"=\"no end", true},
        {"\"Hex\"=hex:1,zz", true},
        {"\"Hex\"=hex:01,,02", true},
        {"\"Typed\"=hex(zz):00", true},
        {"\"NoEquals\" dword:00000001", true},
        {"\"Deleted\"=-", true},
        {"\"Trailing\"=\"x\" junk", true},
        {"plain garbage", true},
        {"\x01\xff\xfe binary", true},
        {"[HKEY_CURRENT_USER\\Software\\Unclosed", false},
        {"[HKEY_LOCAL_MACHINE\\Software]", false},
        {"[-HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]", false},
        {"[HKEY_CURRENT_USERS\\Software]", false},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.line);
        WriteTextFile(environment.registryPath(), std::string("Windows Registry Editor Version 5.00\n\n"
                                                              "[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\n"
                                                              "\"Before\"=dword:00000001\n") +
                                                      bad.line + "\n\"After\"=dword:00000002\n");
        // The capture spans two reads, each with its own open, yet one diagnostic is expected: the
        // same bad line must not be reported again by the second open.
        testing::internal::CaptureStderr();
        DWORD before = 0;
        DWORD after = 0;
        EXPECT_TRUE(ReadDword("Software\\Quorrin\\Velto", "Before", before));
        EXPECT_EQ(ReadDword("Software\\Quorrin\\Velto", "After", after), bad.laterValueIsOurs);
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(before, 1u);
        if (bad.laterValueIsOurs) {
            EXPECT_EQ(after, 2u);
        }
        EXPECT_EQ(CountLines(diagnostics), 1u) << diagnostics;
        EXPECT_NE(diagnostics.find(environment.registryPath() + ":5:"), std::string::npos) << diagnostics;
    }
}

TEST_F(HiveText, FilesFromOtherEditorsRead) {
    // Every file spells CPU = 3 in its own way. In the third, hex(4) is a REG_DWORD given as
    // bytes, lowest first, so 03,00,00,00 is 3, and the backslash carries the list over to the
    // next line. In the fourth, the key's two sections count as one and the later 3 replaces the
    // 1.
    const struct {
        const char* what;
        std::string text;
    } files[] = {
        {"crlf and byte-order mark",
         "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\r\n"
         "\"CPU\"=dword:00000003\r\n"},
        {"old header, lower case, blanks",
         "REGEDIT4\n\n[hkey_current_user\\software\\quorrin\\velto]\n"
         "  \"cpu\" = DWORD:3\n"},
        {"no header, comment",
         "; written by hand\n[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\n"
         "\"CPU\"=hex(4):03,00,\\\n    00,00\n"},
        {"key written twice, last wins",
         "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\n\"CPU\"=dword:00000001\n\n"
         "[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\n\"CPU\"=dword:00000003\n"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.what);
        WriteTextFile(environment.registryPath(), file.text);
        testing::internal::CaptureStderr();
        DWORD value = 0;
        EXPECT_TRUE(ReadDword("Software\\Quorrin\\Velto", "CPU", value));
        EXPECT_EQ(value, 3u);
        // These forms are fully accepted, not merely tolerated, so nothing may be reported.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(HiveText, RewriteKeepsCommentsAndBadLinesAndReportsThemOnce) {
    const std::string original =
        "Windows Registry Editor Version 5.00\n"
        "; my settings\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\n"
        "\"CPU\"=dword:00000001\n"
        "not a value\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
        "\"Foreign\"=dword:00000001\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Quorrin\\VeltoPanel]\n"
        "\"InstallPath\"=\"/opt/VeltoPanel\"\n";
    WriteTextFile(environment.registryPath(), original);

    // Covers the create, both writes and both reads. Two diagnostics are due in all, one for "not
    // a value" and one for the HKEY_LOCAL_MACHINE header; the "Foreign" line under that header
    // adds none, and neither do the rewrites.
    testing::internal::CaptureStderr();
    KeyHandle key;
    ASSERT_EQ(CreateKey("Software\\Quorrin\\Velto", key), ERROR_SUCCESS);
    // One new value and one that exists already, because a rewrite places them differently:
    // MemoryShare goes after the last line of its section and before the blank line, while CPU
    // changes where it stands.
    ASSERT_EQ(SetDword(key.get(), "MemoryShare", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.get(), "CPU", 0), ERROR_SUCCESS);
    DWORD value = 0;
    EXPECT_TRUE(ReadDword("Software\\Quorrin\\Velto", "MemoryShare", value));
    // The foreign section is kept in the file but must not show up under HKEY_CURRENT_USER.
    EXPECT_FALSE(ReadDword("Software\\Other", "Foreign", value));
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountLines(diagnostics), 2u) << diagnostics;

    // Compared as a whole, so a lost comment, a moved blank line or a reordered section fails as
    // surely as a wrong value.
    const std::string expected =
        "Windows Registry Editor Version 5.00\n"
        "; my settings\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\n"
        "\"CPU\"=dword:00000000\n"
        "not a value\n"
        "\"MemoryShare\"=dword:00000001\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
        "\"Foreign\"=dword:00000001\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Quorrin\\VeltoPanel]\n"
        "\"InstallPath\"=\"/opt/VeltoPanel\"\n";
    EXPECT_EQ(ReadTextFile(environment.registryPath()), expected);
}

TEST_F(HiveText, NewKeysAppendAsTheirOwnSection) {
    KeyHandle velto;
    ASSERT_EQ(CreateKey("Software\\Quorrin\\Velto", velto), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(velto.get(), "CPU", 1), ERROR_SUCCESS);
    KeyHandle panel;
    ASSERT_EQ(CreateKey("Software\\Quorrin\\VeltoPanel", panel), ERROR_SUCCESS);
    // The inner quotes must be escaped in the file. sizeof(name) also passes the terminating null,
    // which does not appear in the text.
    const char name[] = "Sender \"one\"";
    ASSERT_EQ(RegSetValueExA(panel.get(), "Sendername", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof(name)),
              ERROR_SUCCESS);
    // Written once the VeltoPanel section is there, so the value has to be inserted into the
    // earlier Velto section and not added at the end of the file.
    ASSERT_EQ(SetDword(velto.get(), "DX9", 1), ERROR_SUCCESS);
    // The parents Software and Quorrin get no section of their own; only the two created keys do,
    // in the order of their creation.
    EXPECT_EQ(ReadTextFile(environment.registryPath()),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\n"
              "\"CPU\"=dword:00000001\n"
              "\"DX9\"=dword:00000001\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Quorrin\\VeltoPanel]\n"
              "\"Sendername\"=\"Sender \\\"one\\\"\"\n");
}

}  // namespace

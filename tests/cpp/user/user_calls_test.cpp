// Message boxes, the module and working-directory paths, the shell path helpers, wcstombs_s
// and the splitting of command-line parameters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/user.h"
#include "platform/win32.h"

namespace {

// Runs Windows-style calls on a POSIX system and compares them with results written out in tables
// or fetched from the system itself. This helper reads the running program's path from
// /proc/self/exe, which gives the module-path and file-exists tests a value that does not come
// from the calls under test. Output buffers are pre-filled with '#', and where a call takes a size
// the tests look for that mark to show which bytes were left alone. Message box records and the C
// locale are shared by the whole process, so the tests that use them also put them back.
std::string ExecutablePath() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return std::string(path, length > 0 ? static_cast<size_t>(length) : 0);
}

TEST(UserMessageBox, WritesOneLineAndRecordsEveryBox) {
    // The records outlast a test, so boxes shown earlier would otherwise add to the count of four
    // below.
    velto_testing::ClearMessageBoxes();
    // Line breaks in the text come out as the two characters \n or \r, which keeps each box on one
    // line of stderr. A null caption becomes "Error" and a null text becomes empty.
    const struct {
        const char* text;
        const char* caption;
        UINT type;
        const char* line;
    } boxes[] = {
        {"Cannot get GL device context", "OpenVelto", MB_OK, "OpenVelto: Cannot get GL device context\n"},
        {"first\nsecond\r\nthird", "VELTO", MB_OK | MB_ICONWARNING, "VELTO: first\\nsecond\\r\\nthird\n"},
        {"no caption", nullptr, MB_ICONERROR, "Error: no caption\n"},
        {nullptr, "info", MB_OK, "info: \n"},
    };
    for (const auto& box : boxes) {
        SCOPED_TRACE(box.line);
        testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBoxA(nullptr, box.text, box.caption, box.type), IDOK);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), box.line);
    }
    const std::vector<velto_testing::MessageBoxRecord> shown = velto_testing::MessageBoxes();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1].caption, "VELTO");
    // The record keeps the real line breaks; only the printed line is escaped.
    EXPECT_EQ(shown[1].text, "first\nsecond\r\nthird");
    EXPECT_EQ(shown[1].type, static_cast<unsigned>(MB_OK | MB_ICONWARNING));
    EXPECT_EQ(shown[2].caption, "Error");
    EXPECT_EQ(shown[3].text, "");
    velto_testing::ClearMessageBoxes();
    EXPECT_TRUE(velto_testing::MessageBoxes().empty());
}

TEST(UserModulePath, IsTheExecutableAndIsCutAsWindowsCutsIt) {
    const std::string exe = ExecutablePath();
    ASSERT_FALSE(exe.empty());
    const DWORD length = static_cast<DWORD>(exe.size());
    // The size includes the terminating zero, so a path of L characters needs L + 1. At size L the
    // call stores L - 1 characters and the zero, returns L and sets the error; size 5 likewise
    // stores 4 characters. Since L + 1 also returns L, a caller tells a cut path by a result equal
    // to the size it passed.
    const struct {
        DWORD size;
        DWORD result;
        DWORD error;  // a success sets ERROR_SUCCESS, as on Windows
        std::string text;
    } cases[] = {
        {length + 10, length, ERROR_SUCCESS, exe},
        {length + 1, length, ERROR_SUCCESS, exe},
        {length, length, ERROR_INSUFFICIENT_BUFFER, exe.substr(0, length - 1)},
        {5, 5, ERROR_INSUFFICIENT_BUFFER, exe.substr(0, 4)},
        {1, 1, ERROR_INSUFFICIENT_BUFFER, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<char> buffer(c.size + 4, '#');
        // A value no case expects, so a call that leaves the last error alone is caught even when
        // it succeeds.
        SetLastError(0xdeadbeef);
        EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), c.size), c.result);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(std::string(buffer.data()), c.text);
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    }
    char unused = '#';
    SetLastError(0xdeadbeef);
    // With size 0 there is no room even for the terminator, so the byte must stay as it was.
    EXPECT_EQ(GetModuleFileNameA(nullptr, &unused, 0), 0u);
    EXPECT_EQ(unused, '#');
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(UserCurrentDirectory, ReportsTheSizeNeededWhenTheBufferIsShort) {
    char expected[PATH_MAX];
    ASSERT_NE(getcwd(expected, sizeof(expected)), nullptr);
    const DWORD length = static_cast<DWORD>(strlen(expected));

    // The two results count differently: a short buffer yields the size needed with the
    // terminating zero, a success the length without it. For "/tmp" that is 5 for sizes 0 to 4,
    // and 4 for size 5.
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), length + 1);
    std::vector<char> shortBuffer(length, '#');
    EXPECT_EQ(GetCurrentDirectoryA(length, shortBuffer.data()), length + 1);
    EXPECT_EQ(shortBuffer[0], '#') << "a short buffer is left untouched";
    std::vector<char> buffer(length + 1, '#');
    EXPECT_EQ(GetCurrentDirectoryA(length + 1, buffer.data()), length);
    EXPECT_STREQ(buffer.data(), expected);
}

TEST(UserShellPath, StripKeepsTheLastNameAndExistsChecksThePath) {
    // A slash or backslash starts a new name only when a character other than a separator follows
    // it. So "C:\dir\" is cut after "C:\" and keeps its last backslash, while "trailing//" has no
    // such place and stays whole.
    const struct {
        const char* path;
        const char* name;
    } strips[] = {
        {"C:\\Program Files\\Player\\Player.exe", "Player.exe"},
        {"/usr/local/bin/VeltoPanel", "VeltoPanel"},
        {"mixed/forward\\back", "back"},
        {"Show Player 7", "Show Player 7"},
        {"C:\\dir\\", "dir\\"},
        {"trailing//", "trailing//"},
        {"\\", "\\"},
        {"", ""},
    };
    for (const auto& strip : strips) {
        char buffer[MAX_PATH];
        // The path is stripped in place, so each literal is first copied to writable memory.
        snprintf(buffer, sizeof(buffer), "%s", strip.path);
        PathStripPathA(buffer);
        EXPECT_STREQ(buffer, strip.name) << strip.path;
    }
    PathStripPathA(nullptr);

    EXPECT_TRUE(PathFileExistsA(ExecutablePath().c_str()));
    EXPECT_TRUE(PathFileExistsA("/"));
    EXPECT_FALSE(PathFileExistsA("/no/such/velto/file"));
    EXPECT_FALSE(PathFileExistsA(""));
    EXPECT_FALSE(PathFileExistsA(nullptr));
}

TEST(UserWideConversion, BoundsTheOutputAsTheRuntimeDoes) {
    // The accented letter takes two bytes only in a UTF-8 locale. Where this one is not installed,
    // setlocale returns null and the multibyte rows are skipped.
    const char* locale = setlocale(LC_CTYPE, "C.UTF-8");
    // The returned size includes the terminating zero: 16 characters give 17. A text that does not
    // fit fails with ERANGE and an empty buffer, unless the count is -1, which asks for a cut and
    // reports it as 80. A cut never splits a character: in 3 bytes, "a" plus the two-byte letter
    // leaves no room for the zero, so only "a" is kept and 2 is returned.
    const struct {
        const char* what;
        const wchar_t* wide;
        size_t size;
        size_t count;
        errno_t result;
        size_t returned;
        std::string text;
    } cases[] = {
        {"fits", L"Software adapter", 128, 127, 0, 17, "Software adapter"},
        {"count stops early", L"abcdef", 128, 3, 0, 4, "abc"},
        {"too long for the buffer", L"abcdef", 4, 10, ERANGE, 0, ""},
        {"truncate on request", L"abcdef", 4, static_cast<size_t>(-1), 80, 4, "abc"},
        {"empty", L"", 8, 7, 0, 1, ""},
        {"multibyte kept whole", L"a\u00e9", 3, static_cast<size_t>(-1), 80, 2, "a"},
        {"multibyte fits", L"a\u00e9", 4, 3, 0, 4, "a\xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (locale == nullptr && std::string(c.what).find("multibyte") != std::string::npos) continue;
        std::vector<char> buffer(c.size + 1, '#');
        // A start value no row expects, so the 0 of the ERANGE row must have been written by the
        // call.
        size_t returned = 12345;
        EXPECT_EQ(wcstombs_s(&returned, buffer.data(), c.size, c.wide, c.count), c.result);
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(std::string(buffer.data()), c.text);
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    }
    size_t needed = 0;
    // A null buffer with size 0 is a query for the space needed, here 4 characters and the zero; a
    // null buffer with any other size is an error.
    EXPECT_EQ(wcstombs_s(&needed, nullptr, 0, L"four", 100), 0);
    EXPECT_EQ(needed, 5u);
    char buffer[8];
    EXPECT_EQ(wcstombs_s(&needed, buffer, sizeof(buffer), nullptr, 7), EINVAL);
    EXPECT_EQ(wcstombs_s(&needed, nullptr, 8, L"x", 7), EINVAL);
    // The locale belongs to the whole process, so later tests would run under UTF-8 without this.
    setlocale(LC_CTYPE, "C");
}

TEST(UserCommandLine, SplitsParametersByTheWindowsRules) {
    using Arguments = std::vector<std::string>;
    // Backslashes are special only before a quote: each pair becomes one, and an odd one left over
    // makes the quote literal. Two before a quote give one backslash and open or close the
    // quoting; three give a backslash and a quote character. Inside quotes a doubled quote stands
    // for one quote, so three in a row yield a single quote character, while a lone pair is an
    // empty argument. Shell characters such as $, ; and | are plain text.
    const struct {
        const char* parameters;
        Arguments arguments;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"  \t ", {}},
        {"one", {"one"}},
        {"one two\tthree", {"one", "two", "three"}},
        {"  padded   words  ", {"padded", "words"}},
        {"\"quoted words\" after", {"quoted words", "after"}},
        {"in\"side quo\"tes", {"inside quotes"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"C:\\Program Files\\x", {"C:\\Program", "Files\\x"}},
        {"\"C:\\Program Files\\\\\"", {"C:\\Program Files\\"}},
        {"a\\\\b", {"a\\\\b"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"trailing\\\\", {"trailing\\\\"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"\"\"\"", {"\""}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"$(id) ; `x` | *", {"$(id)", ";", "`x`", "|", "*"}},
        {"--select \"My Sender\" --answer-file", {"--select", "My Sender", "--answer-file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters == nullptr ? "(null)" : c.parameters);
        EXPECT_EQ(velto_testing::SplitCommandLine(c.parameters), c.arguments);
    }
}

}  // namespace

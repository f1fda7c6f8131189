// Keys: opening and creating, case, access rights, handles, and where the hive lives.
#include <stdlib.h>
#include <sys/stat.h>

#include "hive_test_support.h"
#include "support/scoped_environment.h"

namespace {

// Checks how the registry calls find, create and guard keys, against a hive kept as a text file
// whose path comes from the environment. The tests work under HKEY_CURRENT_USER: they create a
// key, reach it again by other paths or with other rights, and compare the status of each call.
// KeyHandle closes what they open; raw handles appear where the handle value itself is under test.
// The last test moves the hive through environment variables and reads the files back to see where
// each write landed.
class HiveKeys : public IsolatedTest {};

// Any failure of stat counts as absent, and a directory at the path counts as present.
bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The open has to come before the first create: only then does it show that a failed open leaves
// neither a handle nor a file behind.
TEST_F(HiveKeys, MissingKeyIsNotFoundAndCreateReportsItsDisposition) {
    KeyHandle key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quorrin\\Velto", 0, KEY_READ, key.out()),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.get(), nullptr);
    EXPECT_FALSE(FileExists(environment.registryPath())) << "a failed open wrote the hive";

    DWORD disposition = 0;
    ASSERT_EQ(CreateKey("Software\\Quorrin\\Velto", key, &disposition), ERROR_SUCCESS);
    EXPECT_NE(key.get(), nullptr);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // The path differs from the first one only in case. disposition still holds
    // REG_CREATED_NEW_KEY here, so the check below also proves that the second create wrote it.
    // key.out() closes the first handle before the call, so the key is found without this test
    // holding it open.
    ASSERT_EQ(CreateKey("SOFTWARE\\quorrin\\VELTO", key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    const struct {
        const char* path;
        LSTATUS expected;
    } opens[] = {
        {"software\\QUORRIN\\velto", ERROR_SUCCESS},
        {"Software\\Quorrin", ERROR_SUCCESS},  // a parent exists through its child
        {"Software", ERROR_SUCCESS},
        {"Software\\Quorrin\\Velto\\", ERROR_SUCCESS},
        {"Software\\Quorrin\\Velt", ERROR_FILE_NOT_FOUND},
        {"Software\\Quorrin\\Velto\\Below", ERROR_FILE_NOT_FOUND},
        {"Software\\\\Quorrin\\Velto", ERROR_SUCCESS},       // an empty component is skipped, as on Windows
        {"\\Software\\Quorrin\\Velto", ERROR_BAD_PATHNAME},  // relative to the root only
        {"", ERROR_SUCCESS},
    };
    // Each row has a fresh handle that starts null, so a non-null handle can only come from that
    // row's own open. The "" row yields the root itself, which KeyHandle then passes to
    // RegCloseKey like any other handle.
    for (const auto& open : opens) {
        SCOPED_TRACE(open.path);
        KeyHandle opened;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, open.path, 0, KEY_READ, opened.out()), open.expected);
        EXPECT_EQ(opened.get() != nullptr, open.expected == ERROR_SUCCESS);
    }
    // Creating follows the same rule as opening: a leading backslash is refused and the handle
    // stays null.
    KeyHandle bad;
    EXPECT_EQ(CreateKey("\\Software\\Quorrin\\Velto", bad), ERROR_BAD_PATHNAME);
    EXPECT_EQ(bad.get(), nullptr);
    // The root by no path is the root's own handle, as Windows gives it.
    for (const char* root : {static_cast<const char*>(nullptr), ""}) {
        HKEY same = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, root, 0, KEY_READ, &same), ERROR_SUCCESS);
        EXPECT_EQ(same, HKEY_CURRENT_USER);
    }
}

// Reaches one key in three ways: by a path relative to Software, by the full path from the root,
// and by a null path on a handle already open. The value written through the first must be visible
// through the other two.
TEST_F(HiveKeys, SubKeysOpenRelativeToAnOpenKey) {
    KeyHandle software;
    ASSERT_EQ(CreateKey("Software", software), ERROR_SUCCESS);
    KeyHandle panel;
    ASSERT_EQ(RegCreateKeyExA(software.get(), "Quorrin\\VeltoPanel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              panel.out(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDword(panel.get(), "Probe", 5), ERROR_SUCCESS);

    KeyHandle byFullPath;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quorrin\\VeltoPanel", 0, KEY_READ, byFullPath.out()),
              ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = sizeof(value);
    // The value was stored as "Probe", so this also shows that value names ignore case.
    EXPECT_EQ(RegQueryValueExA(byFullPath.get(), "probe", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 5u);
    KeyHandle same;
    ASSERT_EQ(RegOpenKeyExA(byFullPath.get(), nullptr, 0, KEY_READ, same.out()), ERROR_SUCCESS);
    // With neither a buffer nor a size, the query asks only whether the value exists.
    EXPECT_EQ(RegQueryValueExA(same.get(), "Probe", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

// Rights belong to the handle, not to the key. All three handles name the same key, and the
// writable one stays open throughout, yet the others are still limited to what they asked for.
TEST_F(HiveKeys, AccessRightsOfTheHandleAreEnforced) {
    KeyHandle writable;
    ASSERT_EQ(CreateKey("Software\\Quorrin\\Velto", writable), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(writable.get(), "CPU", 1), ERROR_SUCCESS);

    KeyHandle readOnly;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quorrin\\Velto", 0, KEY_READ, readOnly.out()), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(readOnly.get(), "CPU", 0), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(readOnly.get(), "CPU"), ERROR_ACCESS_DENIED);
    KeyHandle child;
    EXPECT_EQ(RegCreateKeyExA(readOnly.get(), "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.out(), nullptr),
              ERROR_ACCESS_DENIED);
    // Reading is allowed here, and finding CPU also proves that the refused delete above removed
    // nothing.
    EXPECT_EQ(RegQueryValueExA(readOnly.get(), "CPU", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

    KeyHandle writeOnly;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quorrin\\Velto", 0, KEY_WRITE, writeOnly.out()),
              ERROR_SUCCESS);
    // KEY_WRITE does not include the right to query, so even a bare existence check is denied.
    EXPECT_EQ(RegQueryValueExA(writeOnly.get(), "CPU", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(writeOnly.get(), "CPU", 0), ERROR_SUCCESS);
}

TEST_F(HiveKeys, HandlesAreCheckedAndOtherRootsRefused) {
    KeyHandle key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, key.out()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    // An empty path succeeds on the root, so the refusal here comes from the made-up handle alone.
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234567), "", 0, KEY_READ, key.out()), ERROR_INVALID_HANDLE);

    // A raw HKEY, because KeyHandle sets its copy to null on closing and the closed value is
    // needed below. Nothing is opened between the close and the later calls, so the stale value
    // cannot meanwhile belong to another key.
    HKEY raw = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quorrin\\Velto", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &raw, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(raw), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(raw, "CPU", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(raw, "CPU", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegFlushKey(raw), ERROR_INVALID_HANDLE);
    // Closing the predefined root succeeds, however often it was never opened. KeyHandle depends
    // on this when an open by an empty path hands it the root.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(HiveKeys, HiveFollowsTheEnvironmentAtEveryOpen) {
    const std::string second = environment.root() + "/second.reg";
    KeyHandle first;
    ASSERT_EQ(CreateKey("Software\\Quorrin\\Velto", first), ERROR_SUCCESS);
    {
        ScopedEnvironment switched("VELTO_REGISTRY", second.c_str());
        // A key opened earlier stays with the hive it was opened in.
        ASSERT_EQ(SetDword(first.get(), "InFirst", 1), ERROR_SUCCESS);
        KeyHandle other;
        // The key exists in the first hive, so not finding it shows that the open went by the new
        // path.
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quorrin\\Velto", 0, KEY_READ, other.out()),
                  ERROR_FILE_NOT_FOUND);
        ASSERT_EQ(CreateKey("Software\\Quorrin\\Velto", other), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(other.get(), "InSecond", 1), ERROR_SUCCESS);
    }
    // InFirst was written while VELTO_REGISTRY already named the second file, so its place here
    // shows that the handle decides the hive. The next check catches a write that reached both
    // files.
    EXPECT_NE(ReadTextFile(environment.registryPath()).find("\"InFirst\""), std::string::npos);
    EXPECT_EQ(ReadTextFile(environment.registryPath()).find("\"InSecond\""), std::string::npos);
    EXPECT_NE(ReadTextFile(second).find("\"InSecond\""), std::string::npos);

    // Expected paths are relative to environment.root(). A null xdg leaves XDG_CONFIG_HOME unset
    // for that row.
    const struct {
        const char* what;
        const char* xdg;
        std::string expected;
    } defaults[] = {
        {"config home", "/xdg", "/xdg/velto/user.reg"},
        {"relative config home is ignored", "relative", "/home/.config/velto/user.reg"},
        {"home", nullptr, "/home/.config/velto/user.reg"},
    };
    ScopedEnvironment noExplicitHive("VELTO_REGISTRY", nullptr);
    ScopedEnvironment home("HOME", (environment.root() + "/home").c_str());
    for (const auto& expectation : defaults) {
        SCOPED_TRACE(expectation.what);
        // Only an absolute value gets the root in front: "/xdg" becomes root + "/xdg", while
        // "relative" must reach the code unchanged to be ignored. The empty string for null is
        // never used, as the next line passes null itself.
        const std::string xdg = expectation.xdg == nullptr  ? std::string()
                                : expectation.xdg[0] == '/' ? environment.root() + expectation.xdg
                                                            : std::string(expectation.xdg);
        ScopedEnvironment config("XDG_CONFIG_HOME", expectation.xdg == nullptr ? nullptr : xdg.c_str());
        // The value goes straight under the root, with no key opened first. The last two rows
        // share one file, so each uses its own description as the value name, and a match cannot
        // come from the row before.
        ASSERT_EQ(SetDword(HKEY_CURRENT_USER, expectation.what, 1), ERROR_SUCCESS);
        const std::string path = environment.root() + expectation.expected;
        EXPECT_NE(ReadTextFile(path).find(expectation.what), std::string::npos) << path;
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // The mask drops the file type bits. What remains must be read and write for the owner and
        // nothing for anyone else.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

}  // namespace

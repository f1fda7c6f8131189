// The objects folder and object names: where objects live, which folders are refused, and
// that no name reaches a path outside the folder.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "cpp/kernel/kernel_test_support.h"
#include "platform/testing/kernel.h"
#include "support/isolated_environment.h"

namespace fs = std::filesystem;

namespace {

// Checks how object names and the folder holding them are judged, by making mutexes and mappings
// and then looking at both the Win32 result and the real directory tree. VELTO_OBJECTS_DIR is the
// switch: a test prepares a folder, points the variable at it, and the next call has to accept or
// refuse that folder. Folders made for a test sit beside the normal objects folder under the same
// root, so a file that ends up in the wrong place can be found. Handles are closed before a final
// look at the tree, because an object's file lasts as long as its handles.
class KernelNamespace : public IsolatedTest {
protected:
    // Points the objects folder somewhere else for the rest of the test.
    void UseFolder(const std::string& path) { setenv("VELTO_OBJECTS_DIR", path.c_str(), 1); }
    // Only builds the path and creates nothing, so it can also name a folder that is meant to be
    // missing.
    std::string InRoot(const std::string& leaf) const { return environment.root() + "/" + leaf; }

    // Every path under the test's root, relative to it.
    std::vector<std::string> EverythingUnderRoot() const {
        std::vector<std::string> paths;
        // The iterator does not descend into symbolic links, so the listing stays within the root.
        // It reports a folder before its contents but siblings in no fixed order, so an exact
        // comparison works only while no folder holds more than one entry.
        for (const auto& entry : fs::recursive_directory_iterator(environment.root()))
            paths.push_back(fs::relative(entry.path(), environment.root()).string());
        return paths;
    }
};

// A name is one component of the session's namespace, as on Windows: "Local\" names that same
// namespace, "Global\" one apart, and any other backslash a folder that does not exist.
TEST_F(KernelNamespace, BackslashesFollowTheSessionNamespaceRules) {
    // Held open for the whole table: "Local\Block" must find this object, whereas "Global\Block"
    // must not and is created afresh.
    HANDLE block = CreateMapping("Block", 64);
    ASSERT_NE(block, nullptr);
    const struct {
        const char* name;
        bool succeeds;
        DWORD error;
    } cases[] = {
        {"Local\\Block", true, ERROR_ALREADY_EXISTS},  {"Global\\Block", true, ERROR_SUCCESS},
        {"back\\slash", false, ERROR_PATH_NOT_FOUND},  {"Local\\back\\slash", false, ERROR_PATH_NOT_FOUND},
        {"local\\Block", false, ERROR_PATH_NOT_FOUND},  // prefixes are matched as written
        {"\\Block", false, ERROR_BAD_PATHNAME},        {"Local\\", false, ERROR_INVALID_NAME},
        {"Global\\", false, ERROR_INVALID_NAME},
    };
    std::vector<HANDLE> handles;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        for (bool mutex : {false, true}) {
            SetLastError(kSentinelError);
            // A mutex cannot take a mapping's name, so the mutexes that succeed get names of their own.
            const std::string name = mutex && test.succeeds ? std::string(test.name) + "M" : std::string(test.name);
            HANDLE handle = mutex ? CreateMutexA(nullptr, FALSE, name.c_str()) : CreateMapping(name, 64);
            // With the added "M" the name is new, so the row that expects an existing mapping
            // expects a plain success for the mutex: "Local\Block" becomes "Local\BlockM".
            const DWORD error = mutex && test.error == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : test.error;
            if (test.succeeds) {
                EXPECT_TRUE(SucceededWith(handle, error)) << mutex;
                handles.push_back(handle);
            } else {
                EXPECT_TRUE(FailedWith(handle, error)) << mutex;
                // The create has just left the very error that the open is expected to set, so
                // without a new sentinel an open that sets nothing would pass.
                SetLastError(kSentinelError);
                // An open reports the same error as the create, not ERROR_FILE_NOT_FOUND, so a
                // malformed name is told apart from a missing object.
                HANDLE opened = mutex ? OpenMutexA(SYNCHRONIZE, FALSE, name.c_str())
                                      : OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
                EXPECT_TRUE(FailedWith(opened, error)) << mutex;
            }
        }
    }
    HANDLE local = OpenFileMappingA(FILE_MAP_READ, FALSE, "Local\\Block");
    EXPECT_NE(local, nullptr);
    CloseHandle(local);
    for (HANDLE handle : handles) CloseHandle(handle);
    CloseHandle(block);
}

TEST_F(KernelNamespace, NamesOfAnyBytesStayInsideTheFolder) {
    // The names are chosen to collide or escape if used as file names unchanged. "%41" and "A"
    // would merge under careless percent-decoding, ".lock" is the name of the namespace's own lock
    // file, and 259 bytes is more than the 255 that common file systems allow for one file name.
    const std::string names[] = {
        "a/b",
        "../escape",
        "..",
        ".",
        "/absolute",
        "Global\\Camera",
        "\x80\xfe\xff high bytes",
        "with space",
        "%41",
        "A",
        ".lock",
        "~tilde",
        std::string(255, 'x'),
        std::string(259, 'y'),
        std::string(259, '/'),
    };
    std::vector<HANDLE> handles;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        SetLastError(kSentinelError);
        HANDLE handle = CreateMapping(name, 64);
        ASSERT_TRUE(SucceededWith(handle, ERROR_SUCCESS));  // each name is an object of its own
        // Handles stay open so that two names sharing one file would show up: the later create
        // would report ERROR_ALREADY_EXISTS instead of ERROR_SUCCESS.
        handles.push_back(handle);
        HANDLE opened = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
        EXPECT_NE(opened, nullptr);
        CloseHandle(opened);
    }
    // The count and the lookup together show that the listing gives back each name byte for byte,
    // including the long ones and those made of slashes.
    EXPECT_EQ(velto_testing::ListKernelObjects().size(), std::size(names));
    for (const velto_testing::KernelObjectEntry& entry : velto_testing::ListKernelObjects())
        EXPECT_NE(std::find(std::begin(names), std::end(names), entry.name), std::end(names));
    // Only files directly in the objects folder, nothing beside it.
    for (const std::string& path : EverythingUnderRoot()) {
        // "objects/" is 8 characters long, so the search from index 8 looks for a second
        // separator. "objects/x" passes, while "objects/a/b" has one at index 9 and fails.
        EXPECT_TRUE(path == "objects" || (path.rfind("objects/", 0) == 0 && path.find('/', 8) == std::string::npos))
            << path;
        EXPECT_FALSE(fs::is_directory(InRoot(path)) && path != "objects") << path;
    }
    for (HANDLE handle : handles) CloseHandle(handle);
    // Closing the last handles removes the object files, and only the lock file remains.
    EXPECT_EQ(EverythingUnderRoot(), std::vector<std::string>({"objects", "objects/.lock"}));
}

TEST_F(KernelNamespace, NamesOfMaxPathBytesOrMoreFail) {
    // 260 is the first length refused, as the limit counts the terminating zero; 259 bytes are
    // accepted in the test above. The error comes before any lookup, so an open reports it too.
    for (size_t length : {size_t(260), size_t(300), size_t(5000)}) {
        std::string name(length, 'n');
        SetLastError(kSentinelError);
        EXPECT_TRUE(FailedWith(CreateMapping(name, 64), ERROR_FILENAME_EXCED_RANGE)) << length;
        SetLastError(kSentinelError);
        EXPECT_TRUE(FailedWith(CreateMutexA(nullptr, FALSE, name.c_str()), ERROR_FILENAME_EXCED_RANGE)) << length;
        SetLastError(kSentinelError);
        EXPECT_TRUE(FailedWith(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), ERROR_FILENAME_EXCED_RANGE)) << length;
    }
    EXPECT_TRUE(velto_testing::ListKernelObjects().empty());
}

TEST_F(KernelNamespace, RefusesAFolderOthersCouldReachOrSwap) {
    // Each folder has one defect. The preparation runs inside the loop, just before the variable
    // is pointed at its result.
    struct {
        const char* what;
        std::function<std::string()> prepare;  // returns the folder to use
    } cases[] = {
        {"group-writable",
         [&] {
             fs::create_directory(InRoot("group"));
             // chmod sets the mode exactly, whereas the mode given by create_directory depends on
             // the umask.
             chmod(InRoot("group").c_str(), 0770);
             return InRoot("group");
         }},
        {"world-readable",
         [&] {
             fs::create_directory(InRoot("world"));
             // Mode 0705 lets others list and enter the folder but not write to it. That alone is
             // enough for a refusal.
             chmod(InRoot("world").c_str(), 0705);
             return InRoot("world");
         }},
        {"symbolic link",
         [&] {
             // The link leads to the fixture's own objects folder, which is accepted when named
             // directly, so the link itself must be the reason for the refusal.
             fs::create_directory_symlink(environment.objectsDir(), InRoot("link"));
             return InRoot("link");
         }},
        {"a regular file",
         [&] {
             fclose(fopen(InRoot("file").c_str(), "w"));
             return InRoot("file");
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        UseFolder(test.prepare());
        SetLastError(kSentinelError);
        EXPECT_TRUE(FailedWith(CreateMutexA(nullptr, FALSE, "M"), ERROR_ACCESS_DENIED));
        SetLastError(kSentinelError);
        EXPECT_TRUE(FailedWith(CreateMapping("B", 64), ERROR_ACCESS_DENIED));
        SetLastError(kSentinelError);
        EXPECT_TRUE(FailedWith(OpenFileMappingA(FILE_MAP_READ, FALSE, "B"), ERROR_ACCESS_DENIED));
    }
    // The lock file would count as content as well, so the refusal has to come before anything is
    // created.
    EXPECT_TRUE(fs::is_empty(environment.objectsDir()));  // nothing went through the link
}

TEST_F(KernelNamespace, RefusesAFolderOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    fs::create_directory(InRoot("foreign"));
    // 0700 is the mode the message asks for, which leaves the owner as the only fault. As the test
    // runs as root, the system itself would not stop a write here, and only the ownership check
    // can.
    chmod(InRoot("foreign").c_str(), 0700);
    ASSERT_EQ(chown(InRoot("foreign").c_str(), 65534, 65534), 0);
    UseFolder(InRoot("foreign"));
    testing::internal::CaptureStderr();
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(CreateMutexA(nullptr, FALSE, "M"), ERROR_ACCESS_DENIED));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "velto: objects folder " + InRoot("foreign") +
            " refused: it belongs to another user; set VELTO_OBJECTS_DIR to a folder of your own with mode 0700\n");
    EXPECT_TRUE(fs::is_empty(InRoot("foreign")));
}

// Every caller of a refused folder fails: the user is told once which folder, why, and what to set.
TEST_F(KernelNamespace, ARefusedFolderIsNamedOnceWithTheReason) {
    fs::create_directory(InRoot("shared"));
    chmod(InRoot("shared").c_str(), 0770);
    UseFolder(InRoot("shared"));
    testing::internal::CaptureStderr();
    // Each call has to fail, but the output is compared with a single copy of the message, so a
    // repeated line would fail the test.
    for (int call = 0; call < 3; ++call) {
        SetLastError(kSentinelError);
        EXPECT_TRUE(FailedWith(OpenMutexA(SYNCHRONIZE, FALSE, "M"), ERROR_ACCESS_DENIED));
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "velto: objects folder " + InRoot("shared") +
                           " refused: other users may enter it; set VELTO_OBJECTS_DIR to a folder of your own with "
                           "mode 0700\n");
}

// A link, a directory, a FIFO or a socket planted under an object's file name is no object: it is
// removed like a stale file (a link is never followed), and the name works.
TEST_F(KernelNamespace, AnythingPlantedUnderAnObjectsFileNameIsSweptAway) {
    const std::string outside = InRoot("precious");
    { std::ofstream(outside) << "keep me"; }
    const std::string folder = environment.objectsDir();
    struct {
        const char* what;
        // Returns whether planting worked, so that a failed setup stops the test instead of
        // letting it pass with nothing planted.
        std::function<bool(const std::string&)> plant;
    } cases[] = {
        {"symbolic link", [&](const std::string& path) { return symlink(outside.c_str(), path.c_str()) == 0; }},
        {"dangling link", [&](const std::string& path) { return symlink("/nonexistent", path.c_str()) == 0; }},
        {"directory",
         [&](const std::string& path) {
             // The folder is not empty, so removing it takes a recursive sweep, and the link
             // further down checks that this sweep does not follow links either.
             return mkdir(path.c_str(), 0700) == 0 && mkdir((path + "/deeper").c_str(), 0700) == 0 &&
                    symlink(outside.c_str(), (path + "/deeper/link").c_str()) == 0;
         }},
        {"FIFO", [&](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }},
        {"socket",
         [&](const std::string& path) {
             // bind creates the socket's file, and closing the descriptor leaves that file behind
             // for the test.
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
             bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             close(fd);
             return bound;
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // These paths have to match the file names that the two objects use. If they did not, the
        // planted entry would survive and the count at the end of the loop would be above 1.
        ASSERT_TRUE(test.plant(folder + "/mutex.Planted"));
        ASSERT_TRUE(test.plant(folder + "/mapping.Planted_map"));
        SetLastError(kSentinelError);
        // The mutex is opened before it is created, while the mapping is created straight away, so
        // both ways of meeting a planted entry are covered.
        HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "Planted");
        EXPECT_TRUE(FailedWith(mutex, ERROR_FILE_NOT_FOUND));
        SetLastError(kSentinelError);
        mutex = CreateMutexA(nullptr, FALSE, "Planted");
        EXPECT_TRUE(SucceededWith(mutex, ERROR_SUCCESS));
        SetLastError(kSentinelError);
        HANDLE mapping = CreateMapping("Planted_map", 64);
        EXPECT_TRUE(SucceededWith(mapping, ERROR_SUCCESS));
        CloseHandle(mutex);
        CloseHandle(mapping);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // only ".lock"
    }
    // Two of the planted links point at this file, one directly and one inside the folder, so its
    // text shows that neither was written or deleted through.
    std::ifstream kept(outside);
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "keep me");
}

// The namespace lock file replaced by something else, or removed while a process keeps it open:
// objects still get created, and the lock still serialises (it is the file the folder names).
TEST_F(KernelNamespace, AReplacedLockFileIsTakenAgain) {
    HANDLE first = CreateMutexA(nullptr, FALSE, "First");
    ASSERT_NE(first, nullptr);
    const std::string lock = environment.objectsDir() + "/.lock";
    ASSERT_EQ(unlink(lock.c_str()), 0);
    ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
    HANDLE second = CreateMutexA(nullptr, FALSE, "Second");
    EXPECT_NE(second, nullptr);
    struct stat info;
    // lstat looks at the entry itself, so a link to a regular file would not pass as one.
    ASSERT_EQ(lstat(lock.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // "First" was made under the old lock file and is closed under the new one. The empty listing
    // afterwards shows that its release still worked.
    CloseHandle(first);
    CloseHandle(second);
    EXPECT_TRUE(velto_testing::ListKernelObjects().empty());
}

TEST_F(KernelNamespace, CreatesAMissingFolderPrivateButNoMissingParent) {
    UseFolder(InRoot("fresh"));
    HANDLE handle = CreateMutexA(nullptr, FALSE, "M");
    ASSERT_NE(handle, nullptr);
    struct stat info;
    ASSERT_EQ(stat(InRoot("fresh").c_str(), &info), 0);
    // The mask includes the set-id and sticky bits, so the mode must be exactly 0700, with nothing
    // added.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    CloseHandle(handle);

    // Only the last component may be created. "missing" does not exist, so the call fails with a
    // path error and makes no chain of folders.
    UseFolder(InRoot("missing/parent"));
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(CreateMutexA(nullptr, FALSE, "M"), ERROR_PATH_NOT_FOUND));
}

TEST_F(KernelNamespace, TheFolderIsReadFromTheEnvironmentOnEveryCall) {
    HANDLE inFirst = CreateMutexA(nullptr, FALSE, "Shared");
    ASSERT_NE(inFirst, nullptr);
    UseFolder(InRoot("second"));
    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(OpenMutexA(SYNCHRONIZE, FALSE, "Shared"), ERROR_FILE_NOT_FOUND));
    SetLastError(kSentinelError);
    HANDLE inSecond = CreateMutexA(nullptr, FALSE, "Shared");
    EXPECT_TRUE(SucceededWith(inSecond, ERROR_SUCCESS));
    CloseHandle(inFirst);  // released in the folder it was made in
    // The listing follows the variable, which now names the second folder, and that still holds
    // its own "Shared".
    EXPECT_EQ(velto_testing::ListKernelObjects().size(), 1u);
    // Going back to the first folder shows that closing the handle removed the file there,
    // although the variable pointed elsewhere at the time.
    UseFolder(environment.objectsDir());
    EXPECT_TRUE(velto_testing::ListKernelObjects().empty());
    CloseHandle(inSecond);

    // Without VELTO_OBJECTS_DIR, objects live in $XDG_RUNTIME_DIR/velto.
    const char* saved = getenv("XDG_RUNTIME_DIR");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable. Afterwards the pointer is only compared with null, to choose between restoring and
    // unsetting.
    std::string savedRuntime = saved ? saved : "";
    unsetenv("VELTO_OBJECTS_DIR");
    fs::create_directory(InRoot("runtime"));
    setenv("XDG_RUNTIME_DIR", InRoot("runtime").c_str(), 1);
    HANDLE inRuntime = CreateMutexA(nullptr, FALSE, "Shared");
    EXPECT_NE(inRuntime, nullptr);
    EXPECT_FALSE(fs::is_empty(InRoot("runtime/velto")));
    CloseHandle(inRuntime);
    if (saved)
        setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace

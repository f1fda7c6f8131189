// File mappings within one process: create/open results, bad arguments, views and their size,
// and the lifetime that handles and views give an object.
#include <cstring>
#include <filesystem>
#include <functional>

#include "cpp/kernel/kernel_test_support.h"
#include "platform/testing/kernel.h"
#include "support/isolated_environment.h"

namespace {

// Exercises the file-mapping calls from one process and checks four things: the returned handle,
// the last error, the bytes seen through views, and which object names remain. Tests set the last
// error to a sentinel directly before a call whose error they check, so a value left by an earlier
// call cannot pass for a result. Named objects are looked up in the objects folder that the
// fixture's environment supplies, while views are counted separately, which lets a test see a name
// disappear while its memory stays mapped. Handles and views are released by hand, and the order
// of those releases is often the very thing under test.
class KernelMapping : public IsolatedTest {};

// The call is stored as a function so that it runs inside the loop, right after the sentinel is
// set. Were the table to hold finished handles, all calls would run while it is built and their
// last errors would overwrite one another. The error field is also checked for calls that succeed.
struct CallCase {
    const char* what;
    std::function<HANDLE()> call;
    bool succeeds;
    DWORD error;
};

TEST_F(KernelMapping, CreateAndOpenSetTheLastErrorOfEachOutcome) {
    // Both objects stay open through the whole table, because rows refer to them by name. Closing
    // either one early would turn the clashes between a mutex and a mapping into plain creates or
    // missing names.
    HANDLE block = CreateMapping("Block", 4096);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Mutex");
    ASSERT_NE(block, nullptr);
    ASSERT_NE(mutex, nullptr);
    // Success has three different last errors here. A fresh create replaces the sentinel with
    // ERROR_SUCCESS, a create that finds the name returns a usable handle with
    // ERROR_ALREADY_EXISTS, and an open leaves the last error alone, so its row expects the
    // sentinel itself.
    const CallCase cases[] = {
        {"fresh create", [] { return CreateMapping("Fresh", 64); }, true, ERROR_SUCCESS},
        {"create of an existing name", [] { return CreateMapping("Block", 64); }, true, ERROR_ALREADY_EXISTS},
        {"open of an existing name", [] { return OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Block"); }, true,
         kSentinelError},
        {"names differ in case", [] { return OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "block"); }, false,
         ERROR_FILE_NOT_FOUND},
        {"open of a missing name", [] { return OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Missing"); }, false,
         ERROR_FILE_NOT_FOUND},
        {"mapping over a mutex's name", [] { return CreateMapping("Mutex", 64); }, false, ERROR_INVALID_HANDLE},
        {"open a mutex as a mapping", [] { return OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Mutex"); }, false,
         ERROR_INVALID_HANDLE},
        {"mutex over a mapping's name", [] { return CreateMutexA(nullptr, FALSE, "Block"); }, false,
         ERROR_INVALID_HANDLE},
        {"open a mapping as a mutex", [] { return OpenMutexA(SYNCHRONIZE, FALSE, "Block"); }, false,
         ERROR_INVALID_HANDLE},
        {"size zero", [] { return CreateMapping("Zero", 0); }, false, ERROR_INVALID_PARAMETER},
        {"a file handle", [] { return CreateFileMappingA(nullptr, nullptr, PAGE_READWRITE, 0, 64, "File"); }, false,
         ERROR_INVALID_HANDLE},
        {"unknown protection", [] { return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, 0x40, 0, 64, "Protect"); },
         false, ERROR_INVALID_PARAMETER},
        {"open without a name", [] { return OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, nullptr); }, false,
         ERROR_INVALID_PARAMETER},
        {"unnamed create",
         [] { return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, nullptr); }, true,
         ERROR_SUCCESS},
    };
    for (const CallCase& test : cases) {
        SCOPED_TRACE(test.what);
        SetLastError(kSentinelError);
        HANDLE handle = test.call();
        if (test.succeeds) {
            EXPECT_TRUE(SucceededWith(handle, test.error));
            // Closing at once keeps the rows independent: "Fresh" is gone before the listing
            // below. The second handle to "Block" can go too, since the one opened at the top
            // still holds the object.
            EXPECT_TRUE(CloseHandle(handle));
        } else {
            EXPECT_TRUE(FailedWith(handle, test.error));
        }
    }
    // Failed creates leave nothing behind.
    for (const velto_testing::KernelObjectEntry& entry : velto_testing::ListKernelObjects())
        EXPECT_TRUE(entry.name == "Block" || entry.name == "Mutex") << entry.name;
    CloseHandle(block);
    CloseHandle(mutex);
}

TEST_F(KernelMapping, SizeAboveFourGigabytesNeverMakesAShortMapping) {
    SetLastError(kSentinelError);
    // The two halves ask for 2^64 - 1 bytes. Dropping the high half would give a mapping just
    // under 4 GB, and rounding the full size up to whole pages in 64 bits would wrap to 0, so the
    // request has to be refused before either can happen.
    HANDLE handle = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0xFFFFFFFF, 0xFFFFFFFF, "Huge");
    EXPECT_TRUE(FailedWith(handle, ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(velto_testing::ListKernelObjects().empty());
}

// Views are whole pages, as on Windows: 1000 bytes are one page, and every view has all of it.
TEST_F(KernelMapping, EveryViewCoversTheWholeMappingInWholePages) {
    HANDLE creator = CreateMapping("Block", 1000);
    ASSERT_NE(creator, nullptr);
    char* first = static_cast<char*>(MapViewOfFile(creator, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ViewSize(first), 4096u);
    EXPECT_TRUE(AllZero(first, 4096));
    // 4086 + 10 = 4096, so the text ends on the page's last byte. It serves as the mark by which
    // the later views are recognised as the same memory.
    memcpy(first + 4086, "last bytes", 10);  // past the creator's size, still the mapping's

    // A later create asking for more, and views asking for less or for the whole page, all see
    // the same page; a view larger than the mapping's pages is refused.
    HANDLE bigger = CreateMapping("Block", 1 << 20);
    // The size of a create that finds the name is ignored: 1 << 20 bytes were asked for, yet a
    // view of everything through this handle is still one page.
    ASSERT_NE(bigger, nullptr);
    // 0 means the whole mapping, and 10 is rounded up to a page. 1001 is more than the 1000 bytes
    // of the first create but lies within the page, and 4096 is the largest size that still fits.
    for (SIZE_T asked : {SIZE_T(0), SIZE_T(10), SIZE_T(1001), SIZE_T(4096)}) {
        char* view = static_cast<char*>(MapViewOfFile(bigger, FILE_MAP_ALL_ACCESS, 0, 0, asked));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(ViewSize(view), 4096u) << asked;
        EXPECT_EQ(memcmp(view + 4086, "last bytes", 10), 0);
        MEMORY_BASIC_INFORMATION info;
        ASSERT_EQ(VirtualQuery(view, &info, sizeof info), sizeof info);
        EXPECT_EQ(info.BaseAddress, view);
        EXPECT_EQ(info.AllocationBase, view);
        EXPECT_EQ(info.Type, DWORD(MEM_MAPPED));
        EXPECT_TRUE(UnmapViewOfFile(view));
    }
    SetLastError(kSentinelError);
    // 4097 bytes would need a second page, and the mapping has only one.
    EXPECT_EQ(MapViewOfFile(bigger, FILE_MAP_ALL_ACCESS, 0, 0, 4097), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(bigger);
    UnmapViewOfFile(first);
    CloseHandle(creator);
}

TEST_F(KernelMapping, VirtualQueryAndUnmapKnowViewsByAnyOfTheirAddresses) {
    // 10000 bytes take three pages, so the view ends at offset 12288.
    HANDLE handle = CreateMapping("Block", 10000);
    char* view = static_cast<char*>(MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(view + 5000, &info, sizeof info), sizeof info);  // inside: from its page on
    EXPECT_EQ(info.AllocationBase, view);
    // Offset 5000 lies in the second page, which starts at 4096. The region runs from there to the
    // end of the view, 12288 - 4096 = 8192 bytes, while AllocationBase still names the start of
    // the view.
    EXPECT_EQ(info.BaseAddress, view + 4096);
    EXPECT_EQ(static_cast<char*>(info.BaseAddress) + info.RegionSize, view + 12288);
    ASSERT_EQ(VirtualQuery(view + 12287, &info, sizeof info), sizeof info);  // the last byte of the last page
    EXPECT_EQ(info.RegionSize, 4096u);

    // A stack variable is valid memory but belongs to no view, and the query answers for views
    // only.
    int local = 0;
    SetLastError(kSentinelError);
    EXPECT_EQ(VirtualQuery(&local, &info, sizeof info), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(kSentinelError);
    // The address is good here, so the failure can only come from the length, which is one byte
    // short of the structure.
    EXPECT_EQ(VirtualQuery(view, &info, sizeof info - 1), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_LENGTH));
    SetLastError(kSentinelError);
    EXPECT_TRUE(UnmapViewOfFile(view + 5000));  // the whole view goes
    EXPECT_EQ(velto_testing::CountMappedViews(), 0u);
    SetLastError(kSentinelError);
    // The view was already released through an inner address, so its base is unknown by now. The
    // pointer is only passed as a number and not read.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
    CloseHandle(handle);
}

TEST_F(KernelMapping, MapViewChecksHandleAndAccess) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE readOnly = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 64, "ReadOnly");
    HANDLE writable = CreateMapping("Writable", 64);
    // The object itself is writable. A refused write through this handle therefore shows that the
    // access given at open time limits the views, not just the protection chosen at creation.
    HANDLE readHandle = OpenFileMappingA(FILE_MAP_READ, FALSE, "Writable");
    ASSERT_TRUE(mutex && readOnly && writable && readHandle);
    // The two offset rows tell two checks apart: 65536 is a multiple of 64 KB and fails as a
    // parameter, while 100 is not and fails for its alignment.
    struct {
        const char* what;
        HANDLE handle;
        DWORD access;
        DWORD offset;
        DWORD error;  // 0: the view maps
    } cases[] = {
        {"unknown handle", reinterpret_cast<HANDLE>(0x7ffc), FILE_MAP_ALL_ACCESS, 0, ERROR_INVALID_HANDLE},
        {"a mutex", mutex, FILE_MAP_ALL_ACCESS, 0, ERROR_INVALID_HANDLE},
        {"write a read-only mapping", readOnly, FILE_MAP_WRITE, 0, ERROR_ACCESS_DENIED},
        {"read a read-only mapping", readOnly, FILE_MAP_READ, 0, 0},
        {"write through a read handle", readHandle, FILE_MAP_ALL_ACCESS, 0, ERROR_ACCESS_DENIED},
        {"read through a read handle", readHandle, FILE_MAP_READ, 0, 0},
        {"no access", writable, 0, 0, ERROR_INVALID_PARAMETER},
        {"an offset", writable, FILE_MAP_ALL_ACCESS, 65536, ERROR_INVALID_PARAMETER},
        {"an offset off the 64 KB grid", writable, FILE_MAP_ALL_ACCESS, 100, ERROR_MAPPED_ALIGNMENT},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        SetLastError(kSentinelError);
        void* view = MapViewOfFile(test.handle, test.access, 0, test.offset, 0);
        if (test.error == 0) {
            ASSERT_NE(view, nullptr);
            // A view that maps leaves the last error as it was, so the sentinel has to survive.
            EXPECT_EQ(GetLastError(), kSentinelError);
            UnmapViewOfFile(view);
        } else {
            EXPECT_EQ(view, nullptr);
            EXPECT_EQ(GetLastError(), test.error);
        }
    }
    SetLastError(kSentinelError);
    // Protection is also checked when a handle is opened: write access to a PAGE_READONLY mapping
    // is refused before there is a handle to map with.
    EXPECT_TRUE(FailedWith(OpenFileMappingA(FILE_MAP_WRITE, FALSE, "ReadOnly"), ERROR_ACCESS_DENIED));
    for (HANDLE handle : {mutex, readOnly, writable, readHandle}) CloseHandle(handle);
}

// As on Windows, the name goes with the last handle; a view left over keeps its memory, apart
// from any object made under the name afterwards.
TEST_F(KernelMapping, TheNameLivesWithTheHandlesAndTheMemoryWithTheViews) {
    HANDLE first = CreateMapping("Block", 64);
    HANDLE second = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Block");
    ASSERT_NE(second, nullptr);
    // The view is made through the second handle, so closing the first one tests that neither the
    // name nor the memory depends on the creator's handle.
    char* view = static_cast<char*>(MapViewOfFile(second, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    view[0] = 42;
    CloseHandle(first);
    HANDLE reopened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Block");  // one handle is left
    ASSERT_NE(reopened, nullptr);
    char* again = static_cast<char*>(MapViewOfFile(reopened, FILE_MAP_READ, 0, 0, 0));
    EXPECT_EQ(again[0], 42);
    UnmapViewOfFile(again);
    CloseHandle(reopened);
    // This is the last handle. From here on only the view keeps the memory, and the name has to be
    // gone although the view is still mapped.
    CloseHandle(second);

    SetLastError(kSentinelError);
    EXPECT_TRUE(FailedWith(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Block"), ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(velto_testing::ListKernelObjects().empty());
    view[1] = 43;  // the view's memory is still there
    EXPECT_EQ(view[0], 42);
    SetLastError(kSentinelError);
    // ERROR_SUCCESS instead of ERROR_ALREADY_EXISTS shows that a new object was made and the old
    // one was not found again.
    HANDLE fresh = CreateMapping("Block", 64);
    EXPECT_TRUE(SucceededWith(fresh, ERROR_SUCCESS));
    char* zeroed = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
    // The old view still holds 42 and 43 in its first two bytes, so a page of zeros proves that
    // the two objects share no memory. The old view must stay mapped until after this check.
    EXPECT_TRUE(AllZero(zeroed, 4096));
    UnmapViewOfFile(zeroed);
    CloseHandle(fresh);
    UnmapViewOfFile(view);
    EXPECT_TRUE(velto_testing::ListKernelObjects().empty());
    EXPECT_EQ(velto_testing::CountMappedViews(), 0u);
}

TEST_F(KernelMapping, ANameWhoseFileWasRemovedIsFreeAgain) {
    // As when a handle outlives its removed folder and a new folder reuses the folder's inode.
    HANDLE leaked = CreateMapping("Block", 64);
    char* old = static_cast<char*>(MapViewOfFile(leaked, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    // Marks the old memory, so that the 0 read later through the new mapping cannot come from it.
    old[0] = 1;
    // Only the object files are removed and the lock file stays, so the handle is left open on an
    // object whose file no longer exists.
    for (const auto& entry : std::filesystem::directory_iterator(environment.objectsDir()))
        if (entry.path().filename() != ".lock") std::filesystem::remove(entry.path());
    SetLastError(kSentinelError);
    HANDLE fresh = CreateMapping("Block", 64);
    EXPECT_TRUE(SucceededWith(fresh, ERROR_SUCCESS));
    char* view = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
    EXPECT_EQ(view[0], 0);
    UnmapViewOfFile(view);
    UnmapViewOfFile(old);
    CloseHandle(leaked);  // releases nothing of the new folder
    // The one object left is the new "Block". Had closing the old handle removed by name, the list
    // would be empty.
    EXPECT_EQ(velto_testing::ListKernelObjects().size(), 1u);
    CloseHandle(fresh);
}

TEST_F(KernelMapping, UnnamedMappingsAreSharedByTheirViewsOnly) {
    HANDLE first = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, nullptr);
    // An empty name counts as no name. Otherwise this mapping would appear in the listing below,
    // which has to stay empty.
    HANDLE second = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "");
    char* a = static_cast<char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    char* b = static_cast<char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    char* other = static_cast<char*>(MapViewOfFile(second, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_TRUE(a && b && other);
    // Two views made from one handle see each other's writes, while the second unnamed mapping
    // keeps its 0: having no name in common does not make two mappings one.
    a[3] = 7;
    EXPECT_EQ(b[3], 7);
    EXPECT_EQ(other[3], 0);
    EXPECT_TRUE(velto_testing::ListKernelObjects().empty());
    for (char* view : {a, b, other}) UnmapViewOfFile(view);
    CloseHandle(first);
    CloseHandle(second);
}

}  // namespace

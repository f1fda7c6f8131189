// Only proof of a dead owner removes anything: when a look at a sender's objects fails (no
// descriptors left, no memory, an interrupted or refused call), the kernel's sweep of stale files
// and the registry's purge of dead names leave every live sender's names and files in place.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cpp/registry/registry_fixture.h"
#include "platform/testing/kernel.h"
#include "support/child_process.h"

namespace {

const char* const kLiveSenders[] = {"Cam0", "Cam1", "Cam2", "Cam3"};

std::set<std::string> ObjectFiles(const std::string& folder) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.insert(entry.path().filename());
    return files;
}

// Every descriptor this process may still open, taken until the end of its scope.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    }
    ~DescriptorsExhausted() {
        for (int fd : taken_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    struct rlimit saved_;
    std::vector<int> taken_;
};

struct FailedLook {
    const char* call;  // a call of platform/testing/kernel.h, or null for RLIMIT_NOFILE itself
    int error;
};

const FailedLook kFailedLooks[] = {
    {nullptr, EMFILE}, {"open", EMFILE}, {"open", ENFILE}, {"open", ENOMEM}, {"open", EACCES}, {"open", EINTR},
    {"stat", ENOMEM},  {"stat", EMFILE}, {"lock", ENOLCK}, {"lock", EINTR},  {"list", EMFILE},
};

class FailedLookTest : public RegistryTest {
protected:
    void TearDown() override { velto_testing::ResetKernelFileFaults(); }

    // What the purge and the sweep do: every name probed, stale files swept by a new object.
    void PurgeAndSweep() {
        SenderNameSet listed;
        names.UnlistDeadNames(listed);
        names.PruneNameList();
        velto_testing::SweepStaleKernelObjects();
        HANDLE fresh = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "Fresh");
        if (fresh != nullptr) CloseHandle(fresh);
    }
};

TEST_F(FailedLookTest, NothingOfALiveSenderIsRemovedWhenALookFails) {
    for (const FailedLook& look : kFailedLooks) {
        SCOPED_TRACE(std::string(look.call ? look.call : "RLIMIT_NOFILE") + " " + std::strerror(look.error));
        ChildProcess sender, dead;
        ASSERT_TRUE(sender.StartHelper());
        ASSERT_TRUE(dead.StartHelper());
        for (const char* name : kLiveSenders)
            ASSERT_EQ(sender.Command(std::string("registry_publish ") + name + " 64 32 2147483664 87"), "ok");
        ASSERT_EQ(dead.Command("registry_publish Gone 64 32 2147483664 87"), "ok");
        dead.Kill();
        ASSERT_TRUE(dead.Wait());
        const std::set<std::string> liveFiles = ObjectFiles(environment.objectsDir());

        if (look.call == nullptr) {
            DescriptorsExhausted exhausted;
            PurgeAndSweep();
        } else {
            ASSERT_TRUE(velto_testing::FailKernelFileCall(look.call, look.error));
            PurgeAndSweep();
            velto_testing::ResetKernelFileFaults();
        }

        const std::set<std::string> after = ObjectFiles(environment.objectsDir());
        for (const std::string& file : liveFiles) {
            if (file.find("Gone") != std::string::npos) continue;
            EXPECT_EQ(after.count(file), 1u) << file;
        }
        SenderNameSet listed;
        ASSERT_TRUE(names.ReadNameList(listed));
        for (const char* name : kLiveSenders) EXPECT_EQ(listed.count(name), 1u) << name;
        SenderInfo record;
        for (const char* name : kLiveSenders) EXPECT_TRUE(names.FetchSenderInfo(name, record)) << name;

        // Once looks work again, the dead sender, and only it, goes.
        PurgeAndSweep();
        ASSERT_TRUE(names.ReadNameList(listed));
        EXPECT_EQ(listed, (SenderNameSet{"Cam0", "Cam1", "Cam2", "Cam3"}));
        for (const std::string& file : ObjectFiles(environment.objectsDir()))
            EXPECT_EQ(file.find("Gone"), std::string::npos) << file;
        for (const char* name : kLiveSenders) ASSERT_EQ(sender.Command(std::string("registry_unlist ") + name), "ok");
    }
}

}  // namespace

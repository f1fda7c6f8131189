/*
 * Creates a fresh folder under /tmp, points both environment variables into it and resets the
 * kernel caches, then undoes this on destruction.
 */
#include "support/isolated_environment.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/testing/kernel.h"

IsolatedEnvironment::IsolatedEnvironment() {
    char pattern[] = "/tmp/velto-test-XXXXXX";
    // mkdtemp fills in the X characters in place, so pattern must be a writable array.
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    root_ = made;
    objectsDir_ = root_ + "/objects";
    registryPath_ = root_ + "/user.reg";
    mkdir(objectsDir_.c_str(), 0700);
    setenv("VELTO_OBJECTS_DIR", objectsDir_.c_str(), 1);
    setenv("VELTO_REGISTRY", registryPath_.c_str(), 1);
    velto_testing::ResetKernelCaches();
}

IsolatedEnvironment::~IsolatedEnvironment() {
    unsetenv("VELTO_OBJECTS_DIR");
    unsetenv("VELTO_REGISTRY");
    velto_testing::ResetKernelCaches();
    if (!root_.empty()) {
        // With an error code, remove_all reports file errors without throwing from the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
}

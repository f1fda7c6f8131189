// Gives one test its own objects folder ($VELTO_OBJECTS_DIR) and registry hive ($VELTO_REGISTRY),
// so tests never meet each other or a user's senders.
#pragma once

#include <gtest/gtest.h>

#include <string>

class IsolatedEnvironment {
public:
    IsolatedEnvironment();
    ~IsolatedEnvironment();
    IsolatedEnvironment(const IsolatedEnvironment&) = delete;
    IsolatedEnvironment& operator=(const IsolatedEnvironment&) = delete;

    const std::string& root() const { return root_; }
    const std::string& objectsDir() const { return objectsDir_; }
    const std::string& registryPath() const { return registryPath_; }

private:
    std::string root_;
    std::string objectsDir_;
    std::string registryPath_;
};

// Base fixture: every test of a suite that derives from it runs isolated.
class IsolatedTest : public ::testing::Test {
protected:
    IsolatedEnvironment environment;
};

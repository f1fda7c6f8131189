// Shared pieces of the veltoDirectX tests: a fixture that resets the stand-in's controls and the
// observed message boxes and proves that no COM object is left alive, and standard-output capture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "directx/velto_directx.h"
#include "platform/testing.h"
#include "support/isolated_environment.h"

struct ComRelease {
    void operator()(IUnknown* object) const {
        if (object != nullptr) object->Release();
    }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease>;

class DirectXTest : public IsolatedTest {
protected:
    void SetUp() override {
        TestD3DReset();
        velto_testing::ClearMessageBoxes();
        liveAtStart_ = TestD3DLiveObjects();
    }
    void TearDown() override {
        EXPECT_EQ(TestD3DLiveObjects(), liveAtStart_) << "COM objects left alive";
        TestD3DReset();
    }

    // The text of every box shown since the last call, as "caption: text".
    static std::vector<std::string> TakeBoxes() {
        std::vector<std::string> boxes;
        for (const velto_testing::MessageBoxRecord& box : velto_testing::MessageBoxes())
            boxes.push_back(box.caption + ": " + box.text);
        velto_testing::ClearMessageBoxes();
        return boxes;
    }

private:
    long liveAtStart_ = 0;
};

// Runs `work` and returns what it printed on standard output.
template <class Work>
std::string Printed(Work work) {
    testing::internal::CaptureStdout();
    work();
    return testing::internal::GetCapturedStdout();
}

// Shared pieces of the veltoDirectX tests: the stand-in's fixture with the observed message boxes
// cleared, and standard-output capture.
#pragma once

#include <string>
#include <vector>

#include "cpp/d3d/d3d_test_support.h"
#include "directx/velto_directx.h"

class DirectXTest : public D3DTest {
protected:
    void SetUp() override {
        D3DTest::SetUp();
        velto_testing::ClearMessageBoxes();
    }

    // The text of every box shown since the last call, as "caption: text".
    static std::vector<std::string> TakeBoxes() {
        std::vector<std::string> boxes;
        for (const velto_testing::MessageBoxRecord& box : velto_testing::MessageBoxes())
            boxes.push_back(box.caption + ": " + box.text);
        velto_testing::ClearMessageBoxes();
        return boxes;
    }
};

// Runs `work` and returns what it printed on standard output.
template <class Work>
std::string Printed(Work work) {
    testing::internal::CaptureStdout();
    work();
    return testing::internal::GetCapturedStdout();
}

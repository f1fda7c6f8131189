// Message boxes without a desktop: one line on standard error, answered with OK at once, and
// kept for tests to read.
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "platform/testing/user.h"
#include "platform/win32.h"

namespace {

// A process that shows a box per frame must not grow without bound.
const size_t kMaxRecordedBoxes = 1000;

struct ShownBoxes {
    std::mutex mutex;
    std::deque<velto_testing::MessageBoxRecord> boxes;
};

ShownBoxes& Shown() {
    static ShownBoxes shown;
    return shown;
}

// The box is one line, so line breaks in its text are written as \n and \r.
std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line.push_back(c);
    }
    return line;
}

void Record(velto_testing::MessageBoxRecord box) {
    ShownBoxes& shown = Shown();
    std::lock_guard<std::mutex> lock(shown.mutex);
    if (shown.boxes.size() == kMaxRecordedBoxes) shown.boxes.pop_front();
    shown.boxes.push_back(std::move(box));
}

}  // namespace

extern "C" int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    try {
        velto_testing::MessageBoxRecord box;
        box.caption = lpCaption != nullptr ? lpCaption : "Error";  // the caption Windows gives a box without one
        box.text = lpText != nullptr ? lpText : "";
        box.type = uType;
        const std::string line = box.caption + ": " + OneLine(box.text) + "\n";
        fwrite(line.data(), 1, line.size(), stderr);
        fflush(stderr);
        Record(std::move(box));
    } catch (const std::bad_alloc&) {
        // The user still gets the answer; only the record is lost.
    }
    return IDOK;
}

namespace velto_testing {

std::vector<MessageBoxRecord> MessageBoxes() {
    ShownBoxes& shown = Shown();
    std::lock_guard<std::mutex> lock(shown.mutex);
    return std::vector<MessageBoxRecord>(shown.boxes.begin(), shown.boxes.end());
}

void ClearMessageBoxes() {
    ShownBoxes& shown = Shown();
    std::lock_guard<std::mutex> lock(shown.mutex);
    shown.boxes.clear();
}

}  // namespace velto_testing

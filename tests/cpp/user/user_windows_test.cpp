// Window calls over X11 under Xvfb, checked through the test's own Xlib connection, and the
// same calls without a display.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <cstring>

#include "platform/win32.h"
#include "user_x_display.h"

namespace {

// Makes real windows on a private X server, acts on them through the Win32 window calls and reads
// stacking, geometry, properties and events back from the server to see what happened. A window
// handle is the X window id cast to a pointer, so ids and handles convert freely. The X11Windows
// fixture sets DISPLAY before a test makes its first window call and closes its connection only
// after the test's windows are gone. The last suite uses no fixture and expects the same calls to
// fail quietly when no display can be reached.
HWND Handle(Window window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }

// The process id keeps the titles of test processes running at the same time apart; the suffix
// separates windows within one process.
std::string UniqueTitle(const char* what) { return "velto-test " + std::to_string(getpid()) + " " + what; }

// Each test has an X server of its own, set as DISPLAY here and nowhere else: the stacking
// order, the focus and the exposures of a window change whenever another program's window
// comes or goes on a shared display.
class X11Windows : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves out the test body, but TearDown still runs, which is why it checks
        // display_ for null.
        if (server_.display().empty()) GTEST_SKIP() << "Xvfb could not start";
        environment_.emplace("DISPLAY", server_.display().c_str());
        display_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(display_, nullptr) << server_.display();
    }
    void TearDown() override {
        // The test's windows are locals of the test body and already destroyed, so none of them
        // uses the connection after this. The server is a member and outlives the connection.
        if (display_ != nullptr) XCloseDisplay(display_);
        display_ = nullptr;
        environment_.reset();
    }
    // Root's children from the bottom of the stacking order to the top.
    std::vector<Window> StackingOrder() {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
        // With no children the pointer is null and the count 0, which gives an empty vector.
        // Otherwise the list belongs to Xlib and is copied before XFree.
        std::vector<Window> order(children, children + count);
        if (children != nullptr) XFree(children);
        return order;
    }
    size_t StackIndex(Window window) {
        std::vector<Window> order = StackingOrder();
        // A window that is not among root's children gets the size of the list, a number above
        // every real index, so it compares as higher than all the others.
        return static_cast<size_t>(std::find(order.begin(), order.end(), window) - order.begin());
    }
    bool HasAboveState(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        // The length of 64 is in 32-bit units, so up to 64 atoms are read. If the window has no
        // such property, data stays null and the answer is false.
        XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &items, &remaining, &data);
        const Atom above = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
        bool found = false;
        // Xlib delivers 32-bit property items as an array of long, even where long has 64 bits, so
        // the data is read as Atom and not as a 32-bit type.
        for (unsigned long i = 0; data != nullptr && i < items; ++i)
            found = found || reinterpret_cast<Atom*>(data)[i] == above;
        if (data != nullptr) XFree(data);
        return found;
    }

    // Declared first and therefore destroyed last, after the members that refer to its display.
    PrivateXServer server_;
    Display* display_ = nullptr;
    std::optional<ScopedEnvironment> environment_;
};

TEST_F(X11Windows, FindsATopLevelWindowByTitleAndReadsItsText) {
    const std::string title = UniqueTitle("VeltoPanel");
    // Toolkits keep unmapped windows under the program's title: they are not what is found.
    TestWindow leader(display_, title, 10, 10, 10, 10, false);
    EXPECT_EQ(FindWindowA(nullptr, title.c_str()), nullptr);
    TestWindow window(display_, title);
    ASSERT_TRUE(window.mapped());

    // The unmapped leader carries the same title and was created earlier, yet the mapped window is
    // the one returned.
    EXPECT_EQ(FindWindowA(nullptr, title.c_str()), Handle(window.id()));
    std::string shouted = title;
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
    // Case in the title is ignored, and a class name that was never given to the window does not
    // stop the match.
    EXPECT_EQ(FindWindowA("AnyClass", shouted.c_str()), Handle(window.id()));
    // The whole title has to match; one that merely begins with the window's title finds nothing.
    EXPECT_EQ(FindWindowA(nullptr, (title + " not").c_str()), nullptr);

    // The capacity includes the terminator: 5 leaves room for the four characters "velt", and 1
    // for the terminator alone.
    const struct {
        WPARAM capacity;
        std::string text;
    } reads[] = {{260, title}, {title.size() + 1, title}, {5, title.substr(0, 4)}, {1, ""}};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.capacity);
        char buffer[300];
        // The filler shows which bytes were written. The buffer of 300 is larger than the largest
        // capacity, 260, so the byte just past the capacity can be checked.
        memset(buffer, '#', sizeof(buffer));
        DWORD_PTR copied = 12345;
        EXPECT_NE(SendMessageTimeoutA(Handle(window.id()), WM_GETTEXT, read.capacity, reinterpret_cast<LPARAM>(buffer),
                                      SMTO_ABORTIFHUNG, 128, &copied),
                  0);
        EXPECT_EQ(std::string(buffer), read.text);
        // The reported count leaves out the terminator, so a capacity of 5 gives 4.
        EXPECT_EQ(copied, read.text.size());
        EXPECT_EQ(buffer[read.capacity], '#') << "wrote past the buffer";
    }

    // The id has to be saved first, because Destroy sets it to 0.
    const Window gone = window.id();
    window.Destroy();
    EXPECT_EQ(FindWindowA(nullptr, title.c_str()), nullptr);
    char buffer[260] = "kept";
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SendMessageTimeoutA(Handle(gone), WM_GETTEXT, sizeof(buffer), reinterpret_cast<LPARAM>(buffer),
                                  SMTO_ABORTIFHUNG, 128, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_STREQ(buffer, "kept");
}

TEST_F(X11Windows, TopmostRaisesAboveTheOthersWithoutMovingIt) {
    // Created first, so it starts below the next window. Its position and size differ from the
    // zeros passed later, so an ignored SWP_NOMOVE or SWP_NOSIZE would show.
    TestWindow lower(display_, UniqueTitle("lower"), 30, 40, 64, 48);
    TestWindow upper(display_, UniqueTitle("upper"));
    ASSERT_TRUE(lower.mapped() && upper.mapped());
    ASSERT_LT(StackIndex(lower.id()), StackIndex(upper.id()));

    EXPECT_TRUE(SetWindowPos(Handle(lower.id()), HWND_TOPMOST, 0, 0, 0, 0,
                             SWP_ASYNCWINDOWPOS | SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_GT(StackIndex(lower.id()), StackIndex(upper.id()));
    EXPECT_TRUE(HasAboveState(lower.id()));
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display_, lower.id(), &root, &x, &y, &width, &height, &border, &depth);
    // Coordinates are signed and sizes unsigned; long takes both, so one comparison covers all
    // four.
    EXPECT_EQ(std::vector<long>({x, y, width, height}), std::vector<long>({30, 40, 64, 48}));

    // With no flags the four numbers count, so this call moves, resizes and raises at once. It
    // also has to get above a window that still carries the topmost state.
    EXPECT_TRUE(SetWindowPos(Handle(upper.id()), HWND_TOP, 5, 6, 70, 80, 0));
    EXPECT_GT(StackIndex(upper.id()), StackIndex(lower.id()));
    XGetGeometry(display_, upper.id(), &root, &x, &y, &width, &height, &border, &depth);
    EXPECT_EQ(std::vector<long>({x, y, width, height}), std::vector<long>({5, 6, 70, 80}));

    // Only the state is checked here; the place in the stacking order is left open.
    EXPECT_TRUE(SetWindowPos(Handle(lower.id()), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_FALSE(HasAboveState(lower.id()));
}

TEST_F(X11Windows, InvalidateAndRedrawMakeTheWindowRepaint) {
    TestWindow window(display_, UniqueTitle("repaint"), 10, 10, 64, 48);
    ASSERT_TRUE(window.mapped());
    // A leftover Expose event would satisfy the first wait below even if InvalidateRect did
    // nothing.
    DropQueuedEvents(display_, window.id(), Expose);  // the exposures of mapping

    XEvent event;
    // A null rectangle stands for the whole window, hence the 0, 0, 64, 48 expected below.
    EXPECT_TRUE(InvalidateRect(Handle(window.id()), nullptr, FALSE));
    ASSERT_TRUE(WaitForEvent(display_, window.id(), Expose, 2000, &event));
    EXPECT_EQ(std::vector<int>({event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height}),
              std::vector<int>({0, 0, 64, 48}));

    // RECT holds edges while the X event holds a size. The width is 20 - 8 = 12; the bottom of 100
    // is cut to the window height of 48, so the height is 48 - 4 = 44.
    const RECT part = {8, 4, 20, 100};
    EXPECT_TRUE(InvalidateRect(Handle(window.id()), &part, TRUE));
    ASSERT_TRUE(WaitForEvent(display_, window.id(), Expose, 2000, &event));
    EXPECT_EQ(std::vector<int>({event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height}),
              std::vector<int>({8, 4, 12, 44}));

    EXPECT_TRUE(RedrawWindow(Handle(window.id()), nullptr, nullptr,
                             RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_UPDATENOW | RDW_ERASENOW));
    EXPECT_TRUE(WaitForEvent(display_, window.id(), Expose, 2000));
}

TEST_F(X11Windows, BadWindowsFailWithoutEndingTheProcess) {
    TestWindow window(display_, UniqueTitle("bad"));
    ASSERT_TRUE(window.mapped());
    TestWindow doomed(display_, UniqueTitle("doomed"));
    // Taken before Destroy, which resets the id; the handle then names a window the server no
    // longer knows.
    const HWND gone = Handle(doomed.id());
    doomed.Destroy();

    // Xlib's default error handler ends the process on an error such as BadWindow, so reaching the
    // next line is already part of the check.
    EXPECT_FALSE(SetWindowPos(gone, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_FALSE(SetForegroundWindow(gone));
    EXPECT_FALSE(InvalidateRect(gone, nullptr, FALSE));
    EXPECT_FALSE(RedrawWindow(gone, nullptr, nullptr, RDW_INVALIDATE));
    // A sibling that no longer exists is an X error on a live window: reported, not fatal.
    EXPECT_FALSE(SetWindowPos(Handle(window.id()), gone, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    // A valid call still works after all those errors.
    EXPECT_TRUE(SetWindowPos(Handle(window.id()), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
}

TEST_F(X11Windows, ForegroundFollowsSetForegroundWindow) {
    EXPECT_EQ(GetForegroundWindow(), nullptr);

    TestWindow first(display_, UniqueTitle("first"));
    TestWindow second(display_, UniqueTitle("second"));
    ASSERT_TRUE(first.mapped() && second.mapped());
    EXPECT_TRUE(SetForegroundWindow(Handle(first.id())));
    EXPECT_EQ(GetForegroundWindow(), Handle(first.id()));
    // The second window was created later and lay on top, so the first can only be last in this
    // list because it was raised along with getting the focus.
    EXPECT_EQ(StackingOrder().back(), first.id());
    EXPECT_TRUE(SetForegroundWindow(Handle(second.id())));
    EXPECT_EQ(GetForegroundWindow(), Handle(second.id()));
}

TEST(WindowsWithoutDisplay, FindNothingAndDoNothing) {
    // The null entry leaves DISPLAY unset, which is a different case from set but empty. The last
    // entry is well formed but names a display where no server is expected.
    const char* displays[] = {nullptr, "", ":9999"};
    for (const char* name : displays) {
        SCOPED_TRACE(name == nullptr ? "(unset)" : name);
        ScopedEnvironment display("DISPLAY", name);
        EXPECT_EQ(FindWindowA(nullptr, "VeltoPanel"), nullptr);
        EXPECT_EQ(GetForegroundWindow(), nullptr);
        EXPECT_FALSE(SetForegroundWindow(Handle(0x400001)));
        EXPECT_FALSE(SetWindowPos(Handle(0x400001), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
        char text[260] = "kept";
        EXPECT_EQ(SendMessageTimeoutA(Handle(0x400001), WM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(text),
                                      SMTO_ABORTIFHUNG, 128, nullptr),
                  0);
        // A failed read leaves the caller's buffer as it was.
        EXPECT_STREQ(text, "kept");
        EXPECT_FALSE(InvalidateRect(Handle(0x400001), nullptr, FALSE));
        EXPECT_FALSE(RedrawWindow(Handle(0x400001), nullptr, nullptr, RDW_INVALIDATE));
    }
}

}  // namespace

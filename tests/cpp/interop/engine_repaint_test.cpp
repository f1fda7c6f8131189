// Opening the Direct3D 9Ex device repaints a Resolume host window in the foreground, on an X
// server of the test's own (the input focus is global to a server).
#include "interop/velto_interop.h"
#include "support/isolated_environment.h"
// Xlib's macros last, after every header that they could break.
#include "../user/user_x_display.h"

namespace {

HWND Handle(Window window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }

bool Exposed(Display* display, Window window) { return DropQueuedEvents(display, window, Expose); }

TEST(EngineRepaintTest, ResolumeHostInTheForegroundIsRepainted) {
    IsolatedEnvironment environment;
    PrivateXServer server;
    if (server.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    ScopedEnvironment display("DISPLAY", server.display().c_str());
    Display* x = XOpenDisplay(server.display().c_str());
    ASSERT_NE(x, nullptr);
    const struct {
        const char* title;
        bool repainted;
    } cases[] = {
        {"C:\\Shows\\Resolume Host 7", true}, {"Resolume Player", true}, {"Resolume magic", false},
        {"D:\\Resolume\\Host.exe", false},    {"resolume host", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TestWindow host(x, c.title);
        TestWindow own(x, "engine window");
        ASSERT_TRUE(host.mapped() && own.mapped());
        XSetInputFocus(x, host.id(), RevertToNone, CurrentTime);
        Exposed(x, host.id());
        Exposed(x, own.id());

        veltoInterop engine;
        ASSERT_TRUE(engine.OpenDevice9Ex(Handle(own.id())));
        EXPECT_EQ(Exposed(x, host.id()), c.repainted);
        EXPECT_EQ(Exposed(x, own.id()), c.repainted);
        ASSERT_TRUE(engine.OpenDevice9Ex(Handle(own.id())));
        EXPECT_FALSE(Exposed(x, host.id())) << "a device that is open already repaints nothing";
        engine.ReleaseInterop(true);
    }
    XCloseDisplay(x);
}

}  // namespace

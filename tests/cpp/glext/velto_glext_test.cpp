// The extension loader over contexts that lack chosen entry points ($VELTO_GL_HIDE), with the
// interop entry points stood in by fakes so that the table does not depend on the real ones.
#include "glext/velto_glext.h"
#include "platform/testing/wgl.h"
#include "support/gl_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const char* kInteropNames[] = {
    "wglDXOpenDeviceNV",  "wglDXRegisterObjectNV", "wglDXUnregisterObjectNV", "wglDXSetResourceShareHandleNV",
    "wglDXLockObjectsNV", "wglDXUnlockObjectsNV",  "wglDXCloseDeviceNV",
};

// Two sets of seven distinct functions, so a test can tell which load left which pointer.
template <int Tag>
INT_PTR WINAPI FakeInterop() {
    return Tag;
}
const PROC kFirstFakes[] = {&FakeInterop<1>, &FakeInterop<2>, &FakeInterop<3>, &FakeInterop<4>,
                            &FakeInterop<5>, &FakeInterop<6>, &FakeInterop<7>};
const PROC kSecondFakes[] = {&FakeInterop<11>, &FakeInterop<12>, &FakeInterop<13>, &FakeInterop<14>,
                             &FakeInterop<15>, &FakeInterop<16>, &FakeInterop<17>};

void OfferInterop(const PROC (&fakes)[7]) {
    for (int i = 0; i < 7; ++i) TestWglSetEntryPoint(kInteropNames[i], fakes[i]);
}

// The interop pointers in fetch order, as PROC for comparison.
std::vector<PROC> InteropPointers() {
    auto asProc = [](auto pointer) { return reinterpret_cast<PROC>(reinterpret_cast<void (*)()>(pointer)); };
    return {asProc(wglDXOpenDeviceNV),       asProc(wglDXRegisterObjectNV),
            asProc(wglDXUnregisterObjectNV), asProc(wglDXSetResourceShareHandleNV),
            asProc(wglDXLockObjectsNV),      asProc(wglDXUnlockObjectsNV),
            asProc(wglDXCloseDeviceNV)};
}

void Hide(const char* names) {
    if (names != nullptr && *names != '\0')
        setenv("VELTO_GL_HIDE", names, 1);
    else
        unsetenv("VELTO_GL_HIDE");
}

struct LoadResult {
    int capabilities;
    std::string printed;
};

LoadResult Load() {
    ::testing::internal::CaptureStdout();
    const int capabilities = loadExtensionGroups();
    return {capabilities, ::testing::internal::GetCapturedStdout()};
}

const std::string kFailLine = "    loadFBOextensions fail\n";

class ExtensionLoader : public ::testing::Test {
protected:
    void SetUp() override { VELTO_REQUIRE_CONTEXT(gl); }
    void TearDown() override {
        Hide(nullptr);
        TestWglReset();
    }
    EglPbufferContext gl;
};

struct HiddenCase {
    const char* name;
    const char* hidden;   // $VELTO_GL_HIDE for the load
    bool interopOffered;  // the fake interop entry points are offered
    int expected;
};

class ExtensionLoaderTable : public ExtensionLoader, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(ExtensionLoaderTable, ReportsTheGroupsThatAreComplete) {
    const HiddenCase& c = GetParam();
    if (c.interopOffered) OfferInterop(kFirstFakes);
    Hide(c.hidden);
    const LoadResult result = Load();
    EXPECT_EQ(result.capabilities, c.expected) << "hidden: " << c.hidden;
    EXPECT_EQ(result.printed, c.expected == 0 ? kFailLine : "");
}

// Without fakes the stand-in's own interop may be there: hiding its first name removes it.
INSTANTIATE_TEST_SUITE_P(HiddenEntryPoints, ExtensionLoaderTable,
                         ::testing::Values(HiddenCase{"AllButInterop", "wglDXOpenDeviceNV", false, 0x3E},
                                           HiddenCase{"Everything", "", true, 0x3F},
                                           HiddenCase{"OnlyRenderbufferStorage", "glRenderbufferStorageEXT", true, 0},
                                           HiddenCase{"OnlyBindFramebuffer", "glBindFramebufferEXT", true, 0},
                                           HiddenCase{"Blit", "glBlitFramebufferEXT", true, 0x3B},
                                           HiddenCase{"SwapGetterOnly", "wglSwapIntervalEXT", true, 0x2F},
                                           HiddenCase{"SwapSetterOnly", "wglGetSwapIntervalEXT", true, 0x2F},
                                           HiddenCase{"MapBuffer", "glMapBuffer", true, 0x37},
                                           HiddenCase{"BuffersAndInterop",
                                                      "glGenBuffers,glUnmapBuffer,wglDXOpenDeviceNV", false, 0x36},
                                           HiddenCase{"InteropLast", "wglDXCloseDeviceNV", true, 0x3E},
                                           HiddenCase{"InteropMiddle", "wglDXSetResourceShareHandleNV", true, 0x3E}),
                         [](const ::testing::TestParamInfo<HiddenCase>& info) { return std::string(info.param.name); });

TEST_F(ExtensionLoader, ALoadOverwritesWhatItFetchesAndTheInteropGroupStopsAtItsFirstGap) {
    OfferInterop(kFirstFakes);
    ASSERT_EQ(Load().capabilities, 0x3F);
    ASSERT_EQ(InteropPointers(), std::vector<PROC>(std::begin(kFirstFakes), std::end(kFirstFakes)));

    // Second load: new fakes, the fourth missing. The first three are fetched anew, the fourth
    // becomes null, and the last three are never fetched, so they keep the first load's values.
    OfferInterop(kSecondFakes);
    Hide("wglDXSetResourceShareHandleNV");
    EXPECT_EQ(Load().capabilities, 0x3E);
    const std::vector<PROC> expected = {kSecondFakes[0], kSecondFakes[1], kSecondFakes[2], nullptr,
                                        kFirstFakes[4],  kFirstFakes[5],  kFirstFakes[6]};
    EXPECT_EQ(InteropPointers(), expected);

    // A missing framebuffer entry point fails the load, yet all 17 are fetched: the missing one
    // is null, the ones after it are set again, and no later group is touched.
    Hide("glBindFramebufferEXT,wglDXOpenDeviceNV");
    glRenderbufferStorageEXT = nullptr;
    glBlitFramebufferEXT = nullptr;
    EXPECT_EQ(Load().capabilities, 0);
    EXPECT_EQ(glBindFramebufferEXT, nullptr);
    EXPECT_NE(glRenderbufferStorageEXT, nullptr);
    EXPECT_EQ(glBlitFramebufferEXT, nullptr) << "later groups are not loaded";
    EXPECT_EQ(InteropPointers(), expected);
}

TEST_F(ExtensionLoader, LoadedEntryPointsWorkInTheContext) {
    ASSERT_NE(Load().capabilities & EXTCAP_PBO, 0);
    GLuint framebuffer = 0, buffer = 0;
    glGenFramebuffersEXT(1, &framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    EXPECT_EQ(glIsFramebufferEXT(framebuffer), GL_TRUE);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteFramebuffersEXT(1, &framebuffer);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, 64, nullptr, GL_STREAM_READ);
    EXPECT_NE(glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY), nullptr);
    EXPECT_EQ(glUnmapBuffer(GL_PIXEL_PACK_BUFFER), GL_TRUE);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(ExtensionLoaderWithoutContext, FailsWithItsLine) {
    const LoadResult result = Load();
    EXPECT_EQ(result.capabilities, 0);
    EXPECT_EQ(result.printed, kFailLine);
    EXPECT_EQ(glBindFramebufferEXT, nullptr) << "every fetch without a context gives null";
}

}  // namespace

// A controller as a sender: publishing, naming, resizing, frames and withdrawal.

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "../interop/interop_fixture.h"
#include "controller/velto.h"
#include "platform/testing/d3d.h"
#include "platform/testing/kernel.h"
#include "platform/testing/user.h"
#include "platform/testing/wgl.h"

namespace {

// These tests drive a controller through CreateSender, SendTexture, ReleaseSender and destruction,
// and compare its own fields with what the shared registry shows. The fixture keeps a second
// controller, which never sends, so that names and records are read back through shared memory and
// not from the sender's members. Settings such as MemoryShare are written before the controller
// under test is constructed. The last two tests do without that fixture: they arrange graphics
// failures themselves and check what is reported and what state is left.
const unsigned kWidth = 8;
const unsigned kHeight = 4;

class SenderLifecycleTest : public IsolatedTest {
protected:
    // An early stop here leaves texture at 0. GoogleTest runs TearDown even then, which is why
    // TearDown tests the id before it makes a GL call.
    void SetUp() override {
        VELTO_REQUIRE_CONTEXT(gl);
        // Tests compare the whole list of boxes, so it has to start empty.
        velto_testing::ClearMessageBoxes();
        pattern = MakeRgbaPattern(kWidth, kHeight, 5);
        texture = CreateRgbaTexture(kWidth, kHeight, pattern);
        ASSERT_NE(texture, 0u);
    }
    void TearDown() override {
        if (texture != 0) glDeleteTextures(1, &texture);
    }

    // Another controller's view of the registry.
    bool Listed(const char* name) { return observer.interop.senderNames.IsNameListed(name); }
    // The fetch's result is dropped, so a missing record is not reported. A test that must show
    // that a record is gone calls FetchSenderInfo itself.
    SenderInfo Record(const char* name) {
        SenderInfo record = {};
        observer.interop.senderNames.FetchSenderInfo(name, record);
        return record;
    }

    // Declared before observer, so it is destroyed after it: the context outlives the controller
    // that may use it.
    EglPbufferContext gl{64, 64};
    std::vector<uint8_t> pattern;
    GLuint texture = 0;
    Velto observer;
};

TEST_F(SenderLifecycleTest, PublishedSenderDescribesItsTexture) {
    Velto sender;
    ASSERT_TRUE(sender.CreateSender("Cam", kWidth, kHeight, 0));
    EXPECT_STREQ(sender.senderName, "Cam");
    EXPECT_TRUE(sender.initialized && sender.isSender && sender.interopActive);
    EXPECT_FALSE(sender.memoryShareActive);
    EXPECT_EQ(sender.width, kWidth);
    // CreateSender got 0 as its last argument, yet the controller ends up with a concrete format.
    EXPECT_EQ(sender.format, static_cast<DWORD>(DXGI_FORMAT_B8G8R8A8_UNORM));
    EXPECT_EQ(sender.shareHandle, sender.interop.sharedHandle);
    EXPECT_TRUE(Listed("Cam"));
    EXPECT_EQ(Record("Cam").height, kHeight);
    EXPECT_TRUE(velto_testing::MessageBoxes().empty());
    EXPECT_TRUE(sender.SendTexture(texture, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
}

TEST_F(SenderLifecycleTest, TakenNamesGetTheNextFreeSuffix) {
    Velto first, second, third;
    ASSERT_TRUE(first.CreateSender("Cam", kWidth, kHeight, 0));
    ASSERT_TRUE(second.CreateSender("Cam", kWidth, kHeight, 0));
    ASSERT_TRUE(third.CreateSender("Cam", kWidth, kHeight, 0));
    EXPECT_STREQ(second.senderName, "Cam_1");
    EXPECT_STREQ(third.senderName, "Cam_2");
    // Frees the middle name while "Cam" and "Cam_2" stay listed. The fourth sender must then get
    // "Cam_1", the lowest free number, and not "Cam_3".
    second.ReleaseSender(0);
    EXPECT_FALSE(Listed("Cam_1"));
    Velto fourth;
    ASSERT_TRUE(fourth.CreateSender("Cam", kWidth, kHeight, 0));
    EXPECT_STREQ(fourth.senderName, "Cam_1");

    // A taken name of 255 bytes has no room for a suffix.
    const std::string longest(255, 'n');
    // 255 bytes and the terminating zero fill a 256-byte name slot exactly. The name is put on the
    // list directly, with no controller sending under it, and that alone makes it taken. The
    // 256-byte name below is too long even without a suffix.
    ASSERT_TRUE(observer.interop.senderNames.ListSenderName(longest.c_str()));
    Velto over;
    EXPECT_FALSE(over.CreateSender(longest.c_str(), kWidth, kHeight, 0));
    EXPECT_FALSE(over.CreateSender(std::string(256, 'n').c_str(), kWidth, kHeight, 0));
    EXPECT_FALSE(over.CreateSender(nullptr, kWidth, kHeight, 0));
    EXPECT_FALSE(over.initialized);
}

TEST_F(SenderLifecycleTest, ZeroSizeIsRefusedWithABox) {
    Velto sender;
    EXPECT_FALSE(sender.CreateSender("Cam", 0, kHeight, 0));
    EXPECT_FALSE(sender.CreateSender("Cam", kWidth, 0, 0));
    const auto boxes = velto_testing::MessageBoxes();
    // One box for each refused call: zero width and zero height are reported separately, with the
    // same text.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "ERROR");
    EXPECT_EQ(boxes[0].text, "Cannot initialize sender with zero size.");
    EXPECT_EQ(boxes[0].type, static_cast<unsigned>(MB_ICONWARNING));
    EXPECT_FALSE(Listed("Cam"));
    // The refused controller keeps the requested name although nothing was listed, so a filled
    // senderName does not prove that a sender exists.
    EXPECT_STREQ(sender.senderName, "Cam");
    EXPECT_FALSE(sender.initialized);
}

TEST_F(SenderLifecycleTest, NewSizeResizesTheSenderAndFramesGoOn) {
    Velto sender;
    ASSERT_TRUE(sender.CreateSender("Cam", kWidth, kHeight, 0));
    ASSERT_TRUE(sender.SendTexture(texture, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
    GLuint larger = CreateRgbaTexture(2 * kWidth, kHeight, MakeRgbaPattern(2 * kWidth, kHeight, 6));
    // The frame is 16 x 4 while the sender was made as 8 x 4. The same call resizes the sender and
    // still delivers the frame, so the caller need not create it again.
    EXPECT_TRUE(sender.SendTexture(larger, GL_TEXTURE_2D, 2 * kWidth, kHeight, false, 0));
    EXPECT_EQ(Record("Cam").width, 2 * kWidth);
    EXPECT_EQ(sender.width, 2 * kWidth);
    EXPECT_EQ(sender.interop.senderInfo.width, 2 * kWidth);
    // The record's handle goes through WidenShareHandle before it is compared with the
    // controller's HANDLE. Equality means that a receiver reading the record finds the texture of
    // the new size.
    EXPECT_EQ(sender.shareHandle, WidenShareHandle(Record("Cam").shareHandle));
    EXPECT_TRUE(sender.SendTexture(larger, GL_TEXTURE_2D, 2 * kWidth, kHeight, false, 0));
    glDeleteTextures(1, &larger);

    Velto never;
    EXPECT_FALSE(never.SendTexture(texture, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
}

TEST_F(SenderLifecycleTest, ReleaseAndDestructionWithdrawTheName) {
    {
        // The inner scope ends the controller's life while the fixture lives on, so the check
        // after it sees what destruction alone did.
        Velto sender;
        ASSERT_TRUE(sender.CreateSender("Cam", kWidth, kHeight, 0));
        sender.ReleaseSender(0);
        EXPECT_FALSE(Listed("Cam"));
        EXPECT_FALSE(sender.initialized || sender.isSender || sender.interopActive);
        EXPECT_EQ(sender.interop.dx11.texture, nullptr);
        ASSERT_TRUE(sender.CreateSender("Cam", kWidth, kHeight, 0));
        EXPECT_STREQ(sender.senderName, "Cam") << "published again without a suffix";
    }
    EXPECT_FALSE(Listed("Cam")) << "destruction withdraws at once";

    // A controller whose CreateSender failed withdraws nobody else's sender.
    Velto owner, failed;
    ASSERT_TRUE(owner.CreateSender("Cam", kWidth, kHeight, 0));
    // This controller now carries the name "Cam" too, though it published nothing. Its
    // ReleaseSender must therefore go by whether it owns a sender; going by the name would
    // withdraw the owner's.
    EXPECT_FALSE(failed.CreateSender("Cam", 0, 0, 0));
    failed.ReleaseSender(0);
    EXPECT_TRUE(Listed("Cam"));
}

TEST_F(SenderLifecycleTest, CreatingAgainWithdrawsTheEarlierSenderFirst) {
    // A device apart from the sender's own, used as a receiver would use one: it tries to open the
    // shared texture by its handle.
    ID3D11Device* device = CreateWarpDevice();
    ASSERT_NE(device, nullptr);
    for (const bool memoryShare : {false, true}) {
        SCOPED_TRACE(memoryShare ? "memory share" : "texture link");
        SetHiveDword("MemoryShare", memoryShare ? 1 : 0);
        Velto sender;
        ASSERT_TRUE(sender.CreateSender("Cam", kWidth, kHeight, 0));
        // Read now, because the next CreateSender removes the record that holds it.
        const HANDLE earlier = WidenShareHandle(Record("Cam").shareHandle);
        ASSERT_TRUE(sender.CreateSender("Other", kWidth, kHeight, 0));
        EXPECT_FALSE(Listed("Cam"));
        SenderInfo record = {};
        EXPECT_FALSE(observer.interop.senderNames.FetchSenderInfo("Cam", record)) << "its record is gone";
        void* opened = nullptr;
        EXPECT_NE(device->OpenSharedResource(earlier, IID_ID3D11Resource, &opened), S_OK) << "its texture is gone";
        // Runs only if the expectation above failed; the reference is then given back so that the
        // test itself does not keep the texture alive.
        if (opened != nullptr) static_cast<IUnknown*>(opened)->Release();
        VeltoSharedMemory pixels;
        // Open never creates a mapping, so its failure shows that no block of that name exists.
        EXPECT_FALSE(pixels.Open("Cam_map")) << "its pixel block is gone";
        EXPECT_TRUE(Listed("Other"));
        EXPECT_TRUE(sender.SendTexture(texture, GL_TEXTURE_2D, kWidth, kHeight, false, 0));

        // The withdrawal has to come before the search for a free name. In the other order the
        // controller would meet its own listing and become "Other_1".
        ASSERT_TRUE(sender.CreateSender("Other", kWidth, kHeight, 0));
        EXPECT_STREQ(sender.senderName, "Other") << "its own earlier name is free again: no suffix";
        EXPECT_FALSE(Listed("Other_1"));
        EXPECT_TRUE(sender.SendTexture(texture, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
    }
    device->Release();
}

TEST_F(SenderLifecycleTest, SteadyFramesDoOnlyTheAccessMutexWork) {
    Velto sender;
    ASSERT_TRUE(sender.CreateSender("Cam", kWidth, kHeight, 0));
    // One frame goes ahead of the counting, so that work done only for the first frame is left
    // out.
    ASSERT_TRUE(sender.SendTexture(texture, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
    const size_t handles = velto_testing::CountKernelHandles();
    velto_testing::ResetKernelCallCounts();
    const int frames = 20;
    for (int i = 0; i < frames; ++i) ASSERT_TRUE(sender.SendTexture(texture, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
    const velto_testing::KernelCallCounts counts = velto_testing::GetKernelCallCounts();
    // No kernel object calls are counted in the steady state: 20 frames cost 20 waits and 20
    // releases, one pair per frame, with no sleep and an unchanged handle count.
    EXPECT_EQ(counts.ObjectCalls(), 0u);
    EXPECT_EQ(counts.waitForSingleObject, static_cast<uint64_t>(frames));
    EXPECT_EQ(counts.releaseMutex, static_cast<uint64_t>(frames));
    EXPECT_EQ(counts.sleep, 0u);
    EXPECT_EQ(velto_testing::CountKernelHandles(), handles);
}

TEST_F(SenderLifecycleTest, MemoryShareSenderStillPublishesASharedTexture) {
    SetHiveDword("MemoryShare", 1);
    Velto sender;
    ASSERT_TRUE(sender.CreateSender("Cam", kWidth, kHeight, 0));
    EXPECT_TRUE(sender.memoryShareActive);
    EXPECT_FALSE(sender.interopActive);
    SenderInfo record = Record("Cam");
    EXPECT_EQ(record.format, static_cast<DWORD>(DXGI_FORMAT_B8G8R8A8_UNORM));
    EXPECT_NE(record.shareHandle, 0u);
    ASSERT_NE(sender.interop.pixelBlock.block, nullptr);
    EXPECT_STREQ(sender.interop.pixelBlock.block->Name(), "Cam_map");

    ASSERT_TRUE(sender.SendTexture(texture, GL_TEXTURE_2D, 2 * kWidth, kHeight, false, 0));
    record = Record("Cam");
    EXPECT_EQ(record.width, 2 * kWidth);
    // Creation published a real handle and format; the resize to 16 x 4 rewrites both as 0. In
    // this mode a receiver can rely on the record's size after a resize, but not on a texture
    // handle.
    EXPECT_EQ(record.shareHandle, 0u);
    EXPECT_EQ(record.format, 0u);
}

TEST_F(SenderLifecycleTest, MemoryShareSenderOnAFullListIsRefusedAndLeavesNoRecord) {
    SetHiveDword("MemoryShare", 1);
    // With a single slot, "A" fills the list and "B" finds no room.
    SetHiveDword("MaxSenders", 1);
    Velto first;
    ASSERT_TRUE(first.CreateSender("A", kWidth, kHeight, 0));
    Velto second;
    EXPECT_FALSE(second.CreateSender("B", kWidth, kHeight, 0));
    EXPECT_FALSE(second.initialized);
    EXPECT_TRUE(Listed("A"));
    EXPECT_FALSE(Listed("B"));
    SenderInfo record = {};
    EXPECT_FALSE(observer.interop.senderNames.FetchSenderInfo("B", record)) << "no record without a listing";
}

// The objects folder's file system full for files above `bytes`, for one scope.
class FullFolder {
public:
    // Lowers only the soft limit. The hard limit stays as it was, so the destructor may raise the
    // soft one again without privileges.
    explicit FullFolder(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal, as ENOSPC would come
        struct rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FullFolder() {
        // The limit is lifted before the signal's old handling returns; the other way round, a
        // write in between could end the process.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }

private:
    struct rlimit saved_;
    void (*previous_)(int);
};

// A pixel block that cannot be made anew (the objects folder is full) fails the frames of the new
// size, says why once, and the sender goes on once there is room again.
TEST_F(SenderLifecycleTest, MemoryShareOnAFullFolderSaysWhyAndRecovers) {
    SetHiveDword("MemoryShare", 1);
    const GLuint large = CreateRgbaTexture(64, 64, MakeRgbaPattern(64, 64, 9));
    Velto sender;
    ASSERT_TRUE(sender.CreateSender("Cam", kWidth, kHeight, 0));
    std::string printed;
    {
        // 64 x 64 pixels of 4 bytes need 16384 bytes, twice the limit, while the 8 x 4 block made
        // before needed only 128. The limit holds for the whole process, so the scope covers just
        // the two failing frames.
        FullFolder full(8192);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(sender.SendTexture(large, GL_TEXTURE_2D, 64, 64, false, 0));
        // The second failure is there to show that the message is not repeated with every frame.
        EXPECT_FALSE(sender.SendTexture(large, GL_TEXTURE_2D, 64, 64, false, 0));
        printed = ::testing::internal::GetCapturedStdout();
    }
    const std::string line = "Velto::ResizeSender - cannot make the pixel block of [Cam] for 64 x 64";
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
    // The first and the last occurrence are at the same position, so the line was printed exactly
    // once.
    EXPECT_EQ(printed.find(line), printed.rfind(line)) << "said once: " << printed;
    EXPECT_TRUE(sender.SendTexture(large, GL_TEXTURE_2D, 64, 64, false, 0));
    EXPECT_TRUE(sender.SendTexture(large, GL_TEXTURE_2D, 64, 64, false, 0));
    EXPECT_EQ(Record("Cam").width, 64u);
    glDeleteTextures(1, &large);
}

TEST_F(SenderLifecycleTest, MemoryShareWinsOverCpuModeForFrames) {
    SetHiveDword("MemoryShare", 1);
    SetHiveDword("CPU", 1);
    Velto sender;
    ASSERT_TRUE(sender.CreateSender("Cam", kWidth, kHeight, 0));
    ASSERT_TRUE(sender.SendTexture(texture, GL_TEXTURE_2D, kWidth, kHeight, false, 0));
    VeltoSharedMemory block;
    ASSERT_TRUE(block.Open("Cam_map"));
    const char* pixels = block.Lock();
    ASSERT_NE(pixels, nullptr);
    // Copied while the lock is held, since the view may be written by others after Unlock. The
    // size is 8 x 4 x 4 = 128 bytes.
    const std::vector<uint8_t> shared(pixels, pixels + pattern.size());
    block.Unlock();
    EXPECT_EQ(shared, pattern) << "the frame went through the pixel block";
}

}  // namespace

namespace {

using OpeningFailureTest = IsolatedTest;

TEST_F(OpeningFailureTest, EachFailureHasItsReportAndNothingIsPublished) {
    struct Case {
        const char* what;
        bool surfaceless;
        // Runs before the context and the controller are made, so that both meet the arranged
        // failure from the start.
        std::function<void()> arrange;
        std::string printed;             // with the boxes' "caption: text" lines where they came
        std::vector<std::string> boxes;  // "caption: text"
    };
    const std::vector<Case> cases = {
        {"no device context",
         true,
         [] { TestWglHideDeviceContexts(true); },
         "OpenVelto: Cannot get GL device context\nVelto::CreateSender - OpenVelto failed\n",
         {"OpenVelto: Cannot get GL device context"}},
        {"Direct3D 9 without a window",
         false,
         [] { SetHiveDword("DX9", 1); },
         "OpenVelto: Cannot get hwnd to create DirectX 9 device\nVelto::CreateSender - OpenVelto failed\n",
         {"OpenVelto: Cannot get hwnd to create DirectX 9 device"}},
        {"no framebuffer objects",
         false,
         [] { setenv("VELTO_GL_HIDE", "glRenderbufferStorageEXT", 1); },
         "    loadFBOextensions fail\nVelto::CreateSender - OpenVelto failed\n",
         {}},
        {"shared texture refused",
         false,
         [] { TestD3DFailCall("CreateTexture2D", E_OUTOFMEMORY, 1); },
         "    CreateDX11interop - error 2\nCreateInterop error 3\nVELTO: Cannot create DirectX/OpenGL interop\n"
         "Velto::InitSender error 2\n",
         {"VeltoDirectX", "VELTO: Cannot create DirectX/OpenGL interop"}},
        {"no Direct3D at all",
         false,
         [] {
             // Both device calls fail, and this is the one case that expects neither printed text
             // nor a box: only CreateSender's false tells the caller.
             TestD3DFailCall("D3D11CreateDevice", E_FAIL);
             TestD3DFailCall("Direct3DCreate9Ex", E_FAIL);
         },
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops settings written by an earlier case; otherwise DX9 = 1 from the second case would
        // steer the ones after it.
        std::remove(environment.registryPath().c_str());
        TestD3DReset();
        TestWglReset();
        velto_testing::ClearMessageBoxes();
        // Has to follow the resets above, which would otherwise undo what it sets up.
        c.arrange();
        std::unique_ptr<TestGlContext> gl;
        if (c.surfaceless)
            gl.reset(new EglSurfacelessContext);
        else
            gl.reset(new EglPbufferContext);
        ASSERT_TRUE(gl->ok()) << gl->error();
        // Declared after the context, so that in each round the controller is destroyed first.
        Velto sender;
        TranscriptCapture output;
        output.Start();
        const bool created = sender.CreateSender("Cam", kWidth, kHeight, 0);
        EXPECT_EQ(WithoutDeviceBoxes(output.Stop()), c.printed);
        EXPECT_FALSE(created);
        std::vector<std::string> boxes;
        // For boxes captioned "VeltoDirectX" only the caption is compared, so their text may vary;
        // the others must match in caption and text.
        for (const auto& box : velto_testing::MessageBoxes())
            boxes.push_back(box.caption == "VeltoDirectX" ? box.caption : box.caption + ": " + box.text);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_FALSE(sender.initialized);
        EXPECT_FALSE(sender.interop.senderNames.IsNameListed("Cam"));
        // The environment outlives the round, so the variable is removed before the next case
        // builds its context.
        unsetenv("VELTO_GL_HIDE");
    }
    TestWglReset();
}

TEST_F(OpeningFailureTest, ControllerWithoutADeviceKeepsToMemorySharing) {
    EglPbufferContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    TestD3DFailCall("D3D11CreateDevice", E_FAIL);
    TestD3DFailCall("Direct3DCreate9Ex", E_FAIL);
    Velto sender;
    EXPECT_FALSE(sender.CreateSender("Cam", kWidth, kHeight, 0));
    // The call failed, but it left the controller switched to memory sharing, although no setting
    // asked for that.
    EXPECT_TRUE(sender.memoryShareActive);
    TestD3DReset();
    // Devices can be made again by now, yet the same controller stays with memory sharing and
    // publishes through a pixel block: the switch lasts beyond the failure that caused it.
    ASSERT_TRUE(sender.CreateSender("Cam", kWidth, kHeight, 0));
    EXPECT_TRUE(sender.memoryShareActive);
    EXPECT_FALSE(sender.interopActive);
    ASSERT_NE(sender.interop.pixelBlock.block, nullptr);
    sender.ReleaseSender(0);
}

}  // namespace

// Creating, replacing and releasing the link of a sender or a receiver, with its messages.
#include <cstring>
#include <functional>

#include "interop/velto_interop.h"
#include "interop_fixture.h"
#include "platform/testing/d3d.h"
#include "platform/testing/kernel.h"
#include "platform/testing/user.h"
#include "support/child_process.h"

namespace {

using velto_testing::MessageBoxes;

// The engine's own boxes; the device layer shows boxes of its own caption as well.
std::vector<std::string> BoxTexts() {
    // Calling this is itself a check, because each engine box must carry the warning icon. A
    // caller may therefore drop the returned texts.
    std::vector<std::string> texts;
    for (const auto& box : MessageBoxes()) {
        if (box.caption != "VELTO") continue;
        EXPECT_EQ(box.type, static_cast<unsigned>(MB_ICONWARNING));
        texts.push_back(box.text);
    }
    return texts;
}

// Holds one sender engine, ready to link, for each test. Receivers are local to the tests that
// need them, so sender and receiver never share engine state.
class EngineLinkTest : public GlInteropTest {
protected:
    void SetUp() override {
        GlInteropTest::SetUp();
        // A fatal failure or a skip in the base SetUp returns only from that function. Without
        // this test the lines below would run with no usable GL setup.
        if (HasFatalFailure() || IsSkipped()) return;
        TestD3DReset();
        velto_testing::ClearMessageBoxes();
        ASSERT_TRUE(sender.SetupExtensions());
    }

    // This runs even when a failed ASSERT ends the test early, so the sender's link is always
    // given up.
    void TearDown() override { sender.ReleaseInterop(true); }

    // The last argument of CreateInterop is false for a sender and true for a receiver. A format
    // of 0 leaves the choice to the engine, which takes DXGI_FORMAT_B8G8R8A8_UNORM on Direct3D 11.
    bool CreateSender(const char* name, unsigned width, unsigned height, DWORD format = 0) {
        return sender.CreateInterop(nullptr, name, width, height, format, false);
    }

    veltoInterop sender;
};

TEST_F(EngineLinkTest, SenderPublishesItsLinkedSharedTexture) {
    ASSERT_TRUE(CreateSender("Cam", 16, 8));
    EXPECT_NE(sender.interopObject, nullptr);
    EXPECT_NE(sender.framebuffer, 0u);
    EXPECT_NE(sender.linkedTexture, 0u);
    EXPECT_NE(sender.accessMutex, nullptr);
    EXPECT_TRUE(sender.senderNames.IsNameListed("Cam"));

    SenderInfo record = {};
    ASSERT_TRUE(sender.senderNames.FetchSenderInfo("Cam", record));
    EXPECT_EQ(record.width, 16u);
    EXPECT_EQ(record.height, 8u);
    EXPECT_EQ(record.format, static_cast<DWORD>(DXGI_FORMAT_B8G8R8A8_UNORM));
    // The record has only 32 bits for the handle, so the engine's pointer-sized handle is cut to a
    // DWORD before comparing.
    EXPECT_EQ(record.shareHandle, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(sender.sharedHandle)));
    // The top bit matters to receivers, which must sign-extend the value to get the full handle
    // back.
    EXPECT_NE(record.shareHandle & 0x80000000u, 0u) << "the stand-in's handles have the top bit set";
    EXPECT_EQ(sender.senderInfo.shareHandle, record.shareHandle);
    EXPECT_EQ(sender.senderInfo.width, 16u);
    char executable[256] = {};
    GetModuleFileNameA(nullptr, executable, sizeof(executable));
    EXPECT_STREQ(record.hostPath, executable);

    // The mutex name is the sender's name plus a fixed ending. OpenMutexA never creates one, so a
    // non-null result proves that others can find the sender's mutex by name.
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "Cam_VeltoAccessMutex");
    EXPECT_NE(mutex, nullptr);
    if (mutex != nullptr) CloseHandle(mutex);
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(EngineLinkTest, Direct3D9SenderSharesItsTextureInFormat21) {
    // The flag has to be set before linking, since CreateInterop picks the Direct3D version from
    // it.
    sender.useDX9 = true;
    // The DXGI format asked for, 87, is turned into its Direct3D 9 counterpart, 21, both in the
    // engine and in the published record.
    ASSERT_TRUE(CreateSender("Cam", 8, 4, DXGI_FORMAT_B8G8R8A8_UNORM));
    EXPECT_EQ(sender.dx9Format, static_cast<DWORD>(D3DFMT_A8R8G8B8));
    EXPECT_NE(sender.dx9.texture, nullptr);
    EXPECT_EQ(sender.dx11.device, nullptr);
    SenderInfo record = {};
    ASSERT_TRUE(sender.senderNames.FetchSenderInfo("Cam", record));
    EXPECT_EQ(record.format, static_cast<DWORD>(D3DFMT_A8R8G8B8));

    const std::vector<uint8_t> pattern = MakeRgbaPattern(8, 4, 9);
    const GLuint source = CreateRgbaTexture(8, 4, pattern);
    ASSERT_TRUE(sender.WriteFrameGLDX(source, GL_TEXTURE_2D, 8, 4, false, 0));
    // The source is deleted before the check, so the pixels read below can only come from the
    // shared texture.
    glDeleteTextures(1, &source);
    // A Direct3D 11 process opens the same texture by its share handle.
    ID3D11Device* device = CreateWarpDevice();
    ASSERT_NE(device, nullptr);
    void* opened = nullptr;
    // The 32 bits from the record must be widened to a full handle before Direct3D can open it.
    ASSERT_EQ(device->OpenSharedResource(WidenShareHandle(record.shareHandle), IID_ID3D11Texture2D, &opened), S_OK);
    ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(opened);
    // The pattern was written as RGBA and the shared texture holds BGRA, so red and blue change
    // places in the expected bytes.
    EXPECT_EQ(ReadD3D11Texture(device, texture), RgbaToBgra(pattern));
    texture->Release();
    device->Release();
}

TEST_F(EngineLinkTest, LinkingAgainReplacesEveryPerLinkObject) {
    ASSERT_EQ(TestD3DLiveObjects(), 0);
    ASSERT_TRUE(CreateSender("Cam", 16, 8));
    // The counts after the first link are the yardstick. A second link of another size must end on
    // the same numbers, so whatever it creates has to be matched by a release.
    const long liveObjects = TestD3DLiveObjects();
    const size_t handles = velto_testing::CountKernelHandles();
    const GLuint oldTexture = sender.linkedTexture;

    ASSERT_TRUE(CreateSender("Cam", 32, 16));
    EXPECT_EQ(TestD3DLiveObjects(), liveObjects);
    EXPECT_EQ(velto_testing::CountKernelHandles(), handles);
    // GL may hand out the same name again once it is deleted. Only an old name that differs from
    // the new one and is still a texture shows a leak.
    EXPECT_FALSE(oldTexture != sender.linkedTexture && glIsTexture(oldTexture)) << "old linked texture kept";
    EXPECT_TRUE(glIsTexture(sender.linkedTexture));
    SenderInfo record = {};
    ASSERT_TRUE(sender.senderNames.FetchSenderInfo("Cam", record));
    EXPECT_EQ(record.width, 32u);
    EXPECT_EQ(sender.senderInfo.height, 16u);

    sender.ReleaseInterop(true);
    EXPECT_EQ(sender.dx11.device, nullptr);
    EXPECT_EQ(sender.dx11.texture, nullptr);
    EXPECT_EQ(sender.interopDevice, nullptr);
    EXPECT_EQ(sender.accessMutex, nullptr);
    EXPECT_EQ(sender.framebuffer, 0u);
}

TEST_F(EngineLinkTest, DestroyedEngineLeavesNoDirect3DObject) {
    {
        veltoInterop engine;
        ASSERT_TRUE(engine.SetupExtensions());
        ASSERT_TRUE(engine.CreateInterop(nullptr, "Cam", 16, 8, 0, false));
        // The second call links over the first without a release in between, so both sets of
        // objects must be gone by the count below.
        ASSERT_TRUE(engine.CreateInterop(nullptr, "Cam", 8, 8, 0, false));
        engine.ReleaseInterop(true);
    }
    EXPECT_EQ(TestD3DLiveObjects(), 0);
}

TEST_F(EngineLinkTest, ReleaseWithoutAContextGivesBackTheDirect3DSideAndKeepsTheGlNames) {
    const char* const said = "ReleaseInterop - no GL context : DirectX side of the link released, GL objects left\n";
    // A second device, independent of the sender's, tries the share handle after each release.
    ID3D11Device* other = CreateWarpDevice();
    ASSERT_NE(other, nullptr);
    // The final release comes second, so the first pass also shows that a sender can link again
    // after a release without a context.
    for (const bool final : {false, true}) {
        SCOPED_TRACE(final ? "final release" : "release");
        ASSERT_TRUE(CreateSender("Cam", 16, 8));
        // Copied beforehand, because the checks need the values the link had before it was
        // released.
        const HANDLE shared = sender.sharedHandle;
        const GLuint framebuffer = sender.framebuffer;
        StdoutCapture output;
        output.Start();
        {
            // Only the releases run without a context. The second one finds nothing left on the
            // Direct3D side and must stay silent, hence a single message.
            NoCurrentContext none;
            sender.ReleaseInterop(final);
            sender.ReleaseInterop(final);
        }
        EXPECT_EQ(output.Stop(), said) << "said once";
        EXPECT_EQ(sender.interopDevice, nullptr);
        EXPECT_EQ(sender.interopObject, nullptr);
        EXPECT_EQ(sender.dx11.texture, nullptr);
        EXPECT_EQ(sender.accessMutex, nullptr);
        // As with a context, only the final release gives up the device.
        EXPECT_EQ(sender.dx11.device != nullptr, !final);
        void* opened = nullptr;
        EXPECT_NE(other->OpenSharedResource(shared, IID_ID3D11Resource, &opened), S_OK) << "the shared texture is gone";
        // Should the handle open against expectation, this gives the new reference back.
        if (opened != nullptr) static_cast<IUnknown*>(opened)->Release();
        // GL names cannot be deleted without a current context, so the engine must keep the number
        // instead of forgetting a live object.
        EXPECT_EQ(sender.framebuffer, framebuffer);
    }
    other->Release();
    ASSERT_TRUE(CreateSender("Cam", 16, 8)) << "a link after such a release works";
    ASSERT_NE(sender.interopObject, nullptr);
}

TEST_F(EngineLinkTest, ReceiverOpensTheSendersTextureByItsShareHandle) {
    ASSERT_TRUE(CreateSender("Cam", 16, 8));
    veltoInterop receiver;
    ASSERT_TRUE(receiver.SetupExtensions());
    ASSERT_TRUE(receiver.CreateInterop(nullptr, "Cam", 16, 8, 0, true));
    EXPECT_EQ(receiver.senderInfo.width, 16u);
    EXPECT_EQ(receiver.senderInfo.format, static_cast<DWORD>(DXGI_FORMAT_B8G8R8A8_UNORM));
    // A stored 0x80000002 must become 0xFFFFFFFF80000002. Shifting right by 32 leaves the upper
    // half, which has to be all ones.
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(receiver.sharedHandle) >> 32, ~UINT_PTR(0) >> 32)
        << "the stored 32 bits are sign-extended";
    EXPECT_NE(receiver.dx11.texture, nullptr);
    EXPECT_NE(receiver.interopObject, nullptr);
    // Receiving must not list a further sender name.
    EXPECT_FALSE(receiver.senderNames.IsNameListed("Cam_1"));
    receiver.ReleaseInterop(true);
}

TEST_F(EngineLinkTest, ActiveSenderIsReceivedUnderItsOwnAccessMutex) {
    ASSERT_TRUE(CreateSender("Cam", 16, 8));
    ASSERT_TRUE(sender.senderNames.WriteActiveName("Cam"));
    veltoInterop receiver;
    ASSERT_TRUE(receiver.SetupExtensions());
    // The empty name asks for the active sender, set just above.
    ASSERT_TRUE(receiver.CreateInterop(nullptr, "", 16, 8, 0, true));
    // A mutex name built from the empty string would be the bare ending. The list is read while
    // the receiver is still linked, when such a mutex would exist.
    for (const auto& object : velto_testing::ListKernelObjects())
        EXPECT_NE(object.name, "_VeltoAccessMutex") << "an empty name reached the mutex";
    receiver.ReleaseInterop(true);
}

TEST_F(EngineLinkTest, FailuresShowTheirBoxAndPrintTheirLines) {
    struct Case {
        const char* what;
        std::function<bool(veltoInterop&)> attempt;
        std::string printed;  // with the engine's boxes as "VELTO: <text>" lines where they came
    };
    // The number in "CreateInterop error" tells how far the call came: 1 is sender information, 2
    // the device, 3 the shared texture and its GL link, 4 the publishing of the sender. A missing
    // context stops it before the first of these.
    const std::vector<Case> cases = {
        {"no GL context",
         [](veltoInterop& engine) {
             NoCurrentContext none;
             return engine.CreateInterop(nullptr, "Cam", 8, 8, 0, false);
         },
         "VELTO: CreateInterop - no GL context\n"},
        {"unknown sender", [](veltoInterop& engine) { return engine.CreateInterop(nullptr, "Nobody", 0, 0, 0, true); },
         "VELTO: Cannot retrieve sender information.\nCreateInterop error 1\n"},
        {"Direct3D 9 format it cannot share",
         [](veltoInterop& engine) {
             // This refusal comes without a printed line or an engine box, so the expected text is
             // empty.
             engine.useDX9 = true;
             return engine.CreateInterop(nullptr, "Cam", 8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, false);
         },
         ""},
        {"no device",
         [](veltoInterop& engine) {
             // Both calls have to fail, since a failed Direct3D 11 device alone makes the engine
             // fall back to Direct3D 9Ex.
             TestD3DFailCall("D3D11CreateDevice", E_FAIL);
             TestD3DFailCall("Direct3DCreate9Ex", E_FAIL);
             return engine.CreateInterop(nullptr, "Cam", 8, 8, 0, false);
         },
         "VELTO: Cannot open DirectX.\nCreateInterop error 2\n"},
        {"shared texture refused",
         [](veltoInterop& engine) {
             TestD3DFailCall("CreateTexture2D", E_OUTOFMEMORY);
             return engine.CreateInterop(nullptr, "Cam", 8, 8, 0, false);
         },
         "    CreateDX11interop - error 2\nCreateInterop error 3\nVELTO: Cannot create DirectX/OpenGL interop\n"},
        {"registration refused",
         [](veltoInterop& engine) {
             // The entry point is a global pointer shared by all engines, so it is put back before
             // the case returns. The replacement captures nothing, as a lambda must to convert to
             // a plain function pointer.
             PFNWGLDXREGISTEROBJECTNVPROC real = wglDXRegisterObjectNV;
             wglDXRegisterObjectNV = [](HANDLE, void*, GLuint, GLenum, GLenum) -> HANDLE { return nullptr; };
             const bool created = engine.CreateInterop(nullptr, "Cam", 8, 8, 0, false);
             wglDXRegisterObjectNV = real;
             return created;
         },
         "    LinkGLDXtextures error 3 : wglDXRegisterObjectNV failed\n    DX11 LinkGLDXtextures failed\n"
         "CreateInterop error 3\nVELTO: Cannot create DirectX/OpenGL interop\n"},
        {"sender block cannot be made",
         [](veltoInterop& engine) {
             // A mutex of the sender's name keeps its description block from being created.
             HANDLE squatter = CreateMutexA(nullptr, FALSE, "Cam");
             const bool created = engine.CreateInterop(nullptr, "Cam", 8, 8, 0, false);
             CloseHandle(squatter);
             return created;
         },
         "veltoSenderNames::PublishSender - cannot make the record block of [Cam] (error 6, the name belongs to "
         "an object of another kind)\nCreateInterop error 4\nVELTO: Cannot create Velto sender.\n"},
    };
    for (const Case& c : cases) {
        // Direct3D state and recorded boxes are cleared for each case, so what one case arranged
        // does not reach the next.
        TestD3DReset();
        velto_testing::ClearMessageBoxes();
        veltoInterop engine;
        // Setup comes before the capture, so the transcript holds only what the attempt itself
        // prints.
        ASSERT_TRUE(engine.SetupExtensions());
        TranscriptCapture output;
        output.Start();
        const bool created = c.attempt(engine);
        EXPECT_EQ(WithoutDeviceBoxes(output.Stop()), c.printed) << c.what;
        EXPECT_FALSE(created) << c.what;
        BoxTexts();  // every engine box is a warning
        // Whatever step failed, the engine must be left without a half-made link: no linked
        // object, no texture, no mutex.
        EXPECT_EQ(engine.interopObject, nullptr) << c.what;
        EXPECT_EQ(engine.dx11.texture, nullptr) << c.what;
        EXPECT_EQ(engine.accessMutex, nullptr) << c.what;
        engine.ReleaseInterop(true);
    }
}

TEST_F(EngineLinkTest, Direct3D9ReceiverSaysWhichSenderFormatItCannotOpen) {
    const DWORD formats[] = {DXGI_FORMAT_R8G8B8A8_UNORM,      DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
                             DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_R10G10B10A2_UNORM,
                             DXGI_FORMAT_R16G16B16A16_FLOAT,  DXGI_FORMAT_R32G32B32A32_FLOAT};
    for (const DWORD format : formats) {
        // The receiver is given the sender's real format and then 0. Both must be refused, so the
        // answer has to come from the sender's record, not just from the argument.
        for (const DWORD given : {format, DWORD(0)}) {
            SCOPED_TRACE(testing::Message() << "sender format " << format << ", receiver given " << given);
            ASSERT_TRUE(CreateSender("Cam", 8, 8, format));
            // Cleared after the sender has linked, so the one box expected below belongs to the
            // receiver.
            velto_testing::ClearMessageBoxes();
            veltoInterop receiver;
            ASSERT_TRUE(receiver.SetupExtensions());
            receiver.useDX9 = true;
            StdoutCapture output;
            output.Start();
            EXPECT_FALSE(receiver.CreateInterop(nullptr, "Cam", 8, 8, given, true));
            EXPECT_EQ(output.Stop(), "");
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Incompatible sender texture format."});
            EXPECT_EQ(receiver.dx9.texture, nullptr);
            EXPECT_EQ(receiver.interopObject, nullptr);
            receiver.ReleaseInterop(true);
        }
    }
    // The formats it can open still link, and a Direct3D 11 sender's 87 is opened as 21.
    ASSERT_TRUE(CreateSender("Cam", 8, 8, DXGI_FORMAT_B8G8R8A8_UNORM));
    veltoInterop receiver;
    ASSERT_TRUE(receiver.SetupExtensions());
    receiver.useDX9 = true;
    EXPECT_TRUE(receiver.CreateInterop(nullptr, "Cam", 8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, true));
    EXPECT_EQ(receiver.dx9Format, static_cast<DWORD>(D3DFMT_A8R8G8B8));
    EXPECT_NE(receiver.interopObject, nullptr);
    receiver.ReleaseInterop(true);
}

TEST_F(EngineLinkTest, StaleNameIsRemovedWhenAReceiverFindsNoBlock) {
    // Only the name is listed; no sender has published a record for it.
    ASSERT_TRUE(sender.senderNames.ListSenderName("Ghost"));
    veltoInterop receiver;
    ASSERT_TRUE(receiver.SetupExtensions());
    StdoutCapture output;
    output.Start();
    EXPECT_FALSE(receiver.CreateInterop(nullptr, "Ghost", 0, 0, 0, true));
    // StdoutCapture sees printed lines only, so the box text found in the transcripts of the
    // failure cases is absent here.
    EXPECT_EQ(output.Stop(), "CreateInterop error 1\n");
    EXPECT_FALSE(receiver.senderNames.IsNameListed("Ghost"));
}

TEST_F(EngineLinkTest, BusyRecordOfALiveSenderKeepsItsName) {
    // A sender in another process, whose record lock that process keeps while a receiver asks.
    ChildProcess other;
    ASSERT_TRUE(other.StartHelper());
    // The share handle 2147483664 is 0x80000010, again with the top bit set, and 87 is
    // DXGI_FORMAT_B8G8R8A8_UNORM.
    ASSERT_EQ(other.Command("registry_publish Cam 16 8 2147483664 87"), "ok");
    ASSERT_EQ(other.Command("open_mutex Cam_mutex"), "ok opened");
    // The lock must be held by another process: a mutex lets the thread that owns it lock it
    // again, so holding it here would not block the receiver.
    ASSERT_EQ(other.Command("lock Cam_mutex 1000"), "ok WAIT_OBJECT_0");

    veltoInterop receiver;
    ASSERT_TRUE(receiver.SetupExtensions());
    StdoutCapture output;
    output.Start();
    // The receiver cannot tell the caller more than it would for an unknown sender: error and box
    // are the same. Only the fate of the name differs.
    EXPECT_FALSE(receiver.CreateInterop(nullptr, "Cam", 0, 0, 0, true));
    EXPECT_EQ(output.Stop(), "CreateInterop error 1\n");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Cannot retrieve sender information."});
    EXPECT_TRUE(receiver.senderNames.IsNameListed("Cam")) << "a live sender lost its name";

    // Once no process holds the block any more, the same failure takes the stale name away.
    other.CloseInput();
    ASSERT_TRUE(other.Wait());
    // The end of the process alone does not remove the name. That happens when a receiver next
    // fails to find the block.
    ASSERT_TRUE(receiver.senderNames.IsNameListed("Cam"));
    EXPECT_FALSE(receiver.CreateInterop(nullptr, "Cam", 0, 0, 0, true));
    EXPECT_FALSE(receiver.senderNames.IsNameListed("Cam"));
    receiver.ReleaseInterop(true);
}

TEST_F(EngineLinkTest, LockResultsMapTheInteropErrors) {
    struct Case {
        DWORD error;
        HRESULT lock;
        HRESULT unlock;
    };
    // Two errors depend on the direction: ERROR_BUSY is E_ACCESSDENIED for a lock but E_FAIL for
    // an unlock, and ERROR_NOT_LOCKED is the reverse. The last row stands for an error without a
    // mapping of its own, which becomes E_FAIL.
    const Case cases[] = {
        {ERROR_INVALID_DATA, E_ABORT, E_ABORT}, {ERROR_LOCK_FAILED, E_ABORT, E_ABORT},
        {ERROR_BUSY, E_ACCESSDENIED, E_FAIL},   {ERROR_NOT_LOCKED, E_FAIL, E_ACCESSDENIED},
        {ERROR_ACCESS_DENIED, E_FAIL, E_FAIL},
    };
    // Static, because the lambda below must capture nothing to serve as a function pointer, and it
    // can still reach a static variable.
    static DWORD failure = 0;
    PFNWGLDXLOCKOBJECTSNVPROC realLock = wglDXLockObjectsNV;
    PFNWGLDXUNLOCKOBJECTSNVPROC realUnlock = wglDXUnlockObjectsNV;
    auto failing = [](HANDLE, GLint, HANDLE*) -> BOOL {
        SetLastError(failure);
        return FALSE;
    };
    wglDXLockObjectsNV = failing;
    wglDXUnlockObjectsNV = failing;
    // Made-up handles that only need to be non-null. Both entry points are replaced at this point,
    // so no real call receives them.
    HANDLE device = reinterpret_cast<HANDLE>(1), object = reinterpret_cast<HANDLE>(2);
    for (const Case& c : cases) {
        failure = c.error;
        EXPECT_EQ(sender.LockLinkedObject(device, object), c.lock) << c.error;
        EXPECT_EQ(sender.UnlockLinkedObject(device, object), c.unlock) << c.error;
    }
    // The real functions must be back before the sender links below.
    wglDXLockObjectsNV = realLock;
    wglDXUnlockObjectsNV = realUnlock;
    // A null device or object gives E_HANDLE in either direction.
    EXPECT_EQ(sender.LockLinkedObject(nullptr, object), E_HANDLE);
    EXPECT_EQ(sender.UnlockLinkedObject(device, nullptr), E_HANDLE);

    ASSERT_TRUE(CreateSender("Cam", 8, 8));
    EXPECT_EQ(sender.LockLinkedObject(sender.interopDevice, sender.interopObject), S_OK);
    // The same mapping with a real link: a second lock without an unlock, and a second unlock
    // without a lock, both come back as E_ACCESSDENIED.
    EXPECT_EQ(sender.LockLinkedObject(sender.interopDevice, sender.interopObject), E_ACCESSDENIED);
    EXPECT_EQ(sender.UnlockLinkedObject(sender.interopDevice, sender.interopObject), S_OK);
    EXPECT_EQ(sender.UnlockLinkedObject(sender.interopDevice, sender.interopObject), E_ACCESSDENIED);
}

}  // namespace

// The engine's settings from the hive, the capability flags of an extension load, the device.
#include <cstdlib>

#include "interop/velto_interop.h"
#include "interop_fixture.h"
#include "platform/testing/d3d.h"

namespace {

// Reads through a fresh veltoDirectX, so the answer comes from the stored settings and not from a
// field of the engine under test. The result is false when the value is not there.
bool ReadHiveDword(const char* name, DWORD& value) {
    veltoDirectX directX;
    return directX.ReadRegistryDword(name, value);
}

// Sets $VELTO_GL_HIDE for one scope.
class HiddenEntryPoints {
public:
    explicit HiddenEntryPoints(const char* names) { setenv("VELTO_GL_HIDE", names, 1); }
    // The variable is removed, not put back to an earlier value, so two of these objects must not
    // be nested.
    ~HiddenEntryPoints() { unsetenv("VELTO_GL_HIDE"); }
};

using EngineConfigurationTest = IsolatedTest;

TEST_F(EngineConfigurationTest, FlagsAreOnOnlyForTheValueOne) {
    struct Case {
        std::vector<std::pair<const char*, DWORD>> values;
        bool dx9, cpu, memoryShare, buffering;
        int maxSenders;
    };
    // An empty hive gives every flag off and 10 senders. The values 2 and 0xFFFFFFFF prove that a
    // flag is compared with 1 and not merely tested for non-zero.
    const std::vector<Case> cases = {
        {{}, false, false, false, false, 10},
        {{{"DX9", 1}}, true, false, false, false, 10},
        {{{"CPU", 1}}, false, true, false, false, 10},
        {{{"CPU", 2}}, false, false, false, false, 10},
        {{{"MemoryShare", 1}, {"Buffering", 1}}, false, false, true, true, 10},
        {{{"MemoryShare", 0xFFFFFFFF}, {"Buffering", 0}}, false, false, false, false, 10},
        {{{"MaxSenders", 25}}, false, false, false, false, 25},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Deleting the hive file keeps the values of one case out of the next. The settings must
        // be stored before the engine is constructed, because the checks look at its fields
        // straight after construction.
        std::remove(environment.registryPath().c_str());
        for (const auto& value : cases[i].values) SetHiveDword(value.first, value.second);
        veltoInterop engine;
        EXPECT_EQ(engine.useDX9, cases[i].dx9) << "case " << i;
        EXPECT_EQ(engine.cpuMode, cases[i].cpu) << "case " << i;
        EXPECT_EQ(engine.memoryShareMode, cases[i].memoryShare) << "case " << i;
        EXPECT_EQ(engine.bufferingMode, cases[i].buffering) << "case " << i;
        EXPECT_EQ(engine.senderNames.MaxSenders, cases[i].maxSenders) << "case " << i;
        // The default formats do not depend on the settings, not even on DX9.
        EXPECT_EQ(engine.dx9Format, static_cast<DWORD>(D3DFMT_A8R8G8B8));
        EXPECT_EQ(engine.dx11Format, static_cast<DWORD>(DXGI_FORMAT_B8G8R8A8_UNORM));
    }
    DWORD written = 0;
    std::remove(environment.registryPath().c_str());
    { veltoInterop engine; }
    EXPECT_FALSE(ReadHiveDword("CPU", written)) << "construction writes nothing";
}

TEST_F(EngineConfigurationTest, MemoryShareSettingIsReadAgainOnRequest) {
    veltoInterop engine;
    // The engine already exists when the values change, so the method has to go back to the hive.
    // As at construction, 3 does not count as on.
    EXPECT_FALSE(engine.ReadMemoryShareSetting());
    SetHiveDword("MemoryShare", 1);
    EXPECT_TRUE(engine.ReadMemoryShareSetting());
    SetHiveDword("MemoryShare", 3);
    EXPECT_FALSE(engine.ReadMemoryShareSetting());
}

TEST_F(EngineConfigurationTest, ExtensionsSetTheCapabilityFlags) {
    EglPbufferContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    // 0x3F has its low six bits set.
    EXPECT_EQ(loadExtensionGroups(), 0x3F) << "every group, the interop stand-in's included";
    veltoInterop engine;
    ASSERT_TRUE(engine.SetupExtensions());
    EXPECT_TRUE(engine.fboAvailable);
    EXPECT_TRUE(engine.blitAvailable);
    EXPECT_TRUE(engine.interopAvailable);
    EXPECT_TRUE(engine.pboAvailable);
    EXPECT_FALSE(engine.cpuMode);
    DWORD cpu = 0;
    // Finding interop must leave the CPU setting unwritten; the next test covers the case that
    // stores it.
    EXPECT_FALSE(ReadHiveDword("CPU", cpu));
}

TEST_F(EngineConfigurationTest, MissingInteropSwitchesToCpuModeForGood) {
    EglPbufferContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    {
        // One hidden entry point is enough to make interop unavailable. SetupExtensions still
        // succeeds, because CPU mode can take over.
        HiddenEntryPoints hidden("wglDXCloseDeviceNV");
        veltoInterop engine;
        ASSERT_TRUE(engine.SetupExtensions());
        EXPECT_FALSE(engine.interopAvailable);
        EXPECT_TRUE(engine.cpuMode);
    }
    // The engine and the hidden name are both gone by now, so the 1 can only come from the hive.
    DWORD cpu = 0;
    ASSERT_TRUE(ReadHiveDword("CPU", cpu));
    EXPECT_EQ(cpu, 1u);
    veltoInterop later;  // the extension is back, the stored choice holds
    EXPECT_TRUE(later.cpuMode);
    ASSERT_TRUE(later.SetupExtensions());
    EXPECT_TRUE(later.cpuMode);
}

TEST_F(EngineConfigurationTest, MissingFramebufferObjectsRefuseTheEngine) {
    EglPbufferContext gl;
    VELTO_REQUIRE_CONTEXT(gl);
    HiddenEntryPoints hidden("glRenderbufferStorageEXT");
    veltoInterop engine;
    StdoutCapture output;
    output.Start();
    // Unlike missing interop, missing framebuffer objects make the setup fail outright, with one
    // printed line.
    EXPECT_FALSE(engine.SetupExtensions());
    EXPECT_EQ(output.Stop(), "    loadFBOextensions fail\n");
    EXPECT_FALSE(engine.fboAvailable);
}

TEST_F(EngineConfigurationTest, WithoutAModeOrInteropNoFrameMoves) {
    veltoInterop engine;
    // No extensions have been set up and no mode chosen, so both directions must return false.
    EXPECT_FALSE(engine.WriteFrame(1, GL_TEXTURE_2D, 4, 4, false, 0));
    EXPECT_FALSE(engine.ReadFrame(1, GL_TEXTURE_2D, 4, 4, false, 0));
}

TEST_F(EngineConfigurationTest, DeviceIsDirect3D11AndKeptUntilTheFinalRelease) {
    TestD3DReset();
    {
        veltoInterop engine;
        ASSERT_TRUE(engine.OpenDevice(nullptr, false));
        ASSERT_NE(engine.dx11.device, nullptr);
        EXPECT_FALSE(engine.useDX9);
        // Keeping the pointer lets the test tell a reused device from a new one:
        // ReleaseInterop(false) must leave it in place, and ReleaseInterop(true) must clear device
        // and context.
        ID3D11Device* first = engine.dx11.device;
        engine.ReleaseInterop(false);
        EXPECT_EQ(engine.dx11.device, first);
        ASSERT_TRUE(engine.OpenDevice(nullptr, false));
        EXPECT_EQ(engine.dx11.device, first) << "a held device is reused";
        engine.ReleaseInterop(true);
        EXPECT_EQ(engine.dx11.device, nullptr);
        EXPECT_EQ(engine.dx11.context, nullptr);
    }
    // The count is taken after the engine's scope has closed, so its destructor has run too.
    EXPECT_EQ(TestD3DLiveObjects(), 0);
}

TEST_F(EngineConfigurationTest, WithoutDirect3D11TheDeviceIsDirect3D9Ex) {
    TestD3DReset();
    // With this call failing, OpenDevice moves on to Direct3D 9Ex and turns useDX9 on by itself.
    TestD3DFailCall("D3D11CreateDevice", E_FAIL);
    {
        veltoInterop engine;
        const bool opened = engine.OpenDevice(nullptr, false);
        EXPECT_TRUE(engine.useDX9);
        EXPECT_EQ(engine.dx11.device, nullptr);
        // Either outcome of the Direct3D 9Ex attempt is accepted, as long as the return value
        // agrees with whether a device is held.
        EXPECT_EQ(opened, engine.dx9.device != nullptr);
        engine.ReleaseInterop(true);
        EXPECT_EQ(engine.dx9.device, nullptr);
        EXPECT_EQ(engine.dx9.d3d, nullptr);
    }
    TestD3DReset();
    EXPECT_EQ(TestD3DLiveObjects(), 0);
}

}  // namespace

// veltoDirectX adapters and settings: counting and naming adapters, selecting and testing one
// with either API, and the DWORD values under the user's key.
#include <cstring>

#include "cpp/directx/directx_test_support.h"

namespace {

using AdapterSelectionTest = DirectXTest;
using RegistryDwordTest = DirectXTest;

// Checks how veltoDirectX counts, names and selects adapters, and how it reads and writes DWORD
// values under this key. The two subjects meet in SetAdapter, where the stored "DX9" value decides
// which API tests the chosen adapter, so a test stores it before selecting. The simulated adapters
// are set up through the TestD3D controls, and results are judged by return values, printed lines
// and call counts.
const char* const kKey = "Software\\Quorrin\\Velto";

// Takes the type and size as given, so a test can store a value that is not a DWORD. The key is
// created if it does not exist yet.
void StoreValue(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(AdapterSelectionTest, CountingAndNaming) {
    veltoDirectX directX;
    int count = -1;
    EXPECT_EQ(Printed([&] { count = directX.GetNumAdapters(); }), "  No outputs\n");
    EXPECT_EQ(count, 1);
    char name[128];
    // Filling the buffer with 'x' makes the comparison fail unless the call writes the terminating
    // zero itself.
    std::memset(name, 'x', sizeof(name));
    ASSERT_TRUE(directX.QueryAdapterName(0, name));
    EXPECT_STREQ(name, "Velto Software Adapter");
    EXPECT_FALSE(directX.QueryAdapterName(1, name));
    EXPECT_FALSE(directX.QueryAdapterName(-1, name));

    TestD3DSetAdapters(3, 1);
    EXPECT_EQ(Printed([&] { count = directX.GetNumAdapters(); }), "") << "every adapter has an output";
    EXPECT_EQ(count, 3);
    ComPtr<IDXGIAdapter> adapter(directX.QueryAdapterInterface(2));
    ASSERT_TRUE(adapter);
    EXPECT_FALSE(directX.QueryAdapterInterface(3));

    TestD3DFailCall("CreateDXGIFactory1", E_FAIL);
    EXPECT_EQ(Printed([&] { count = directX.GetNumAdapters(); }), "");
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(directX.QueryAdapterName(0, name));
    EXPECT_EQ(Printed([&] { EXPECT_EQ(directX.QueryAdapterInterface(0), nullptr); }),
              "    Could not create CreateDXGIFactory1\n");
    // Returning to the default with -1 needs no adapter lookup, so it succeeds even while the
    // factory cannot be created; index 0 does need one.
    EXPECT_TRUE(directX.SetAdapter(-1));
    EXPECT_FALSE(directX.SetAdapter(0));
}

TEST_F(AdapterSelectionTest, SelectionCases) {
    // Three adapters without outputs, of which index 2 refuses to create a device. In the cases
    // below, 3 and -2 are out of range and -1 means the default.
    TestD3DSetAdapters(3, 0, 2);
    struct Case {
        int index;
        bool dx9;
        bool selected;
    } cases[] = {
        {-1, false, true}, {0, false, true},   {1, false, true},  {1, true, true},
        {3, false, false}, {-2, false, false}, {2, false, false}, {2, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "index " << test.index << (test.dx9 ? " with DX9" : ""));
        const DWORD dx9 = test.dx9 ? 1 : 0;
        StoreValue("DX9", REG_DWORD, &dx9, sizeof(dx9));
        veltoDirectX directX;
        ASSERT_TRUE(directX.SetAdapter(1));  // a selection to replace
        // The reset clears the calls counted for the first selection. It also undoes the adapter
        // setup, which is therefore repeated.
        TestD3DReset();
        TestD3DSetAdapters(3, 0, 2);
        // Starting from the opposite of the expected value makes a result that was never assigned
        // fail.
        bool selected = !test.selected;
        const std::string printed = Printed([&] { selected = directX.SetAdapter(test.index); });
        EXPECT_EQ(selected, test.selected);
        // A successful -1 still leaves index 0 and a null adapter pointer. A failed selection ends
        // in the same state, so the earlier choice of adapter 1 is not kept.
        const bool real = test.selected && test.index >= 0;
        EXPECT_EQ(directX.GetAdapter(), real ? test.index : 0);
        EXPECT_EQ(directX.adapter != nullptr, real);
        EXPECT_EQ(directX.immediateContext, nullptr) << "the test device leaves nothing behind";
        // The adapter count prints its lines; a failing Direct3D 11 test is silent, a failing
        // Direct3D 9Ex one prints the device's error.
        std::string expected = test.index != -1 ? "  No outputs\n  No outputs\n  No outputs\n" : "";
        // The two numbers are one HRESULT, printed as a signed decimal and as hex.
        if (test.index == 2 && test.dx9)
            expected += "veltoDirectX::CreateDX9device - CreateDeviceEx returned error -2005530518 (8876086a)\n";
        EXPECT_EQ(printed, expected);
        // Index 2 counts as tested although it fails, because its device creation is attempted.
        // Indexes 3 and -2 are turned down before any device call.
        const bool tested = test.index >= 0 && test.index < 3;
        EXPECT_EQ(TestD3DCallCount("CreateDeviceEx"), tested && test.dx9 ? 1u : 0u);
        EXPECT_EQ(TestD3DCallCount("D3D11CreateDevice"), tested && !test.dx9 ? 1u : 0u);
    }
}

// A "DX9" value that is not a 4-byte DWORD cannot be read, so the adapter is tested with
// Direct3D 11.
TEST_F(AdapterSelectionTest, OversizedDx9ValueMeansDirect3D11) {
    // The first four bytes would read as 1 in little-endian order, so a read that cut the value
    // short would wrongly pick Direct3D 9.
    const unsigned char eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    StoreValue("DX9", REG_BINARY, eight, sizeof(eight));
    veltoDirectX directX;
    DWORD value = 7;
    EXPECT_FALSE(directX.ReadRegistryDword("DX9", value));
    EXPECT_EQ(value, 7u);
    EXPECT_TRUE(directX.SetAdapter(0));
    EXPECT_EQ(TestD3DCallCount("D3D11CreateDevice"), 1u);
    EXPECT_EQ(TestD3DCallCount("Direct3DCreate9Ex"), 0u);
}

TEST_F(RegistryDwordTest, WriteCreatesTheKeyAndReadFindsTheValue) {
    veltoDirectX directX;
    DWORD value = 5;
    EXPECT_FALSE(directX.ReadRegistryDword("CPU", value)) << "no key yet";
    EXPECT_EQ(value, 5u);
    ASSERT_TRUE(directX.WriteRegistryDword("CPU", 1));
    EXPECT_TRUE(directX.ReadRegistryDword("CPU", value));
    EXPECT_EQ(value, 1u);
    // The key exists by now, unlike at the first read, so this covers a missing value inside an
    // existing key. The output keeps its 1.
    EXPECT_FALSE(directX.ReadRegistryDword("MemoryShare", value)) << "a missing value";
    EXPECT_EQ(value, 1u);

    // Stored for other processes: the hive file holds it.
    FILE* hive = std::fopen(environment.registryPath().c_str(), "r");
    ASSERT_NE(hive, nullptr);
    // One byte less than the buffer is read, and the string is built from the count returned by
    // fread.
    char text[4096] = {};
    const size_t read = std::fread(text, 1, sizeof(text) - 1, hive);
    std::fclose(hive);
    const std::string content(text, read);
    EXPECT_NE(content.find("[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]"), std::string::npos) << content;
    EXPECT_NE(content.find("\"CPU\"=dword:00000001"), std::string::npos) << content;
}

}  // namespace

// DXGI factories and adapters: the list the test controls describe, descriptions, outputs.
#include <cwchar>

#include "cpp/d3d/d3d_test_support.h"

namespace {

using DxgiTest = D3DTest;

// The tests walk the chain from factory to adapter to output and compare each step with the number
// of adapters and outputs set through TestD3DSetAdapters. Objects come back through raw out
// pointers, so each is moved into a ComPtr or released by hand before the fixture counts. A
// refused call must also clear its out pointer where the test planted a marker in it.
ComPtr<IDXGIFactory1> Factory() {
    void* factory = nullptr;
    CreateDXGIFactory1(IID_IDXGIFactory1, &factory);
    return ComPtr<IDXGIFactory1>(static_cast<IDXGIFactory1*>(factory));
}

// Asks for index 0, 1, 2 and so on; the first index answered with DXGI_ERROR_NOT_FOUND equals the
// count.
UINT CountAdapters(IDXGIFactory1* factory) {
    UINT count = 0;
    for (;; ++count) {
        IDXGIAdapter* adapter = nullptr;
        if (factory->EnumAdapters(count, &adapter) == DXGI_ERROR_NOT_FOUND) return count;
        adapter->Release();
    }
}

TEST_F(DxgiTest, OneSoftwareAdapterWithoutOutputsByDefault) {
    ComPtr<IDXGIFactory1> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(CountAdapters(factory.get()), 1u);
    IDXGIAdapter* raw = nullptr;
    ASSERT_EQ(factory->EnumAdapters(0, &raw), S_OK);
    ComPtr<IDXGIAdapter> adapter(raw);
    DXGI_ADAPTER_DESC desc = {};
    ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
    EXPECT_STREQ(desc.Description, L"Velto Software Adapter");
    // A non-null marker, so the null check below proves that the failing call wrote the pointer.
    IDXGIOutput* output = reinterpret_cast<IDXGIOutput*>(0x1);
    EXPECT_EQ(adapter->EnumOutputs(0, &output), DXGI_ERROR_NOT_FOUND);
    EXPECT_EQ(output, nullptr);
    // The factory also answers as the interfaces it derives from.
    void* base = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IDXGIFactory, &base), S_OK);
    static_cast<IUnknown*>(base)->Release();
}

TEST_F(DxgiTest, TheListFollowsTheTestControls) {
    TestD3DSetAdapters(3, 2);
    ComPtr<IDXGIFactory1> factory = Factory();
    EXPECT_EQ(CountAdapters(factory.get()), 3u);
    IDXGIAdapter* raw = nullptr;
    ASSERT_EQ(factory->EnumAdapters(2, &raw), S_OK);
    ComPtr<IDXGIAdapter> adapter(raw);
    DXGI_ADAPTER_DESC desc = {};
    adapter->GetDesc(&desc);
    EXPECT_STREQ(desc.Description, L"Velto Software Adapter 3");
    IDXGIOutput* output = nullptr;
    ASSERT_EQ(adapter->EnumOutputs(1, &output), S_OK);
    output->Release();
    EXPECT_EQ(adapter->EnumOutputs(2, &output), DXGI_ERROR_NOT_FOUND);

    // The factory was made while there were three adapters, so a count of 0 shows that it reads
    // the list at each enumeration.
    TestD3DSetAdapters(0);
    EXPECT_EQ(CountAdapters(factory.get()), 0u);
}

TEST_F(DxgiTest, ChosenFailures) {
    // No count is given, so the fault stays armed until the reset below; the later one with a
    // count of 1 is used up by a single call.
    TestD3DFailCall("CreateDXGIFactory1", E_FAIL);
    void* factory = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, &factory), E_FAIL);
    EXPECT_EQ(factory, nullptr);
    TestD3DReset();
    EXPECT_EQ(CreateDXGIFactory1(IID_ID3D11Device, &factory), E_NOINTERFACE);
    EXPECT_EQ(factory, nullptr);
    TestD3DFailCall("EnumAdapters", DXGI_ERROR_INVALID_CALL, 1);
    // Making the factory does not enumerate, so the armed EnumAdapters fault is still waiting for
    // the next call.
    ComPtr<IDXGIFactory1> held = Factory();
    IDXGIAdapter* adapter = nullptr;
    EXPECT_EQ(held->EnumAdapters(0, &adapter), DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(held->EnumAdapters(0, &adapter), S_OK) << "failed once only";
    adapter->Release();
}

}  // namespace

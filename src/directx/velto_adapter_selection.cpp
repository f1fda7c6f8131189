// veltoDirectX: the adapters DXGI lists, and the choice of the one that devices are made on.
// Every operation asks a fresh factory, so the numbering follows the system at the moment.
#include <cstdio>

#include "directx/velto_directx.h"

namespace {

IDXGIFactory1* CreateFactory() {
    void* factory = nullptr;
    if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, &factory))) return nullptr;
    return static_cast<IDXGIFactory1*>(factory);
}

// The adapter of `index` with its enumeration reference, or null when the list ends first.
// Enumeration stops at the first failure of any kind, not only at the end of the list.
IDXGIAdapter* FindAdapter(IDXGIFactory1* factory, int index) {
    if (index < 0) return nullptr;
    for (UINT i = 0;; ++i) {
        IDXGIAdapter* adapter = nullptr;
        if (FAILED(factory->EnumAdapters(i, &adapter)) || adapter == nullptr) return nullptr;
        if (static_cast<int>(i) == index) return adapter;
        adapter->Release();
    }
}

template <class T>
void ReleaseAndClear(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

}  // namespace

int veltoDirectX::GetNumAdapters() {
    IDXGIFactory1* factory = CreateFactory();
    if (factory == nullptr) return 0;
    int count = 0;
    for (;;) {
        IDXGIAdapter* listed = nullptr;
        if (FAILED(factory->EnumAdapters(static_cast<UINT>(count), &listed)) || listed == nullptr) break;
        IDXGIOutput* output = nullptr;
        if (listed->EnumOutputs(0, &output) == DXGI_ERROR_NOT_FOUND) {
            std::printf("  No outputs\n");
            std::fflush(stdout);
        }
        ReleaseAndClear(output);
        listed->Release();
        ++count;
    }
    factory->Release();
    return count;
}

bool veltoDirectX::QueryAdapterName(int index, char name[128]) {
    if (name == nullptr) return false;
    IDXGIFactory1* factory = CreateFactory();
    if (factory == nullptr) return false;
    IDXGIAdapter* found = FindAdapter(factory, index);
    DXGI_ADAPTER_DESC desc = {};
    const bool described = found != nullptr && SUCCEEDED(found->GetDesc(&desc));
    ReleaseAndClear(found);
    factory->Release();
    if (!described) return false;
    // A description with a character the locale cannot convert still names an adapter that
    // exists; the conversion then leaves an empty name, and the adapter stays selectable.
    size_t converted = 0;
    if (wcstombs_s(&converted, name, 128, desc.Description, 127) != 0) name[0] = '\0';
    name[127] = '\0';
    return true;
}

IDXGIAdapter* veltoDirectX::QueryAdapterInterface(int index) {
    IDXGIFactory1* factory = CreateFactory();
    if (factory == nullptr) {
        std::printf("    Could not create CreateDXGIFactory1\n");
        std::fflush(stdout);
        return nullptr;
    }
    IDXGIAdapter* found = FindAdapter(factory, index);
    factory->Release();
    return found;
}

bool veltoDirectX::SetAdapter(int index) {
    adapterIndex = 0;
    ReleaseAndClear(adapter);
    if (index == -1) return true;
    if (index > GetNumAdapters() - 1) return false;
    char name[128] = {};
    if (!QueryAdapterName(index, name)) return false;
    IDXGIAdapter* selected = QueryAdapterInterface(index);
    if (selected == nullptr) return false;
    adapter = selected;
    adapterIndex = index;

    DWORD dx9 = 0;
    ReadRegistryDword("DX9", dx9);
    bool works = false;
    if (dx9 == 1) {
        IDirect3D9Ex* d3d = CreateDX9interface();
        IDirect3DDevice9Ex* device = d3d != nullptr ? CreateDX9device(d3d, nullptr) : nullptr;
        works = device != nullptr;
        ReleaseAndClear(device);
        ReleaseAndClear(d3d);
    } else {
        ID3D11Device* device = OpenDX11device();
        works = device != nullptr;
        ReleaseAndClear(device);
        // The test device's context would keep the test device alive; nothing else wants it.
        ReleaseAndClear(immediateContext);
    }
    if (works) return true;
    adapterIndex = 0;
    ReleaseAndClear(adapter);
    return false;
}

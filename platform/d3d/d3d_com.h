// COM plumbing written once: interface identities, a reference-counting base that answers
// QueryInterface for every interface it implements and their parents, a smart pointer, and the
// out-pointer rule (nulled before anything can fail).
#pragma once

#include <atomic>
#include <type_traits>

#include "platform/d3d.h"

namespace d3d {

// Every live COM object of the stand-in, so tests can show that nothing leaks.
std::atomic<long>& LiveComObjects();

template <class Interface>
struct ComTraits;

#define VELTO_COM_TRAITS(Interface, ParentInterface)       \
    template <>                                            \
    struct ComTraits<Interface> {                          \
        using Parent = ParentInterface;                    \
        static const IID& Id() { return IID_##Interface; } \
    };

VELTO_COM_TRAITS(IUnknown, void)
VELTO_COM_TRAITS(IDXGIObject, IUnknown)
VELTO_COM_TRAITS(IDXGIDeviceSubObject, IDXGIObject)
VELTO_COM_TRAITS(IDXGIResource, IDXGIDeviceSubObject)
VELTO_COM_TRAITS(IDXGIOutput, IDXGIObject)
VELTO_COM_TRAITS(IDXGIAdapter, IDXGIObject)
VELTO_COM_TRAITS(IDXGIFactory, IDXGIObject)
VELTO_COM_TRAITS(IDXGIFactory1, IDXGIFactory)
VELTO_COM_TRAITS(ID3D11Device, IUnknown)
VELTO_COM_TRAITS(ID3D11DeviceChild, IUnknown)
VELTO_COM_TRAITS(ID3D11DeviceContext, ID3D11DeviceChild)
VELTO_COM_TRAITS(ID3D11Resource, ID3D11DeviceChild)
VELTO_COM_TRAITS(ID3D11Texture2D, ID3D11Resource)
VELTO_COM_TRAITS(ID3D11Asynchronous, ID3D11DeviceChild)
VELTO_COM_TRAITS(ID3D11Query, ID3D11Asynchronous)
VELTO_COM_TRAITS(IDirect3D9, IUnknown)
VELTO_COM_TRAITS(IDirect3D9Ex, IDirect3D9)
VELTO_COM_TRAITS(IDirect3DDevice9, IUnknown)
VELTO_COM_TRAITS(IDirect3DDevice9Ex, IDirect3DDevice9)
VELTO_COM_TRAITS(IDirect3DResource9, IUnknown)
VELTO_COM_TRAITS(IDirect3DSurface9, IDirect3DResource9)
VELTO_COM_TRAITS(IDirect3DBaseTexture9, IDirect3DResource9)
VELTO_COM_TRAITS(IDirect3DTexture9, IDirect3DBaseTexture9)
VELTO_COM_TRAITS(IDirect3DQuery9, IUnknown)

// True when `riid` names Interface or one of the interfaces it derives from.
template <class Interface>
bool ImplementsId(REFIID riid) {
    if (riid == ComTraits<Interface>::Id()) return true;
    using Parent = typename ComTraits<Interface>::Parent;
    if constexpr (std::is_void<Parent>::value)
        return false;
    else
        return ImplementsId<Parent>(riid);
}

template <class T>
void InitReturnPtr(T** pointer) {
    if (pointer != nullptr) *pointer = nullptr;
}

// The base of every COM object: one count of references, deleted at zero. The first interface
// listed answers for IUnknown.
template <class First, class... Others>
class ComObject : public First, public Others... {
public:
    ComObject() { ++LiveComObjects(); }
    virtual ~ComObject() { --LiveComObjects(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        void* found = FindInterface<First, Others...>(riid);
        if (found == nullptr) return E_NOINTERFACE;
        AddRef();
        *ppvObject = found;
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }

    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    template <class Interface, class... Rest>
    void* FindInterface(REFIID riid) {
        if (ImplementsId<Interface>(riid)) return static_cast<Interface*>(this);
        if constexpr (sizeof...(Rest) > 0)
            return FindInterface<Rest...>(riid);
        else
            return nullptr;
    }

    std::atomic<ULONG> references_{1};
};

// Holds one reference; releases it when replaced or destroyed.
template <class T>
class Com {
public:
    Com() = default;
    Com(std::nullptr_t) {}
    // Takes over a reference the caller owns.
    static Com Adopt(T* object) {
        Com held;
        held.object_ = object;
        return held;
    }
    // Takes a reference of its own.
    static Com Share(T* object) {
        if (object != nullptr) object->AddRef();
        return Adopt(object);
    }
    Com(const Com& other) : object_(other.object_) {
        if (object_ != nullptr) object_->AddRef();
    }
    Com(Com&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Com& operator=(Com other) noexcept {
        T* previous = object_;
        object_ = other.object_;
        other.object_ = previous;
        return *this;
    }
    ~Com() { Reset(); }

    void Reset() {
        if (object_ != nullptr) object_->Release();
        object_ = nullptr;
    }
    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Gives the reference to the caller.
    T* Detach() {
        T* object = object_;
        object_ = nullptr;
        return object;
    }

private:
    T* object_ = nullptr;
};

}  // namespace d3d

// The Direct3D 11, Direct3D 9Ex and DXGI surface the system uses.
// On Windows this is the SDK; on Linux it declares our software stand-in (platform/d3d).
// Only the interfaces, members and constants the system calls exist here.
#pragma once

#include "platform/win32.h"

#if defined(_WIN32)

#include <d3d11.h>
#include <d3d9.h>
#include <dxgi.h>

#else

#define STDMETHODCALLTYPE

// ---- COM base ---------------------------------------------------------------------------------
struct IUnknown {
    // The id passed in `riid` decides what `ppvObject` receives, and the compiler can't check that
    // the two agree. By COM's rules a success hands back a counted reference, which the caller
    // must Release.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    // Protected, so `delete` on an IUnknown* does not compile, and not virtual, so a deletion
    // through an interface would skip the implementing class's destructor. An object therefore
    // ends through Release, deleted as its own class.
    ~IUnknown() = default;
};

// ---- DXGI -------------------------------------------------------------------------------------
typedef enum DXGI_FORMAT {
    DXGI_FORMAT_UNKNOWN = 0,
    // Four channels of 32 bits make 128 / 8 = 16 bytes a texel; the 16-bit format has 8 and the
    // others here have 4. A row size must therefore come from the format.
    DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
    DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
    DXGI_FORMAT_R10G10B10A2_UNORM = 24,
    DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    // Same bytes as the plain UNORM format; only their reading as colour differs, so a raw copy
    // between the two converts nothing.
    DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
    // DXGI names channels from the lowest byte up: blue is byte 0 and alpha byte 3. That is the
    // layout of D3DFMT_A8R8G8B8, whose name runs from the highest bits down, so the two APIs can
    // share such pixels unswizzled.
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_B8G8R8X8_UNORM = 88,
    DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
    // As in the real header: any 32-bit code is a value of the type, known to the device or not.
    DXGI_FORMAT_FORCE_UINT = 0xffffffff,
} DXGI_FORMAT;

typedef struct DXGI_SAMPLE_DESC {
    UINT Count;
    UINT Quality;
} DXGI_SAMPLE_DESC;

typedef struct DXGI_ADAPTER_DESC {
    // WCHAR is wchar_t, 4 bytes on Linux and 2 on Windows, so this array takes 512 bytes here
    // against 256 there. The structure's bytes must not be exchanged with anything laid out by
    // Windows.
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
} DXGI_ADAPTER_DESC;

// How a DXGI enumeration ends: the caller counts up from index 0 until this comes back, so it is
// the normal end of a list and not a failure to report.
#define DXGI_ERROR_NOT_FOUND ((HRESULT)0x887A0002)
#define DXGI_ERROR_UNSUPPORTED ((HRESULT)0x887A0004)
#define DXGI_ERROR_INVALID_CALL ((HRESULT)0x887A0001)

// Empty, but a type of its own, so conversions and identifiers follow the SDK's hierarchy. With
// the SDK's members left out, the vtable slots differ from those on Windows: both sides of a call
// must be compiled against this header.
struct IDXGIObject : IUnknown {};
struct IDXGIDeviceSubObject : IDXGIObject {};

struct IDXGIResource : IDXGIDeviceSubObject {
    // ID3D11Texture2D does not derive from this interface, so a texture's share handle is reached
    // by QueryInterface for IDXGIResource first, and that extra reference has to be released.
    virtual HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* pSharedHandle) = 0;
};

struct IDXGIOutput : IDXGIObject {};

struct IDXGIAdapter : IDXGIObject {
    virtual HRESULT STDMETHODCALLTYPE EnumOutputs(UINT Output, IDXGIOutput** ppOutput) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) = 0;
};

struct IDXGIFactory : IDXGIObject {
    virtual HRESULT STDMETHODCALLTYPE EnumAdapters(UINT Adapter, IDXGIAdapter** ppAdapter) = 0;
};

// Adds nothing to its base here: adapters are listed through the inherited EnumAdapters.
struct IDXGIFactory1 : IDXGIFactory {};

extern "C" HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory);

// ---- Direct3D 11 ------------------------------------------------------------------------------
typedef enum D3D_DRIVER_TYPE {
    // The type that goes with an explicit adapter. Direct3D 11 refuses an adapter combined with
    // another driver type; the others are for a null adapter.
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
    D3D_DRIVER_TYPE_REFERENCE = 2,
    D3D_DRIVER_TYPE_NULL = 3,
    D3D_DRIVER_TYPE_SOFTWARE = 4,
    D3D_DRIVER_TYPE_WARP = 5,
} D3D_DRIVER_TYPE;

typedef enum D3D_FEATURE_LEVEL {
    // The top hex digit is the major version and the next the minor one: 0xa100 is 10.1 and 0xb000
    // is 11.0. Levels can therefore be compared as plain numbers.
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_9_2 = 0x9200,
    D3D_FEATURE_LEVEL_9_3 = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xa000,
    D3D_FEATURE_LEVEL_10_1 = 0xa100,
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
    D3D_FEATURE_LEVEL_11_1 = 0xb100,
} D3D_FEATURE_LEVEL;

#define D3D11_SDK_VERSION 7
// A square image of this side has 2^28 texels: 2^30 bytes at 4 bytes a texel, but 2^32 at 16,
// which no longer fits a UINT. Sizes need size_t arithmetic.
#define D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION 16384

typedef enum D3D11_USAGE {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    // The usage for reading back: the GPU's texture is copied into a staging one with
    // CopyResource, and that one is mapped. It takes CPU access flags and no bind flags.
    D3D11_USAGE_STAGING = 3,
} D3D11_USAGE;

typedef enum D3D11_BIND_FLAG {
    D3D11_BIND_SHADER_RESOURCE = 0x8,
    D3D11_BIND_RENDER_TARGET = 0x20,
} D3D11_BIND_FLAG;

typedef enum D3D11_CPU_ACCESS_FLAG {
    D3D11_CPU_ACCESS_WRITE = 0x10000,
    D3D11_CPU_ACCESS_READ = 0x20000,
} D3D11_CPU_ACCESS_FLAG;

typedef enum D3D11_RESOURCE_MISC_FLAG {
    // Plain sharing orders nothing between devices: the writer has to flush, and wait for its work
    // to finish, before another device reads. Direct3D 11 does not allow it together with the
    // keyed mutex flag.
    D3D11_RESOURCE_MISC_SHARED = 0x2,
    D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX = 0x100,
} D3D11_RESOURCE_MISC_FLAG;

typedef enum D3D11_MAP {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
    // Not a combination of bits, unlike READ_WRITE, which is 1 | 2 = 3. A test such as `type &
    // D3D11_MAP_WRITE` gives 4 & 2 = 0 here, so a writing map has to be recognised by its value
    // too.
    D3D11_MAP_WRITE_DISCARD = 4,
} D3D11_MAP;

typedef enum D3D11_QUERY {
    D3D11_QUERY_EVENT = 0,
} D3D11_QUERY;

typedef enum D3D11_RESOURCE_DIMENSION {
    D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
} D3D11_RESOURCE_DIMENSION;

typedef struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    // 0 asks for the full chain down to 1x1, 1 for a single level. A 1920x1080 texture has 11
    // levels in full, as 1920 can be halved ten times before it reaches 1.
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
} D3D11_TEXTURE2D_DESC;

typedef struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
} D3D11_SUBRESOURCE_DATA;

typedef struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    // Bytes from one row to the next, which may exceed the row's own pixels: 100 texels of 4 bytes
    // fill 400 bytes, yet the pitch can be 512. Copy row by row, and step by this value.
    UINT RowPitch;
    UINT DepthPitch;
} D3D11_MAPPED_SUBRESOURCE;

typedef struct D3D11_QUERY_DESC {
    D3D11_QUERY Query;
    UINT MiscFlags;
} D3D11_QUERY_DESC;

// Declared ahead because children name their device in GetDevice while the device names its
// children in the create calls.
struct ID3D11Device;

struct ID3D11DeviceChild : IUnknown {
    // Returns nothing, unlike its Direct3D 9 namesake; the device handed out carries a reference
    // that the caller must release.
    virtual void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) = 0;
};

struct ID3D11Resource : ID3D11DeviceChild {
    virtual void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension) = 0;
};

struct ID3D11Texture2D : ID3D11Resource {
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) = 0;
};

struct ID3D11Asynchronous : ID3D11DeviceChild {
    virtual UINT STDMETHODCALLTYPE GetDataSize() = 0;
};

struct ID3D11Query : ID3D11Asynchronous {
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_QUERY_DESC* pDesc) = 0;
};

struct ID3D11DeviceContext : ID3D11DeviceChild {
    // A successful Map needs its Unmap before the GPU may use the resource again, and the pointer
    // is dead after that. After a failed Map there is nothing to unmap.
    virtual HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                                          D3D11_MAPPED_SUBRESOURCE* pMappedResource) = 0;
    virtual void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) = 0;
    // The destination comes first. There is no result to test, so the caller must make sure
    // beforehand that both have the same size and compatible formats.
    virtual void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) = 0;
    // Submits the queued commands and returns without waiting for them. To know that they have
    // finished, end an event query and poll it with GetData.
    virtual void STDMETHODCALLTYPE Flush() = 0;
    virtual void STDMETHODCALLTYPE End(ID3D11Asynchronous* pAsync) = 0;
    // S_FALSE means the GPU has not got there yet, and SUCCEEDED() accepts it as well as S_OK. A
    // waiting loop must compare with S_OK itself, and leave on a FAILED result.
    virtual HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* pAsync, void* pData, UINT DataSize,
                                              UINT GetDataFlags) = 0;
};

struct ID3D11Device : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                                      const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                      ID3D11Texture2D** ppTexture2D) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface,
                                                         void** ppResource) = 0;
    virtual void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) = 0;
    virtual D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() = 0;
};

extern "C" HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software,
                                            UINT Flags, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
                                            UINT SDKVersion, ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                            ID3D11DeviceContext** ppImmediateContext);

// ---- Direct3D 9Ex -----------------------------------------------------------------------------
#define D3D_SDK_VERSION 32
#define D3D_OK S_OK
// The low 16 bits hold the code, 0x086C = 2156, under Direct3D 9's own facility 0x876. It
// therefore never equals DXGI_ERROR_INVALID_CALL, and code that serves both APIs must test for
// each.
#define D3DERR_INVALIDCALL ((HRESULT)0x8876086C)
#define D3DERR_OUTOFVIDEOMEMORY ((HRESULT)0x8876017C)
#define D3DERR_NOTAVAILABLE ((HRESULT)0x8876086A)
#define D3DERR_DEVICELOST ((HRESULT)0x88760868)

typedef enum _D3DFORMAT {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_D24S8 = 75,
    D3DFMT_FORCE_DWORD = 0x7fffffff,
} D3DFORMAT;

typedef enum _D3DPOOL {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3,
} D3DPOOL;

typedef enum _D3DDEVTYPE {
    D3DDEVTYPE_HAL = 1,
    D3DDEVTYPE_REF = 2,
    D3DDEVTYPE_SW = 3,
    D3DDEVTYPE_NULLREF = 4,
} D3DDEVTYPE;

typedef enum _D3DMULTISAMPLE_TYPE {
    D3DMULTISAMPLE_NONE = 0,
} D3DMULTISAMPLE_TYPE;

typedef enum _D3DSWAPEFFECT {
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3,
} D3DSWAPEFFECT;

typedef enum _D3DQUERYTYPE {
    D3DQUERYTYPE_EVENT = 8,
} D3DQUERYTYPE;

typedef enum _D3DRESOURCETYPE {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_TEXTURE = 3,
} D3DRESOURCETYPE;

#define D3DUSAGE_RENDERTARGET 0x00000001L
#define D3DCREATE_MULTITHREADED 0x00000004L
#define D3DCREATE_PUREDEVICE 0x00000010L
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020L
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040L
#define D3DPRESENT_INTERVAL_DEFAULT 0x00000000L
// Has the same value as D3DGETDATA_FLUSH but belongs to another call: this one goes to Issue, the
// other to GetData.
#define D3DISSUE_END (1 << 0)
#define D3DGETDATA_FLUSH (1 << 0)
#define D3DLOCK_READONLY 0x00000010L
#define D3DLOCK_DISCARD 0x00002000L
#define D3DLOCK_NO_DIRTY_UPDATE 0x00008000L

typedef struct _D3DPRESENT_PARAMETERS_ {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
} D3DPRESENT_PARAMETERS;

typedef struct _D3DDISPLAYMODEEX {
    // The caller sets this to sizeof(D3DDISPLAYMODEEX) before passing the structure.
    UINT Size;
    UINT Width;
    UINT Height;
    UINT RefreshRate;
    D3DFORMAT Format;
    DWORD ScanLineOrdering;
} D3DDISPLAYMODEEX;

// Only the members the system reads; the real structure has many more.
typedef struct _D3DCAPS9 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD Caps;
    DWORD Caps2;
    DWORD Caps3;
    DWORD DevCaps;
    DWORD VertexProcessingCaps;
    DWORD MaxTextureWidth;
    DWORD MaxTextureHeight;
} D3DCAPS9;

typedef struct _D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width;
    UINT Height;
} D3DSURFACE_DESC;

typedef struct _D3DLOCKED_RECT {
    // Signed, unlike the UINT RowPitch of Direct3D 11. Widen it before multiplying by a row
    // number, and don't mix it with unsigned operands.
    INT Pitch;
    void* pBits;
} D3DLOCKED_RECT;

struct IDirect3DDevice9;

struct IDirect3DResource9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
};

struct IDirect3DSurface9 : IDirect3DResource9 {
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) = 0;
    // A null `pRect` locks the whole surface; otherwise pBits points at the rectangle's top left
    // corner. With left 10, top 2, a pitch of 512 and 4-byte pixels that is 2 * 512 + 10 * 4 =
    // 1064 bytes into the surface.
    virtual HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRect() = 0;
};

struct IDirect3DBaseTexture9 : IDirect3DResource9 {
    virtual DWORD STDMETHODCALLTYPE GetLevelCount() = 0;
};

struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) = 0;
};

struct IDirect3DQuery9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Issue(DWORD dwIssueFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) = 0;
};

struct IDirect3DDevice9 : IUnknown {
    // `pSharedHandle` works both ways in Direct3D 9Ex: null makes an unshared texture, a pointer
    // to a null handle makes a shared one and receives its handle, and a pointer to an existing
    // handle opens that texture.
    virtual HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                                    D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                                    HANDLE* pSharedHandle) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                                  D3DPOOL Pool, IDirect3DSurface9** ppSurface,
                                                                  HANDLE* pSharedHandle) = 0;
    // The upload direction: from a D3DPOOL_SYSTEMMEM surface to a D3DPOOL_DEFAULT one. A null
    // rectangle and point mean the whole source to the top left corner.
    virtual HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                                    IDirect3DSurface9* pDestinationSurface,
                                                    const POINT* pDestPoint) = 0;
    // The download direction: a render target into a D3DPOOL_SYSTEMMEM surface of the same size
    // and format. It takes no rectangle, so the whole surface is copied.
    virtual HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                          IDirect3DSurface9* pDestSurface) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) = 0;
};

struct IDirect3DDevice9Ex : IDirect3DDevice9 {};

struct IDirect3D9 : IUnknown {
    virtual UINT STDMETHODCALLTYPE GetAdapterCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) = 0;
};

struct IDirect3D9Ex : IDirect3D9 {
    // For a windowed device `pFullscreenDisplayMode` is null. `BehaviorFlags` needs one way of
    // vertex processing, for example hardware and multithreaded: 0x40 | 0x04 = 0x44.
    virtual HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                                     DWORD BehaviorFlags,
                                                     D3DPRESENT_PARAMETERS* pPresentationParameters,
                                                     D3DDISPLAYMODEEX* pFullscreenDisplayMode,
                                                     IDirect3DDevice9Ex** ppReturnedDeviceInterface) = 0;
};

extern "C" HRESULT WINAPI Direct3DCreate9Ex(UINT SDKVersion, IDirect3D9Ex** ppD3D);

// ---- Interface identifiers --------------------------------------------------------------------
extern "C" const IID IID_IUnknown;
// Only declared here, so each id used needs one definition at link time. Ids are compared by
// value, and a new interface needs its own for QueryInterface to find it.
extern "C" const IID IID_IDXGIObject;
extern "C" const IID IID_IDXGIResource;
extern "C" const IID IID_IDXGIAdapter;
extern "C" const IID IID_IDXGIFactory;
extern "C" const IID IID_IDXGIFactory1;
extern "C" const IID IID_ID3D11Resource;
extern "C" const IID IID_ID3D11Texture2D;
extern "C" const IID IID_IDirect3DTexture9;
extern "C" const IID IID_IDirect3DSurface9;
extern "C" const IID IID_IDXGIDeviceSubObject;
extern "C" const IID IID_IDXGIOutput;
extern "C" const IID IID_ID3D11Device;
extern "C" const IID IID_ID3D11DeviceChild;
extern "C" const IID IID_ID3D11DeviceContext;
extern "C" const IID IID_ID3D11Asynchronous;
extern "C" const IID IID_ID3D11Query;
extern "C" const IID IID_IDirect3D9;
extern "C" const IID IID_IDirect3D9Ex;
extern "C" const IID IID_IDirect3DDevice9;
extern "C" const IID IID_IDirect3DDevice9Ex;
extern "C" const IID IID_IDirect3DResource9;
extern "C" const IID IID_IDirect3DBaseTexture9;
extern "C" const IID IID_IDirect3DQuery9;

#endif

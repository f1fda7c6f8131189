// Test controls of the d3d stand-in. Every setting is per process and lasts until
// TestD3DReset(); a fresh process starts with one software adapter without outputs.
#pragma once

#include "platform/win32.h"

// Makes the next `times` calls named `call` fail with `result` (times < 0: every call until
// reset). Names are the method or function names: "D3D11CreateDevice", "CreateTexture2D",
// "OpenSharedResource", "Map", "Direct3DCreate9Ex", "GetDeviceCaps", "CreateDeviceEx",
// "CreateTexture", "CreateOffscreenPlainSurface", "GetSurfaceLevel", "UpdateSurface",
// "GetRenderTargetData", "LockRect", "CreateDXGIFactory1", "EnumAdapters", "GetDesc" (adapters).
// "QueryInterface(IDXGIResource)" fails only that query on Direct3D 11 textures; "GetSharedHandle"
// fails that call with a null handle; "CreateTexture.ShareHandle" makes a Direct3D 9Ex CreateTexture
// of a new shared texture succeed without writing its share handle. "ReadResidentPixels" and
// "WriteResidentPixels" fail the copies between a GPU-resident texture and CPU memory (any
// result that FAILED() counts).
// D3D11CreateDevice also answers to "D3D11CreateDevice.WARP", ".REFERENCE" and ".UNKNOWN" (the
// attempt with a given adapter), so one driver type of a fallback can be made to fail.
// "HandoverPoll" fails a round of the texture-memory hand-over server as a failed poll would.
void TestD3DFailCall(const char* call, HRESULT result, int times = -1);

// The adapters that DXGI lists and Direct3D 9 numbers: `count` adapters, each with
// `outputsPerAdapter` outputs; the adapter `unableAdapter` (-1: none) is listed but cannot
// make a device with either API.
void TestD3DSetAdapters(int count, int outputsPerAdapter = 0, int unableAdapter = -1);

// The VertexProcessingCaps that GetDeviceCaps reports (non-zero by default).
void TestD3DSetVertexProcessingCaps(DWORD caps);

// Makes CreateQuery of both APIs fail, so callers run without waiting on the GPU.
void TestD3DRefuseQueries(bool refuse);

// The behaviour flags of the last CreateDeviceEx call of this process (0 before any).
DWORD TestD3DLastBehaviorFlags();

// How many times `call` (a name as above) was made since the last reset.
unsigned TestD3DCallCount(const char* call);

// COM objects of the stand-in alive in this process (devices, textures, surfaces, queries, ...).
long TestD3DLiveObjects();

void TestD3DReset();

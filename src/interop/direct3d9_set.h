// The Direct3D 9Ex objects of one sender or receiver: the Direct3D object and the device made
// from it, the shared texture made (or opened) on that device, and the system-memory surface the
// CPU copy goes through. The texture and the surface go before the device and the object.
#pragma once

#include "platform/d3d.h"

struct Direct3D9Set {
    IDirect3D9Ex* d3d = nullptr;
    IDirect3DDevice9Ex* device = nullptr;
    IDirect3DTexture9* texture = nullptr;
    IDirect3DSurface9* surface = nullptr;

    // The texture and the surface; with `final` the device and the Direct3D object too.
    void Release(bool final);
};

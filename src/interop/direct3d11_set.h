// The Direct3D 11 objects of one sender or receiver: the device and its immediate context, the
// shared texture made (or opened) on that device, and its CPU twin for the CPU copy. The textures
// go before the context and the device that made them.
#pragma once

#include "platform/d3d.h"

struct Direct3D11Set {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    ID3D11Texture2D* texture = nullptr;
    ID3D11Texture2D* staging = nullptr;

    // The textures, each followed by a flush so that the device frees them now; with `final` the
    // context and the device too.
    void Release(bool final);
};

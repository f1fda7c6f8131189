// Adapter selection, the same on both Python classes.
#pragma once

#include "controller/velto.h"

inline int WrapGetNumAdapters(Velto& velto) { return velto.interop.directX.GetNumAdapters(); }

inline bool WrapSetAdapter(Velto& velto, int index) {
    veltoDirectX& directX = velto.interop.directX;
    if (directX.SetAdapter(index)) return true;
    // A refused index also drops the earlier choice: after false, adapterIndex is 0 and adapter is
    // null, whatever was set before.
    directX.adapterIndex = 0;
    directX.adapter = nullptr;
    return false;
}

inline int WrapGetAdapter(Velto& velto) { return velto.interop.directX.GetAdapter(); }

// Adapter selection, the same on both Python classes; each runs without the interpreter's lock and
// with the object's own (see ReleasedCall).
#pragma once

#include "binding/velto_released_call.h"
#include "controller/velto.h"

inline int WrapGetNumAdapters(Velto& velto, CallLock& callLock) {
    ReleasedCall released(callLock);
    return velto.interop.directX.GetNumAdapters();
}

inline bool WrapSetAdapter(Velto& velto, CallLock& callLock, int index) {
    ReleasedCall released(callLock);
    veltoDirectX& directX = velto.interop.directX;
    if (directX.SetAdapter(index)) return true;
    directX.adapterIndex = 0;
    directX.adapter = nullptr;
    return false;
}

inline int WrapGetAdapter(Velto& velto, CallLock& callLock) {
    ReleasedCall released(callLock);
    return velto.interop.directX.GetAdapter();
}

// What the device code asks of the test controls.
#pragma once

#include "platform/win32.h"

namespace d3d {

// Counts the call and gives the failure a test asked for, or S_OK.
HRESULT TakeCallFault(const char* call);

struct AdapterSetup {
    int count;
    int outputsPerAdapter;
    int unableAdapter;
};
AdapterSetup CurrentAdapters();
bool AdapterCanMakeDevice(int index);

DWORD CurrentVertexProcessingCaps();
bool QueriesRefused();
void RecordBehaviorFlags(DWORD flags);

}  // namespace d3d

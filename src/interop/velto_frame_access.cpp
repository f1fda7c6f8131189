// The guard around every transfer of a sender's shared texture: the access mutex, which programs
// that know only the texture take too, and the frame block's write and read brackets.
#include "interop/velto_interop.h"

bool veltoInterop::EnterTextureAccess(bool write) {
    if (!write && SharedReads()) return frameReader->BeginRead(accessMutex, ACCESS_WAIT_MS);
    if (!directX.CheckAccess(accessMutex)) {
        // An abandoned mutex is this thread's now: it is given back, and this transfer skipped.
        directX.ReleaseAccess(accessMutex);
        return false;
    }
    if (write && frameWriter != nullptr) frameWriter->BeginWrite(ACCESS_WAIT_MS);
    return true;
}

bool veltoInterop::LeaveTextureAccess(bool write, bool transferred) {
    if (!write && SharedReads()) return frameReader->EndRead(transferred) && transferred;
    if (write && frameWriter != nullptr) frameWriter->EndWrite(transferred);
    directX.ReleaseAccess(accessMutex);
    return transferred;
}

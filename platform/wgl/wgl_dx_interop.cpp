// WGL_NV_DX_interop over the software Direct3D device: a registered Direct3D texture gets GL
// storage of its size; locking shows the Direct3D pixels in it when they changed since this
// process last synced them, unlocking writes what GL holds back into the Direct3D texture unless
// the object was registered for reading only. The pixel passes live in wgl_dx_pixel_transfer.
// A GPU-resident Direct3D texture is instead imported as the GL texture's storage
// (wgl_dx_interop_memory_object): its lock and unlock copy nothing.
#define GL_GLEXT_PROTOTYPES 1
#include "wgl/wgl_dx_interop.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "d3d/d3d_shared_storage.h"
#include "platform/d3d.h"
#include "platform/gl.h"
#include "wgl/wgl_dx_interop_memory_object.h"
#include "wgl/wgl_dx_pixel_transfer.h"

namespace {

struct InteropObject;

struct InteropDevice {
    void* dxDevice = nullptr;
    std::unordered_set<InteropObject*> objects;
};

struct InteropObject {
    InteropDevice* device = nullptr;
    IUnknown* resource = nullptr;  // one reference, so the storage outlives the registration
    GLenum access = WGL_ACCESS_READ_WRITE_NV;
    PixelTransfer transfer;
    bool locked = false;
    // The storage version GL and the storage last agreed on; a lock that finds it unchanged
    // copies nothing.
    bool synced = false;
    uint64_t syncedVersion = 0;
    // A GPU-resident texture: its memory imported as the GL texture's storage (nothing to copy),
    // or, where GL cannot import it, a CPU image of it that the transfers go through.
    GLuint memoryObject = 0;
    std::vector<unsigned char> residentImage;
};

// Handles are pointers to these; every call checks them against the live sets first.
std::mutex registryMutex;
std::unordered_set<InteropDevice*> liveDevices;
std::unordered_set<InteropObject*> liveObjects;

// Direct3D pixels into the GL texture; skipped when GL holds them already.
void UploadStorage(InteropObject& object, const D3DSharedStorage& storage) {
    const uint64_t version = storage.version->load(std::memory_order_acquire);
    if (object.synced && object.syncedVersion == version) return;
    if (!UploadStoragePixels(object.transfer, storage)) return;
    object.synced = true;
    object.syncedVersion = version;
}

// What GL holds back into the Direct3D texture, as a new version that every other holder's next
// lock shows. Only objects that may write get here: GL cannot tell whether anything was drawn,
// and a comparison would cost a second pass over the pixels. A GPU-resident texture takes the
// pixels before the version moves, so no holder syncs to a version whose pixels are not there;
// false when it could not take them (the version then stays, and this object syncs again).
bool WriteBackStorage(InteropObject& object, const D3DSharedStorage& storage) {
    if (!ReadBackStoragePixels(object.transfer, storage)) return true;
    if (storage.resident && !WriteD3DSharedStorageRows(object.resource, storage.pixels, storage.rowPitch)) {
        object.synced = false;
        return false;
    }
    object.synced = true;
    object.syncedVersion = storage.version->fetch_add(1, std::memory_order_acq_rel) + 1;
    return true;
}

bool IsLiveDevice(HANDLE handle) { return liveDevices.count(static_cast<InteropDevice*>(handle)) != 0; }

InteropObject* LiveObjectOf(InteropDevice* device, HANDLE handle) {
    InteropObject* object = static_cast<InteropObject*>(handle);
    if (liveObjects.count(object) == 0 || object->device != device) return nullptr;
    return object;
}

// Checks a lock or unlock request whole before anything changes: every handle must be live,
// belong to the device and be in the expected lock state. Sets the error of the first fault.
bool CheckRequest(HANDLE hDevice, GLint count, HANDLE* hObjects, bool wantLocked) {
    if (!IsLiveDevice(hDevice) || count < 0 || (count > 0 && hObjects == nullptr)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    InteropDevice* device = static_cast<InteropDevice*>(hDevice);
    for (GLint i = 0; i < count; ++i) {
        if (LiveObjectOf(device, hObjects[i]) == nullptr) {
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
    }
    for (GLint i = 0; i < count; ++i) {
        if (static_cast<InteropObject*>(hObjects[i])->locked != wantLocked) {
            SetLastError(wantLocked ? ERROR_NOT_LOCKED : ERROR_BUSY);
            return false;
        }
    }
    return true;
}

// The storage of a registered object, as long as it still has the registered size.
bool ReachObjectStorage(const InteropObject& object, D3DSharedStorage& storage) {
    return ReachD3DSharedStorage(object.resource, storage) && storage.width == object.transfer.width &&
           storage.height == object.transfer.height;
}

void DestroyObject(InteropObject* object) {
    wgl_dx_interop::RetireTextureMemory(object->memoryObject, object->transfer.texture);
    liveObjects.erase(object);
    object->device->objects.erase(object);
    if (object->resource != nullptr) object->resource->Release();
    delete object;
}

// A GPU-resident texture is imported where GL can; everything else gets GL storage of its own
// and is copied at lock and unlock.
bool LinkStorage(InteropObject& object, const D3DSharedStorage& storage) {
    std::string why;
    if (storage.resident) {
        object.memoryObject = wgl_dx_interop::ImportTextureMemory(storage, object.transfer.texture,
                                                                  object.transfer.layout.internalFormat, why);
        if (object.memoryObject != 0) {
            wgl_dx_interop::ReportInteropPath("Stand-in: WGL_NV_DX_interop links GL textures to the Direct3D memory");
            return true;
        }
        wgl_dx_interop::ReportInteropPath("Stand-in: WGL_NV_DX_interop copies through the CPU (" + why + ")");
        try {
            object.residentImage.resize(static_cast<size_t>(storage.rowPitch) * storage.height);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return AllocateTransferTexture(object.transfer);
}

// The pixels of a GPU-resident texture that GL cannot import, brought into the CPU image when
// they changed since the last sync, so the transfers read them as they read CPU-backed ones.
// False when they could not be read (no Vulkan driver here for the texture's device, a failed
// copy): nothing is marked synced, so the next lock tries again.
bool StageResidentPixels(InteropObject& object, D3DSharedStorage& storage, bool refresh) {
    if (!storage.resident) return true;
    storage.pixels = object.residentImage.data();
    const uint64_t version = storage.version->load(std::memory_order_acquire);
    if (!refresh || (object.synced && object.syncedVersion == version)) return true;
    return ReadD3DSharedStorageRows(object.resource, storage.pixels, storage.rowPitch);
}

// Shows the Direct3D pixels in GL at a lock; false when they could not be read.
bool ShowStorage(InteropObject& object) {
    D3DSharedStorage storage = {};
    if (object.memoryObject != 0 || object.access == WGL_ACCESS_WRITE_DISCARD_NV) return true;
    if (!ReachObjectStorage(object, storage)) return true;
    if (!StageResidentPixels(object, storage, true)) return false;
    UploadStorage(object, storage);
    return true;
}

}  // namespace

namespace wgl_dx_interop {

HANDLE WINAPI wglDXOpenDeviceNV(void* dxDevice) {
    if (dxDevice == nullptr || wglGetCurrentContext() == nullptr) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(registryMutex);
    InteropDevice* device = new InteropDevice;
    device->dxDevice = dxDevice;
    liveDevices.insert(device);
    return device;
}

BOOL WINAPI wglDXCloseDeviceNV(HANDLE hDevice) {
    std::lock_guard<std::mutex> guard(registryMutex);
    if (!IsLiveDevice(hDevice)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    InteropDevice* device = static_cast<InteropDevice*>(hDevice);
    // Closing a device ends every registration made on it.
    while (!device->objects.empty()) DestroyObject(*device->objects.begin());
    liveDevices.erase(device);
    delete device;
    return TRUE;
}

BOOL WINAPI wglDXSetResourceShareHandleNV(void* dxObject, HANDLE shareHandle) {
    (void)shareHandle;  // the software device already knows which shared storage a texture uses
    D3DSharedStorage storage = {};
    if (dxObject == nullptr || !ReachD3DSharedStorage(dxObject, storage)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI wglDXRegisterObjectNV(HANDLE hDevice, void* dxObject, GLuint name, GLenum type, GLenum access) {
    std::lock_guard<std::mutex> guard(registryMutex);
    D3DSharedStorage storage = {};
    PixelLayout layout = {};
    const bool validAccess = access == WGL_ACCESS_READ_ONLY_NV || access == WGL_ACCESS_READ_WRITE_NV ||
                             access == WGL_ACCESS_WRITE_DISCARD_NV;
    if (!IsLiveDevice(hDevice) || dxObject == nullptr || name == 0 || type != GL_TEXTURE_2D || !validAccess ||
        wglGetCurrentContext() == nullptr || !ReachD3DSharedStorage(dxObject, storage) || !LayoutOf(storage, layout)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::unique_ptr<InteropObject> object(new InteropObject);
    object->device = static_cast<InteropDevice*>(hDevice);
    object->access = access;
    object->transfer.texture = name;
    object->transfer.layout = layout;
    object->transfer.width = storage.width;
    object->transfer.height = storage.height;
    if (!LinkStorage(*object, storage)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    object->resource = static_cast<IUnknown*>(dxObject);
    object->resource->AddRef();
    InteropObject* registered = object.release();
    registered->device->objects.insert(registered);
    liveObjects.insert(registered);
    return registered;
}

BOOL WINAPI wglDXUnregisterObjectNV(HANDLE hDevice, HANDLE hObject) {
    std::lock_guard<std::mutex> guard(registryMutex);
    InteropObject* object =
        IsLiveDevice(hDevice) ? LiveObjectOf(static_cast<InteropDevice*>(hDevice), hObject) : nullptr;
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    DestroyObject(object);
    return TRUE;
}

BOOL WINAPI wglDXLockObjectsNV(HANDLE hDevice, GLint count, HANDLE* hObjects) {
    std::lock_guard<std::mutex> guard(registryMutex);
    if (!CheckRequest(hDevice, count, hObjects, false)) return FALSE;
    D3DSharedStorage storage = {};
    for (GLint i = 0; i < count; ++i) {
        // The GL side is reached through the current context; without one, or with the GL
        // texture no longer the registered one, nothing can be shown.
        const InteropObject& object = *static_cast<InteropObject*>(hObjects[i]);
        if (wglGetCurrentContext() == nullptr || !ReachObjectStorage(object, storage) ||
            !TransferTextureIsIntact(object.transfer)) {
            SetLastError(ERROR_LOCK_FAILED);
            return FALSE;
        }
    }
    for (GLint i = 0; i < count; ++i) {
        InteropObject& object = *static_cast<InteropObject*>(hObjects[i]);
        if (!ShowStorage(object)) {
            // A lock that cannot show the pixels fails whole, as if it had not been asked.
            for (GLint j = 0; j < i; ++j) static_cast<InteropObject*>(hObjects[j])->locked = false;
            SetLastError(ERROR_LOCK_FAILED);
            return FALSE;
        }
        object.locked = true;
    }
    return TRUE;
}

BOOL WINAPI wglDXUnlockObjectsNV(HANDLE hDevice, GLint count, HANDLE* hObjects) {
    std::lock_guard<std::mutex> guard(registryMutex);
    if (!CheckRequest(hDevice, count, hObjects, true)) return FALSE;
    D3DSharedStorage storage = {};
    bool written = true;
    for (GLint i = 0; i < count; ++i) {
        InteropObject& object = *static_cast<InteropObject*>(hObjects[i]);
        if (object.memoryObject != 0) {
            // GL wrote or read the Direct3D memory itself: done once it has finished.
            wgl_dx_interop::FinishTextureMemoryAccess();
            if (object.access != WGL_ACCESS_READ_ONLY_NV && ReachObjectStorage(object, storage))
                BumpD3DSharedStorageVersion(storage);
        } else if (object.access != WGL_ACCESS_READ_ONLY_NV && wglGetCurrentContext() != nullptr &&
                   ReachObjectStorage(object, storage)) {
            StageResidentPixels(object, storage, false);
            if (!WriteBackStorage(object, storage)) written = false;
        }
        object.locked = false;
    }
    // Every object is unlocked either way; what GL drew into one that could not take it is not
    // reported as written.
    if (!written) {
        SetLastError(ERROR_LOCK_FAILED);
        return FALSE;
    }
    return TRUE;
}

}  // namespace wgl_dx_interop

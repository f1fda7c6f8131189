// WGL_NV_DX_interop over the software Direct3D device: a registered Direct3D texture gets GL
// storage of its size; locking uploads the Direct3D pixels into it when they changed since the
// last sync, unlocking writes what GL holds back into the Direct3D texture.
//
// Direct3D memory is BGRA for the usual sharing formats, while GL uploads and reads RGBA far
// faster than BGRA on software rasterisers; the channel swap is therefore done here, on the CPU.
#define GL_GLEXT_PROTOTYPES 1
#include "wgl/wgl_dx_interop.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "d3d/d3d_shared_storage.h"
#include "platform/d3d.h"
#include "wgl/wgl_dx_interop_memory_object.h"
#include "platform/gl.h"

namespace {

// How the pixels of one Direct3D format travel through GL.
struct PixelLayout {
    GLenum internalFormat;
    GLenum format;
    GLenum type;
    unsigned int bytesPerPixel;
    bool swapRedBlue;
};

struct InteropObject;

struct InteropDevice {
    void* dxDevice = nullptr;
    std::unordered_set<InteropObject*> objects;
};

struct InteropObject {
    InteropDevice* device = nullptr;
    IUnknown* resource = nullptr;  // one reference, so the storage outlives the registration
    GLuint texture = 0;
    GLenum access = WGL_ACCESS_READ_WRITE_NV;
    PixelLayout layout = {};
    unsigned int width = 0;
    unsigned int height = 0;
    bool locked = false;
    bool synced = false;
    uint64_t syncedVersion = 0;
    // Tightly packed images in GL's layout, made once at registration: what GL and the storage
    // last agreed on, and the read-back that is compared with it.
    std::vector<unsigned char> agreed;
    std::vector<unsigned char> readBack;
    // A GPU-resident texture: its memory imported as the GL texture's storage (nothing to copy),
    // or, where GL cannot import it, a CPU image of it that the copies above go through.
    GLuint memoryObject = 0;
    std::vector<unsigned char> residentImage;
};

// Handles are pointers to these; every call checks them against the live sets first.
std::mutex registryMutex;
std::unordered_set<InteropDevice*> liveDevices;
std::unordered_set<InteropObject*> liveObjects;

bool LayoutOf(const D3DSharedStorage& storage, PixelLayout& layout) {
    switch (storage.layout) {
    case D3D_STORAGE_BGRA8:
        layout = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, true};
        return true;
    case D3D_STORAGE_BGRA8_SRGB:
        layout = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, true};
        return true;
    case D3D_STORAGE_RGBA8:
        layout = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false};
        return true;
    case D3D_STORAGE_RGBA8_SRGB:
        layout = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false};
        return true;
    case D3D_STORAGE_RGB10A2:
        layout = {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, false};
        return true;
    case D3D_STORAGE_RGBA16F:
        layout = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false};
        return true;
    case D3D_STORAGE_RGBA32F:
        layout = {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, false};
        return true;
    default:
        return false;
    }
}

// Exchanges bytes 0 and 2 of every 4-byte pixel: BGRA <-> RGBA, the same operation both ways.
void SwapRedBlue(const unsigned char* source, unsigned char* destination, size_t pixels) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i alphaGreen = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i redBlue = _mm_set1_epi32(0x00FF00FF);
    for (; i + 4 <= pixels; i += 4) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 4));
        const __m128i kept = _mm_and_si128(value, alphaGreen);
        const __m128i swapped = _mm_and_si128(value, redBlue);
        const __m128i moved = _mm_or_si128(_mm_slli_epi32(swapped, 16), _mm_srli_epi32(swapped, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i * 4), _mm_or_si128(kept, moved));
    }
#endif
    for (; i < pixels; ++i) {
        const unsigned char* in = source + i * 4;
        unsigned char* out = destination + i * 4;
        const unsigned char red = in[2], blue = in[0];
        out[0] = red;
        out[1] = in[1];
        out[2] = blue;
        out[3] = in[3];
    }
}

// GL state that an upload or a read-back changes, put back afterwards: the caller's bindings and
// pixel-store settings are none of this layer's business.
class SavedTransferState {
public:
    SavedTransferState() {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
        for (size_t i = 0; i < kStoreCount; ++i) glGetIntegerv(kStores[i], &stores_[i]);
        if (unpackBuffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        if (packBuffer_ != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        for (size_t i = 0; i < kStoreCount; ++i) glPixelStorei(kStores[i], kDefaults[i]);
    }
    ~SavedTransferState() {
        for (size_t i = 0; i < kStoreCount; ++i) glPixelStorei(kStores[i], stores_[i]);
        if (unpackBuffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
        if (packBuffer_ != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
    }
    SavedTransferState(const SavedTransferState&) = delete;
    SavedTransferState& operator=(const SavedTransferState&) = delete;

private:
    // Every setting that can shift, pad or byte-swap a 2D copy; swapped bytes garble the packed
    // and floating-point formats.
    static constexpr size_t kStoreCount = 16;
    static constexpr GLenum kStores[kStoreCount] = {
        GL_UNPACK_ALIGNMENT,    GL_UNPACK_ROW_LENGTH,  GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
        GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,
        GL_PACK_ALIGNMENT,      GL_PACK_ROW_LENGTH,    GL_PACK_SKIP_ROWS,   GL_PACK_SKIP_PIXELS,
        GL_PACK_IMAGE_HEIGHT,   GL_PACK_SKIP_IMAGES,   GL_PACK_SWAP_BYTES,  GL_PACK_LSB_FIRST};
    static constexpr GLint kDefaults[kStoreCount] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    GLint texture_ = 0;
    GLint unpackBuffer_ = 0;
    GLint packBuffer_ = 0;
    GLint stores_[kStoreCount] = {};
};

constexpr GLenum SavedTransferState::kStores[];
constexpr GLint SavedTransferState::kDefaults[];

// Binds `name` as the 2D texture; false when it is a texture of another target.
bool BindTexture(GLuint name) {
    glBindTexture(GL_TEXTURE_2D, name);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    return bound == static_cast<GLint>(name);
}

// Binds the registered GL texture, as long as it still is the one registered: a texture the
// caller deleted or re-specified to another size must not be copied, since a read-back of a
// larger image would run past the buffers made at registration.
bool BindRegisteredTexture(const InteropObject& object) {
    // A deleted name is no texture any more; binding it would bring it back.
    if (!glIsTexture(object.texture) || !BindTexture(object.texture)) return false;
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    return width == static_cast<GLint>(object.width) && height == static_cast<GLint>(object.height);
}

bool RegisteredTextureIsIntact(const InteropObject& object) {
    SavedTransferState saved;
    return BindRegisteredTexture(object);
}

size_t RowBytes(const InteropObject& object) { return static_cast<size_t>(object.width) * object.layout.bytesPerPixel; }

// Converts rows between the storage's layout and GL's (the same swap both ways).
void ConvertRows(const InteropObject& object, const unsigned char* source, size_t sourcePitch,
                 unsigned char* destination, size_t destinationPitch) {
    const size_t rowBytes = RowBytes(object);
    for (unsigned int row = 0; row < object.height; ++row) {
        const unsigned char* in = source + row * sourcePitch;
        unsigned char* out = destination + row * destinationPitch;
        if (object.layout.swapRedBlue)
            SwapRedBlue(in, out, object.width);
        else
            std::memcpy(out, in, rowBytes);
    }
}

// Direct3D pixels into the GL texture; skipped when GL holds them already.
void UploadStorage(InteropObject& object, const D3DSharedStorage& storage) {
    const uint64_t version = storage.version->load(std::memory_order_acquire);
    if (object.synced && object.syncedVersion == version) return;
    SavedTransferState saved;
    if (!BindRegisteredTexture(object)) return;
    ConvertRows(object, storage.pixels, storage.rowPitch, object.agreed.data(), RowBytes(object));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(object.width), static_cast<GLsizei>(object.height),
                    object.layout.format, object.layout.type, object.agreed.data());
    object.synced = true;
    object.syncedVersion = version;
}

// What GL holds back into the Direct3D texture. A texture that GL left as it was (a reader's) is
// not written, and its version does not move, so it costs no later upload anywhere.
void WriteBackStorage(InteropObject& object, const D3DSharedStorage& storage) {
    {
        SavedTransferState saved;
        if (!BindRegisteredTexture(object)) return;
        glGetTexImage(GL_TEXTURE_2D, 0, object.layout.format, object.layout.type, object.readBack.data());
    }
    if (object.synced && object.readBack == object.agreed) return;
    ConvertRows(object, object.readBack.data(), RowBytes(object), storage.pixels, storage.rowPitch);
    object.agreed.swap(object.readBack);
    object.synced = true;
    object.syncedVersion = storage.version->fetch_add(1, std::memory_order_acq_rel) + 1;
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
    return ReachD3DSharedStorage(object.resource, storage) && storage.width == object.width &&
           storage.height == object.height;
}

void DestroyObject(InteropObject* object) {
    wgl_dx_interop::RetireTextureMemory(object->memoryObject, object->texture);
    liveObjects.erase(object);
    object->device->objects.erase(object);
    if (object->resource != nullptr) object->resource->Release();
    delete object;
}

// The two images of a registration, two of its texture's size: running out of memory for a
// large texture is a failed registration, never an exception out of a GL call.
bool SizeImages(InteropObject& object, size_t imageBytes) {
    try {
        object.agreed.resize(imageBytes);
        object.readBack.resize(imageBytes);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// GL storage of the Direct3D texture's size; checked by its size rather than through the error
// queue, which holds the caller's errors too.
bool AllocateTexture(InteropObject& object) {
    SavedTransferState saved;
    if (!BindTexture(object.texture)) return false;
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(object.layout.internalFormat),
                 static_cast<GLsizei>(object.width), static_cast<GLsizei>(object.height), 0, object.layout.format,
                 object.layout.type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    return width == static_cast<GLint>(object.width) && height == static_cast<GLint>(object.height);
}

// A GPU-resident texture is imported where GL can; everything else gets GL storage of its own
// and is copied at lock and unlock.
bool LinkStorage(InteropObject& object, const D3DSharedStorage& storage) {
    std::string why;
    if (storage.resident) {
        object.memoryObject = wgl_dx_interop::ImportTextureMemory(storage, object.texture,
                                                                  object.layout.internalFormat, why);
        if (object.memoryObject != 0) {
            wgl_dx_interop::ReportInteropPath("Stand-in: WGL_NV_DX_interop links GL textures to the Direct3D memory");
            return true;
        }
        wgl_dx_interop::ReportInteropPath("Stand-in: WGL_NV_DX_interop copies through the CPU (" + why + ")");
    }
    const size_t imageBytes = static_cast<size_t>(storage.width) * storage.height * object.layout.bytesPerPixel;
    if (!SizeImages(object, imageBytes)) return false;
    if (storage.resident) {
        try {
            object.residentImage.resize(static_cast<size_t>(storage.rowPitch) * storage.height);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return AllocateTexture(object);
}

// The pixels of a GPU-resident texture that GL cannot import, brought into the CPU image when
// they changed since the last sync, so the copies read them as they read CPU-backed ones.
void StageResidentPixels(InteropObject& object, D3DSharedStorage& storage, bool refresh) {
    if (!storage.resident) return;
    storage.pixels = object.residentImage.data();
    const uint64_t version = storage.version->load(std::memory_order_acquire);
    if (refresh && !(object.synced && object.syncedVersion == version))
        ReadD3DSharedStorageRows(object.resource, storage.pixels, storage.rowPitch);
}

// After a write-back into the CPU image: the GPU-resident texture takes what changed.
void CommitResidentPixels(InteropObject& object, const D3DSharedStorage& storage, uint64_t versionBefore) {
    if (storage.resident && object.syncedVersion != versionBefore)
        WriteD3DSharedStorageRows(object.resource, storage.pixels, storage.rowPitch);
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
        wglGetCurrentContext() == nullptr || !ReachD3DSharedStorage(dxObject, storage) ||
        !LayoutOf(storage, layout)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::unique_ptr<InteropObject> object(new InteropObject);
    object->device = static_cast<InteropDevice*>(hDevice);
    object->texture = name;
    object->access = access;
    object->layout = layout;
    object->width = storage.width;
    object->height = storage.height;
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
            !RegisteredTextureIsIntact(object)) {
            SetLastError(ERROR_LOCK_FAILED);
            return FALSE;
        }
    }
    for (GLint i = 0; i < count; ++i) {
        InteropObject& object = *static_cast<InteropObject*>(hObjects[i]);
        if (object.memoryObject == 0 && object.access != WGL_ACCESS_WRITE_DISCARD_NV &&
            ReachObjectStorage(object, storage)) {
            StageResidentPixels(object, storage, true);
            UploadStorage(object, storage);
        }
        object.locked = true;
    }
    return TRUE;
}

BOOL WINAPI wglDXUnlockObjectsNV(HANDLE hDevice, GLint count, HANDLE* hObjects) {
    std::lock_guard<std::mutex> guard(registryMutex);
    if (!CheckRequest(hDevice, count, hObjects, true)) return FALSE;
    D3DSharedStorage storage = {};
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
            const uint64_t versionBefore = object.syncedVersion;
            WriteBackStorage(object, storage);
            CommitResidentPixels(object, storage, versionBefore);
        }
        object.locked = false;
    }
    return TRUE;
}

}  // namespace wgl_dx_interop

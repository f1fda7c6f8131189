/*
 * Turns an object pointer into its texture storage by cross-cast, then either describes that
 * storage in a plain struct or moves the rows of the whole texture. The struct only borrows: its
 * pixel pointer, version counter and descriptor all still belong to the storage.
 */
#include "d3d/d3d_shared_storage.h"

#include <cstring>

#include "d3d/d3d_gpu_residence.h"
#include "d3d/d3d_storage_source.h"

bool ReachD3DSharedStorage(void* object, D3DSharedStorage& storage) {
    // Every interface pointer starts with its IUnknown part.
    d3d::StorageSource* source = d3d::StorageSourceOf(static_cast<IUnknown*>(object));
    if (source == nullptr) return false;
    d3d::TextureStorage& texture = source->Storage();
    storage.pixels = texture.Pixels();
    storage.width = texture.Width();
    storage.height = texture.Height();
    storage.rowPitch = texture.RowPitch();
    storage.format = source->FormatCode();
    storage.bytesPerPixel = texture.Format().bytesPerPixel;
    storage.layout = texture.Format().layout;
    storage.shared = texture.Shared();
    storage.version = &texture.Version();
    const d3d::GpuResidence* residence = texture.Residence();
    storage.resident = residence != nullptr;
    // For a CPU texture the descriptor is -1 and the sizes are 0, so `resident` has to be checked
    // before these are used.
    storage.memoryFd = residence != nullptr ? residence->MemoryFd() : -1;
    storage.memoryBytes = residence != nullptr ? residence->Memory().bytes : 0;
    storage.dedicatedMemory = residence != nullptr && residence->Memory().dedicated != 0;
    // Cleared first, so a CPU texture reports zeros instead of whatever the caller's struct held.
    std::memset(storage.deviceUuid, 0, sizeof(storage.deviceUuid));
    std::memset(storage.driverUuid, 0, sizeof(storage.driverUuid));
    if (residence != nullptr) {
        std::memcpy(storage.deviceUuid, residence->Uuids().device, sizeof(storage.deviceUuid));
        std::memcpy(storage.driverUuid, residence->Uuids().driver, sizeof(storage.driverUuid));
    }
    return true;
}

bool ReadD3DSharedStorageRows(void* object, unsigned char* destination, size_t pitch) {
    d3d::StorageSource* source = d3d::StorageSourceOf(static_cast<IUnknown*>(object));
    return source != nullptr && source->Storage().ReadRows(destination, pitch);
}

// Calls the residence directly, since TextureStorage::WriteRows would move the version itself and
// the caller's own bump would then count one write twice. A CPU texture has no residence, so it
// gets false.
bool WriteD3DSharedStorageRows(void* object, const unsigned char* source, size_t pitch) {
    d3d::StorageSource* texture = d3d::StorageSourceOf(static_cast<IUnknown*>(object));
    d3d::GpuResidence* residence = texture != nullptr ? texture->Storage().Residence() : nullptr;
    return residence != nullptr && residence->WriteRows(source, pitch);
}

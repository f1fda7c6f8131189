#include "d3d/d3d_shared_storage.h"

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
    return true;
}

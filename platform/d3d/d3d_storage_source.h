// What every texture and surface object of the stand-in has: its storage and the format code it
// reports. Reached from any interface pointer of the object by a cross-cast.
#pragma once

#include <memory>

#include "d3d/d3d_texture_storage.h"

namespace d3d {

class StorageSource {
public:
    virtual ~StorageSource() = default;
    virtual TextureStorage& Storage() const = 0;
    // In the numbering of the API of the object.
    virtual UINT FormatCode() const = 0;
};

// The storage behind a COM pointer of the stand-in, or null for anything else.
template <class Interface>
StorageSource* StorageSourceOf(Interface* object) {
    return object == nullptr ? nullptr : dynamic_cast<StorageSource*>(object);
}

}  // namespace d3d

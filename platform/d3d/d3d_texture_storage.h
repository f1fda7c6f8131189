// The pixels behind every texture and surface of the software device. A shared texture lives in
// a texture section of the kernel namespace (a kind no Win32 name reaches), so other processes open it by its share handle
// and it dies with its last holder; a texture of one process lives on the heap. Both start with
// the same small header, so every copy and every lock treats them alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "d3d/d3d_formats.h"
#include "platform/d3d.h"

namespace d3d {

struct StorageHeader;
class GpuResidence;
class VulkanHostBuffer;

class TextureStorage {
public:
    static HRESULT CreateLocal(UINT width, UINT height, const FormatInfo& format,
                               std::shared_ptr<TextureStorage>& storage);
    static HRESULT CreateShared(UINT width, UINT height, const FormatInfo& format,
                                std::shared_ptr<TextureStorage>& storage);
    // The shared texture that `handle` names (its low 32 bits): E_INVALIDARG when none does.
    static HRESULT OpenShared(HANDLE handle, std::shared_ptr<TextureStorage>& storage);

    ~TextureStorage();
    TextureStorage(const TextureStorage&) = delete;
    TextureStorage& operator=(const TextureStorage&) = delete;

    UINT Width() const { return width_; }
    UINT Height() const { return height_; }
    UINT RowPitch() const { return rowPitch_; }
    const FormatInfo& Format() const { return format_; }
    // Null for a GPU-resident texture, whose pixels only ReadRows and WriteRows reach.
    unsigned char* Pixels() const { return pixels_; }
    bool Resident() const { return residence_ != nullptr; }
    GpuResidence* Residence() const { return residence_.get(); }
    // The whole texture in the bytes of its format, rows `pitch` bytes apart, wherever it lives.
    bool ReadRows(unsigned char* destination, size_t pitch) const;
    bool WriteRows(const unsigned char* source, size_t pitch);
    std::atomic<uint64_t>& Version() const;
    bool Shared() const { return mapping_ != nullptr; }
    // The share handle as a 64-bit process sees it: the 32-bit value, sign-extended.
    HANDLE ShareHandle() const;

    void MarkWritten() { Version().fetch_add(1, std::memory_order_acq_rel); }
    // Same size and layout, so one can take the other's pixels.
    bool Matches(const TextureStorage& other) const;
    // Copies columns x rows pixels of `source` from (sourceX, sourceY) to (x, y) here; the caller
    // has checked both rectangles.
    void CopyRect(const TextureStorage& source, UINT sourceX, UINT sourceY, UINT x, UINT y, UINT columns, UINT rows);

private:
    TextureStorage() = default;
    // `residence`: what the creator of a GPU-resident texture made; openers make their own.
    HRESULT Adopt(unsigned char* block, uint64_t blockBytes, std::unique_ptr<GpuResidence> residence = nullptr);
    void CopyResidentRect(const TextureStorage& source, UINT sourceX, UINT sourceY, UINT x, UINT y, UINT columns,
                          UINT rows);

    StorageHeader* header_ = nullptr;
    unsigned char* pixels_ = nullptr;
    void* heapBlock_ = nullptr;  // local textures own these pages, the pixels from a page boundary
    size_t heapBytes_ = 0;
    // A local texture's pixels as Vulkan sees them, for whole copies with a GPU-resident texture.
    std::unique_ptr<VulkanHostBuffer> hostBuffer_;
    HANDLE mapping_ = nullptr;  // shared textures own the mapping and its view
    void* view_ = nullptr;
    uint32_t shareValue_ = 0;
    UINT width_ = 0;
    UINT height_ = 0;
    UINT rowPitch_ = 0;
    FormatInfo format_ = {};
    std::unique_ptr<GpuResidence> residence_;  // GPU-resident shared textures; released before the view
};

}  // namespace d3d

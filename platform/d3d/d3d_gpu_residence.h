// The GPU-resident side of a shared texture: its pixels live in a Vulkan image whose memory every
// holding process keeps as a descriptor; the texture's named block holds only the header and the
// record below, which tells an opener what the memory is and which processes can hand it over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "d3d/d3d_formats.h"
#include "d3d/d3d_vulkan_host_buffer.h"
#include "d3d/d3d_vulkan_image.h"

namespace d3d {

constexpr int kResidenceHolderSlots = 64;

struct ResidenceRecord {
    uint32_t vkFormat;
    uint32_t width;
    uint32_t height;
    uint32_t dedicated;
    uint32_t memoryType;
    uint32_t reserved;
    uint64_t bytes;
    uint8_t deviceUuid[VK_UUID_SIZE];
    uint8_t driverUuid[VK_UUID_SIZE];
    // Process ids of the holders, any of which hands the memory to a new opener; 0 is free.
    std::atomic<int32_t> holders[kResidenceHolderSlots];
};

// The Vulkan image and the CPU byte order of a layout: BGRA layouts are kept as RGBA images, the
// order GL imports, and swapped on their way to and from the CPU.
bool ResidentFormatOf(D3DStorageLayout layout, VkFormat& format, bool& swapRedBlue);

class GpuResidence {
public:
    // A new GPU-resident texture in the current GL context's device, or null with `why` set (the
    // texture then lives in CPU memory). `record` is filled once the share value is known.
    static std::unique_ptr<GpuResidence> Create(UINT width, UINT height, const FormatInfo& format, std::string& why);
    // Writes the record of a created texture and offers its memory under `shareValue`.
    bool Publish(ResidenceRecord& record, uint32_t shareValue);
    // The texture another process made, from its record; null when the record is unsound or no
    // holder hands the memory over.
    static std::unique_ptr<GpuResidence> Open(ResidenceRecord& record, uint32_t shareValue, UINT width, UINT height,
                                              const FormatInfo& format);

    ~GpuResidence();
    GpuResidence(const GpuResidence&) = delete;
    GpuResidence& operator=(const GpuResidence&) = delete;

    int MemoryFd() const { return fd_; }  // stays this object's
    const ImageMemoryInfo& Memory() const { return memory_; }
    const DeviceUuids& Uuids() const { return uuids_; }
    const std::string& DeviceName() const { return deviceName_; }  // known to the creator only

    // The whole texture in the Direct3D format's bytes, rows `pitch` bytes apart. `host`, when
    // given, covers those rows (a CPU texture's pixels): where the image holds the same bytes,
    // Vulkan copies straight between it and them.
    bool ReadRows(unsigned char* destination, size_t pitch, VulkanHostBuffer* host = nullptr);
    bool WriteRows(const unsigned char* source, size_t pitch, VulkanHostBuffer* host = nullptr);

private:
    GpuResidence() = default;
    bool EnsureImage();
    // The buffer over `host` that the image can copy with directly, else VK_NULL_HANDLE;
    // `swapsInPlace`: the caller puts rows of the image's order in the Direct3D order afterwards.
    VkBuffer DirectBuffer(VulkanHostBuffer* host, size_t pitch, bool swapsInPlace) const;
    void Join(ResidenceRecord& record);

    ImageMemoryInfo memory_ = {};
    DeviceUuids uuids_ = {};
    std::string deviceName_;
    FormatInfo format_ = {};
    bool swapRedBlue_ = false;
    int fd_ = -1;
    uint32_t shareValue_ = 0;
    bool offered_ = false;
    ResidenceRecord* record_ = nullptr;  // in the block, which outlives this object
    int holderSlot_ = -1;
    std::mutex imageMutex_;                     // two threads may copy the same texture
    std::unique_ptr<VulkanSharedImage> image_;  // made on the first CPU copy
};

}  // namespace d3d

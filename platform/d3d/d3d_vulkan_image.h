// One GPU-resident shared texture as Vulkan sees it: a 2D image bound to memory that is also a
// file descriptor, which other processes and GL import.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "d3d/d3d_vulkan_device.h"

namespace d3d {

// What an importer must know of the memory besides its descriptor; the same in every process.
struct ImageMemoryInfo {
    uint32_t vkFormat;
    uint32_t width;
    uint32_t height;
    uint32_t dedicated;   // the memory belongs to this one image (the driver demands it)
    uint32_t memoryType;  // the exporter's memory type, which every importer must use
    uint64_t bytes;       // the size of the memory allocation
};

class VulkanSharedImage {
public:
    // A new image whose memory can be exported, cleared to zeros. Null with `why` set when the
    // device cannot make or export it.
    static std::unique_ptr<VulkanSharedImage> Create(std::shared_ptr<VulkanDevice> device, VkFormat format,
                                                     uint32_t width, uint32_t height, std::string& why);
    // The image on memory another process made; `fd` stays the caller's.
    static std::unique_ptr<VulkanSharedImage> Import(std::shared_ptr<VulkanDevice> device, const ImageMemoryInfo& info,
                                                     int fd);

    ~VulkanSharedImage();
    VulkanSharedImage(const VulkanSharedImage&) = delete;
    VulkanSharedImage& operator=(const VulkanSharedImage&) = delete;

    const ImageMemoryInfo& Info() const { return info_; }
    // A new descriptor of the memory, or -1.
    int ExportFd() const;
    // The whole image as tightly packed rows of `bytes` bytes (see VulkanDevice).
    bool Read(size_t bytes, const std::function<void(const unsigned char*)>& read) const;
    // `fill` writes the rows it is given (first, count), in bands.
    bool Write(size_t bytes, const std::function<void(unsigned char*, uint32_t, uint32_t)>& fill);
    // The whole image straight to or from a buffer of its device over host memory, rows `rowBytes`
    // apart, texels of `texelBytes`; `drain` as VulkanDevice::CopyImageToBuffer says.
    bool ReadInto(VkBuffer buffer, size_t rowBytes, size_t texelBytes, const RowBandWork& drain) const;
    bool WriteFrom(VkBuffer buffer, size_t rowBytes, size_t texelBytes);
    const std::shared_ptr<VulkanDevice>& Device() const { return device_; }

private:
    explicit VulkanSharedImage(std::shared_ptr<VulkanDevice> device) : device_(std::move(device)) {}
    bool MakeImage(VkFormat format, uint32_t width, uint32_t height);
    bool BindMemory(const void* allocationChain, VkMemoryRequirements& requirements);

    std::shared_ptr<VulkanDevice> device_;
    VkImage image_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    ImageMemoryInfo info_ = {};
};

}  // namespace d3d

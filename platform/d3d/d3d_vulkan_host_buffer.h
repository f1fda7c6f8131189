// The pixels of a CPU texture as a Vulkan transfer buffer: the device copies straight between
// them and an image, with no pass of the CPU through a staging buffer of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "d3d/d3d_vulkan_device.h"

namespace d3d {

class VulkanHostBuffer {
public:
    // `pixels` and `bytes`: memory the caller owns and keeps until this object is gone, whole
    // pages from a page boundary.
    VulkanHostBuffer(unsigned char* pixels, size_t bytes) : pixels_(pixels), bytes_(bytes) {}
    ~VulkanHostBuffer();
    VulkanHostBuffer(const VulkanHostBuffer&) = delete;
    VulkanHostBuffer& operator=(const VulkanHostBuffer&) = delete;

    // The buffer over the pixels for `device`, made on its first use; VK_NULL_HANDLE when that
    // device imports no host memory, or none aligned as these pixels are, or the buffer is
    // another device's.
    VkBuffer For(const std::shared_ptr<VulkanDevice>& device);

private:
    bool Import(const std::shared_ptr<VulkanDevice>& device);
    void Release();

    std::mutex mutex_;
    unsigned char* const pixels_;
    const size_t bytes_;
    std::shared_ptr<VulkanDevice> device_;  // the one the buffer was made for (or refused by)
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
};

}  // namespace d3d

/*
 * Imports a block of host memory into a Vulkan device as a transfer buffer, so the device can copy
 * to and from those pixels directly. The first request picks the device and makes the one import
 * attempt; its outcome is kept, and later requests only read it. A null handle means this memory
 * has no buffer on that device. Nothing here frees the pixels, which must outlive the imported
 * memory.
 */
#include "d3d/d3d_vulkan_host_buffer.h"

#include <cstdint>

namespace d3d {
namespace {

constexpr VkExternalMemoryHandleTypeFlagBits kHostHandleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;

}  // namespace

VulkanHostBuffer::~VulkanHostBuffer() { Release(); }

VkBuffer VulkanHostBuffer::For(const std::shared_ptr<VulkanDevice>& device) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (device_ == nullptr && !Import(device)) return VK_NULL_HANDLE;
    return device_ == device ? buffer_ : VK_NULL_HANDLE;
}

// One try per buffer: a device that refuses these pixels refuses them again.
bool VulkanHostBuffer::Import(const std::shared_ptr<VulkanDevice>& device) {
    // Set before any check can fail: a non-null device marks the attempt as made, and Release
    // needs it to undo a partial import.
    device_ = device;
    const size_t alignment = device->HostImportAlignment();
    // Both address and size must be multiples of the alignment. With 4096, 8294400 bytes pass
    // (2025 units), while 40000 leave 3136 over and fail. Zero must be tested first, since it
    // would divide by zero below and means the import call is null.
    if (alignment == 0 || reinterpret_cast<uintptr_t>(pixels_) % alignment != 0 || bytes_ % alignment != 0)
        return false;
    const VulkanCalls& c = device->Calls();
    VkMemoryHostPointerPropertiesEXT pointerProperties = {};
    pointerProperties.sType = VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT;
    if (c.GetMemoryHostPointerPropertiesEXT(device->Handle(), kHostHandleType, pixels_, &pointerProperties) !=
        VK_SUCCESS)
        return false;
    VkExternalMemoryBufferCreateInfo external = {};
    external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO;
    external.handleTypes = kHostHandleType;
    VkBufferCreateInfo bufferInfo = {};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.pNext = &external;
    bufferInfo.size = bytes_;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (c.CreateBuffer(device->Handle(), &bufferInfo, nullptr, &buffer_) != VK_SUCCESS) {
        buffer_ = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements = {};
    c.GetBufferMemoryRequirements(device->Handle(), buffer_, &requirements);
    // The type must suit both the buffer and this host pointer, hence the intersection of the
    // masks.
    const int type = device->MemoryType(requirements.memoryTypeBits & pointerProperties.memoryTypeBits,
                                        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkImportMemoryHostPointerInfoEXT imported = {};
    imported.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT;
    imported.handleType = kHostHandleType;
    imported.pHostPointer = pixels_;
    VkMemoryAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.pNext = &imported;
    allocateInfo.allocationSize = bytes_;
    allocateInfo.memoryTypeIndex = static_cast<uint32_t>(type);
    // A type of -1 stops here, before the cast index is used.
    if (type < 0 || requirements.size > bytes_ ||
        c.AllocateMemory(device->Handle(), &allocateInfo, nullptr, &memory_) != VK_SUCCESS) {
        memory_ = VK_NULL_HANDLE;
        Release();
        return false;
    }
    if (c.BindBufferMemory(device->Handle(), buffer_, memory_, 0) != VK_SUCCESS) {
        Release();
        return false;
    }
    return true;
}

// Leaves the device set, so a failed import is not retried.
void VulkanHostBuffer::Release() {
    if (device_ == nullptr) return;
    const VulkanCalls& c = device_->Calls();
    if (buffer_ != VK_NULL_HANDLE) c.DestroyBuffer(device_->Handle(), buffer_, nullptr);
    if (memory_ != VK_NULL_HANDLE) c.FreeMemory(device_->Handle(), memory_, nullptr);
    buffer_ = VK_NULL_HANDLE;
    memory_ = VK_NULL_HANDLE;
}

}  // namespace d3d

/*
 * Makes 2D images whose memory travels between processes as a file descriptor. Create asks whether
 * the format can be shared, makes the image, allocates exportable memory for it and clears it;
 * ExportFd and Info then give what another process needs for Import, which builds the same image
 * and binds it to the same memory. Both paths share MakeImage and BindMemory, differing in the
 * structure they chain to the allocation. A failure at any step drops the half-built object, and
 * its destructor frees whatever handles it holds. Pixel transfers are passed on to the device.
 */
#include "d3d/d3d_vulkan_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace d3d {
namespace {

// The query, the image, the allocation, the export and the import must all name the same handle
// type, so they all read it from here.
constexpr VkExternalMemoryHandleTypeFlagBits kHandleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
// Everything GL may do with the texture it imports, and the copies of the CPU paths.
constexpr VkImageUsageFlags kUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

// Whether images of `format` can be exported and imported, and whether their memory must be
// dedicated to one image.
bool ExportableFormat(const VulkanCalls& c, VkPhysicalDevice physical, VkFormat format, bool& dedicated) {
    // The query repeats the type, tiling and usage that MakeImage sets. If one changes without the
    // other, the answer no longer describes the image that is made.
    VkPhysicalDeviceExternalImageFormatInfo external = {};
    external.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO;
    external.handleType = kHandleType;
    VkPhysicalDeviceImageFormatInfo2 query = {};
    query.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
    query.pNext = &external;
    query.format = format;
    query.type = VK_IMAGE_TYPE_2D;
    query.tiling = VK_IMAGE_TILING_OPTIMAL;
    query.usage = kUsage;
    VkExternalImageFormatProperties externalProperties = {};
    externalProperties.sType = VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES;
    VkImageFormatProperties2 properties = {};
    properties.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
    properties.pNext = &externalProperties;
    // Failure here means that the combination is not supported at all; `dedicated` is then left as
    // the caller set it.
    if (c.GetPhysicalDeviceImageFormatProperties2(physical, &query, &properties) != VK_SUCCESS) return false;
    const VkExternalMemoryFeatureFlags features = externalProperties.externalMemoryProperties.externalMemoryFeatures;
    const VkExternalMemoryFeatureFlags needed =
        VK_EXTERNAL_MEMORY_FEATURE_EXPORTABLE_BIT | VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT;
    dedicated = (features & VK_EXTERNAL_MEMORY_FEATURE_DEDICATED_ONLY_BIT) != 0;
    // Both bits are required: a format that can be exported but not imported would be of no use to
    // the receiving side.
    return (features & needed) == needed;
}

}  // namespace

// Creates the image without memory, so BindMemory must follow before any use. Exporter and
// importer both come through here, which keeps their creation parameters equal, as sharing opaque
// memory requires. The three fields of info_ that it fills describe the image; those about the
// memory are left to the caller.
bool VulkanSharedImage::MakeImage(VkFormat format, uint32_t width, uint32_t height) {
    VkExternalMemoryImageCreateInfo external = {};
    external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
    external.handleTypes = kHandleType;
    VkImageCreateInfo imageInfo = {};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.pNext = &external;
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = format;
    imageInfo.extent = {width, height, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = kUsage;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (device_->Calls().CreateImage(device_->Handle(), &imageInfo, nullptr, &image_) != VK_SUCCESS) {
        // Vulkan leaves the output undefined on failure, and the destructor destroys whatever is
        // not null.
        image_ = VK_NULL_HANDLE;
        return false;
    }
    info_.vkFormat = static_cast<uint32_t>(format);
    info_.width = width;
    info_.height = height;
    return true;
}

// Allocates (or imports, as `allocationChain` says) the memory of the image and binds it.
bool VulkanSharedImage::BindMemory(const void* allocationChain, VkMemoryRequirements& requirements) {
    // Reads info_.dedicated, info_.memoryType and info_.bytes, so the caller must fill them first.
    // After a failure, memory_ tells how far it got: null when nothing was allocated, set when the
    // binding failed.
    const VulkanCalls& c = device_->Calls();
    VkMemoryDedicatedAllocateInfo dedicated = {};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
    dedicated.pNext = allocationChain;
    dedicated.image = image_;
    VkMemoryAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The dedicated structure goes in front of the caller's chain, whose export or import
    // structure is thus still reached through its pNext.
    allocateInfo.pNext = info_.dedicated != 0 ? static_cast<const void*>(&dedicated) : allocationChain;
    allocateInfo.allocationSize = info_.bytes;
    allocateInfo.memoryTypeIndex = info_.memoryType;
    // On import these numbers come from another process, so they are held against what this device
    // asks for. Type 3 with a mask of 0101 fails, since 1 << 3 is 1000 and shares no bit with it;
    // so does an allocation smaller than the image needs.
    if (info_.bytes < requirements.size || (requirements.memoryTypeBits & (1u << info_.memoryType)) == 0) return false;
    if (c.AllocateMemory(device_->Handle(), &allocateInfo, nullptr, &memory_) != VK_SUCCESS) {
        memory_ = VK_NULL_HANDLE;
        return false;
    }
    return c.BindImageMemory(device_->Handle(), image_, memory_, 0) == VK_SUCCESS;
}

std::unique_ptr<VulkanSharedImage> VulkanSharedImage::Create(std::shared_ptr<VulkanDevice> device, VkFormat format,
                                                             uint32_t width, uint32_t height, std::string& why) {
    std::unique_ptr<VulkanSharedImage> made(new VulkanSharedImage(std::move(device)));
    // Taken from the object, because the `device` parameter has been moved from and is now empty.
    VulkanDevice& vulkan = *made->device_;
    bool dedicated = false;
    if (!ExportableFormat(vulkan.Calls(), vulkan.Physical(), format, dedicated)) {
        why = "the Vulkan device " + vulkan.Name() + " cannot export images of this format";
        return nullptr;
    }
    if (!made->MakeImage(format, width, height)) {
        why = "the Vulkan device " + vulkan.Name() + " could not make the image";
        return nullptr;
    }
    VkMemoryRequirements requirements = {};
    vulkan.Calls().GetImageMemoryRequirements(vulkan.Handle(), made->image_, &requirements);
    // No property is demanded, not even host visibility: the CPU reaches the pixels through the
    // device's copies, not by mapping this memory.
    const int type = vulkan.MemoryType(requirements.memoryTypeBits, 0);
    made->info_.dedicated = dedicated ? 1 : 0;
    made->info_.memoryType = static_cast<uint32_t>(type);
    made->info_.bytes = requirements.size;
    VkExportMemoryAllocateInfo exported = {};
    exported.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
    exported.handleTypes = kHandleType;
    // The type is tested before BindMemory, which would otherwise shift by a negative value turned
    // into a huge index.
    if (type < 0 || !made->BindMemory(&exported, requirements)) {
        why = "the Vulkan device " + vulkan.Name() + " has no exportable memory for the image";
        return nullptr;
    }
    // A new texture reads as zeros.
    if (!vulkan.ClearNewImage(made->image_)) {
        why = "the Vulkan device " + vulkan.Name() + " could not clear the image";
        return nullptr;
    }
    return made;
}

std::unique_ptr<VulkanSharedImage> VulkanSharedImage::Import(std::shared_ptr<VulkanDevice> device,
                                                             const ImageMemoryInfo& info, int fd) {
    std::unique_ptr<VulkanSharedImage> made(new VulkanSharedImage(std::move(device)));
    VulkanDevice& vulkan = *made->device_;
    if (!made->MakeImage(static_cast<VkFormat>(info.vkFormat), info.width, info.height)) return nullptr;
    // Replaces what MakeImage recorded with the exporter's full description, as BindMemory needs
    // its memory type and allocation size instead of ones chosen here.
    made->info_ = info;
    VkMemoryRequirements requirements = {};
    vulkan.Calls().GetImageMemoryRequirements(vulkan.Handle(), made->image_, &requirements);
    VkImportMemoryFdInfoKHR imported = {};
    imported.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR;
    imported.handleType = kHandleType;
    // The copy is what lets `fd` stay the caller's whether or not the import succeeds.
    imported.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);  // a successful import owns the descriptor it was given
    if (imported.fd < 0) return nullptr;
    if (!made->BindMemory(&imported, requirements)) {
        // Null memory means that the import never took the duplicate, so it is closed here. When
        // the allocation succeeded and the binding failed, the descriptor belongs to the memory,
        // and closing it again could hit an unrelated file that had got the same number.
        if (made->memory_ == VK_NULL_HANDLE) close(imported.fd);
        return nullptr;
    }
    return made;
}

VulkanSharedImage::~VulkanSharedImage() {
    // device_ is a member, so the device outlives this body and its calls can still be used. The
    // image goes before the memory it is bound to.
    const VulkanCalls& c = device_->Calls();
    if (image_ != VK_NULL_HANDLE) c.DestroyImage(device_->Handle(), image_, nullptr);
    if (memory_ != VK_NULL_HANDLE) c.FreeMemory(device_->Handle(), memory_, nullptr);
}

// Each success gives a descriptor that the caller must close; it refers to the memory on its own,
// independently of this object.
int VulkanSharedImage::ExportFd() const {
    VkMemoryGetFdInfoKHR request = {};
    request.sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR;
    request.memory = memory_;
    request.handleType = kHandleType;
    int fd = -1;
    if (device_->Calls().GetMemoryFdKHR(device_->Handle(), &request, &fd) != VK_SUCCESS) return -1;
    // Programs this process starts must not keep the memory alive.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// The transfers below take the size from info_, so on an imported image they cover the extent that
// the exporter stated.
bool VulkanSharedImage::Read(size_t bytes, const std::function<void(const unsigned char*)>& read) const {
    return device_->CopyImageToHost(image_, info_.width, info_.height, bytes, read);
}

bool VulkanSharedImage::Write(size_t bytes, const std::function<void(unsigned char*, uint32_t, uint32_t)>& fill) {
    return device_->CopyHostToImage(fill, bytes, image_, info_.width, info_.height);
}

bool VulkanSharedImage::ReadInto(VkBuffer buffer, size_t rowBytes, size_t texelBytes, const RowBandWork& drain) const {
    return device_->CopyImageToBuffer(image_, info_.width, info_.height, buffer, rowBytes, texelBytes, drain);
}

bool VulkanSharedImage::WriteFrom(VkBuffer buffer, size_t rowBytes, size_t texelBytes) {
    return device_->CopyBufferToImage(buffer, rowBytes, texelBytes, image_, info_.width, info_.height);
}

}  // namespace d3d

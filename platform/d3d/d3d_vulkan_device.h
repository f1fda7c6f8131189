// The Vulkan device that holds GPU-resident shared textures: the physical device a GL context
// runs on (matched by its device and driver UUIDs), with memory that can be handed to another
// process or API as a file descriptor. The loader is opened at run time, so a machine without
// Vulkan still runs, with CPU-backed textures.
#pragma once

#define VK_NO_PROTOTYPES 1
#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace d3d {

struct DeviceUuids {
    uint8_t device[VK_UUID_SIZE];
    uint8_t driver[VK_UUID_SIZE];
};

bool SameDevice(const DeviceUuids& a, const DeviceUuids& b);

// The Vulkan calls used here, fetched from the loader for one instance.
struct VulkanCalls {
    PFN_vkGetInstanceProcAddr GetInstanceProcAddr;
    PFN_vkCreateInstance CreateInstance;
    PFN_vkDestroyInstance DestroyInstance;
    PFN_vkEnumeratePhysicalDevices EnumeratePhysicalDevices;
    PFN_vkGetPhysicalDeviceProperties2 GetPhysicalDeviceProperties2;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties GetPhysicalDeviceQueueFamilyProperties;
    PFN_vkGetPhysicalDeviceMemoryProperties GetPhysicalDeviceMemoryProperties;
    PFN_vkGetPhysicalDeviceImageFormatProperties2 GetPhysicalDeviceImageFormatProperties2;
    PFN_vkEnumerateDeviceExtensionProperties EnumerateDeviceExtensionProperties;
    PFN_vkCreateDevice CreateDevice;
    PFN_vkDestroyDevice DestroyDevice;
    PFN_vkGetDeviceQueue GetDeviceQueue;
    PFN_vkCreateCommandPool CreateCommandPool;
    PFN_vkDestroyCommandPool DestroyCommandPool;
    PFN_vkAllocateCommandBuffers AllocateCommandBuffers;
    PFN_vkBeginCommandBuffer BeginCommandBuffer;
    PFN_vkEndCommandBuffer EndCommandBuffer;
    PFN_vkResetCommandBuffer ResetCommandBuffer;
    PFN_vkCmdPipelineBarrier CmdPipelineBarrier;
    PFN_vkCmdCopyImageToBuffer CmdCopyImageToBuffer;
    PFN_vkCmdCopyBufferToImage CmdCopyBufferToImage;
    PFN_vkCmdClearColorImage CmdClearColorImage;
    PFN_vkCreateFence CreateFence;
    PFN_vkDestroyFence DestroyFence;
    PFN_vkResetFences ResetFences;
    PFN_vkWaitForFences WaitForFences;
    PFN_vkQueueSubmit QueueSubmit;
    PFN_vkCreateImage CreateImage;
    PFN_vkDestroyImage DestroyImage;
    PFN_vkGetImageMemoryRequirements GetImageMemoryRequirements;
    PFN_vkBindImageMemory BindImageMemory;
    PFN_vkCreateBuffer CreateBuffer;
    PFN_vkDestroyBuffer DestroyBuffer;
    PFN_vkGetBufferMemoryRequirements GetBufferMemoryRequirements;
    PFN_vkBindBufferMemory BindBufferMemory;
    PFN_vkAllocateMemory AllocateMemory;
    PFN_vkFreeMemory FreeMemory;
    PFN_vkMapMemory MapMemory;
    PFN_vkUnmapMemory UnmapMemory;
    PFN_vkGetMemoryFdKHR GetMemoryFdKHR;
    PFN_vkGetMemoryHostPointerPropertiesEXT GetMemoryHostPointerPropertiesEXT;  // null without host import
};

// Work on rows [first, first + count) of a frame.
using RowBandWork = std::function<void(uint32_t first, uint32_t count)>;

class VulkanDevice {
public:
    // The process's device with these UUIDs, opened on first use and kept; null with `why` set
    // when no Vulkan driver offers it with exportable memory.
    static std::shared_ptr<VulkanDevice> ForUuids(const DeviceUuids& uuids, std::string& why);

    ~VulkanDevice();
    VulkanDevice(const VulkanDevice&) = delete;
    VulkanDevice& operator=(const VulkanDevice&) = delete;

    const VulkanCalls& Calls() const { return calls_; }
    VkDevice Handle() const { return device_; }
    VkPhysicalDevice Physical() const { return physical_; }
    const DeviceUuids& Uuids() const { return uuids_; }
    const std::string& Name() const { return name_; }

    // A memory type among `typeBits` with all of `flags`, preferring device-local memory; -1 if none.
    int MemoryType(uint32_t typeBits, VkMemoryPropertyFlags flags) const;

    // Copies between an image and host memory through the device's staging buffer, which holds
    // `bytes` bytes of tightly packed rows: `read` takes them after the image was copied there,
    // `fill` writes them before they go into the image. Each call waits until the copy is done,
    // so the pixels are where they belong when it returns.
    bool CopyImageToHost(VkImage image, uint32_t width, uint32_t height, size_t bytes,
                         const std::function<void(const unsigned char*)>& read);
    // `fill` writes one band of rows at a time (its first row and count), each band copied into
    // the image while the next is filled.
    bool CopyHostToImage(const std::function<void(unsigned char*, uint32_t, uint32_t)>& fill, size_t bytes,
                         VkImage image, uint32_t width, uint32_t height);
    // Clears a new image to zeros and moves it from its undefined layout into the general one.
    bool ClearNewImage(VkImage image);

    // The alignment of host memory that the device can take as a buffer of its own, 0 when it
    // cannot (no VK_EXT_external_memory_host).
    size_t HostImportAlignment() const { return hostAlignment_; }
    // The same copies straight between an image and a buffer over the caller's host memory, rows
    // `rowBytes` apart there, texels of `texelBytes`. `drain`, when given, is the CPU's work on each band of rows once
    // the band is out of the image: the copy goes in bands, so that the CPU works on one while
    // the device copies the next. Each waits until the copy (and the CPU's work) is done.
    bool CopyImageToBuffer(VkImage image, uint32_t width, uint32_t height, VkBuffer buffer, size_t rowBytes,
                           size_t texelBytes, const RowBandWork& drain = nullptr);
    bool CopyBufferToImage(VkBuffer buffer, size_t rowBytes, size_t texelBytes, VkImage image, uint32_t width,
                           uint32_t height);

private:
    VulkanDevice() = default;
    bool Open(const DeviceUuids& uuids, std::string& why);
    bool OpenInstance(std::string& why);
    bool FindPhysicalDevice(const DeviceUuids& uuids, std::string& why);
    bool OpenLogicalDevice(std::string& why);
    bool MakeCommandBuffers(std::string& why);
    bool EnsureStaging(size_t bytes);
    void ReleaseStaging();
    // Records `record` into the command buffer, submits it and waits for it.
    template <class Record>
    bool Submit(Record record);
    // The same into command buffer `slot`, without waiting: WaitFor(slot) does.
    template <class Record>
    bool SubmitOn(int slot, Record record);
    bool WaitFor(int slot);
    // Submits band `band` of `bands` of a copy of `image`, which the first band takes from the
    // foreign queue and the last gives back.
    template <class Copy>
    bool SubmitBand(int band, int bands, VkImage image, VkAccessFlags access, Copy copy);
    // The whole image to or from `buffer`, as CopyImageToBuffer says (`texelBytes` 0: rows tightly
    // packed); `fill` writes each band before it goes into the image. The copy mutex is held.
    bool CopyBandsToImage(VkBuffer buffer, size_t rowBytes, size_t texelBytes, VkImage image, uint32_t width,
                          uint32_t height, const RowBandWork& fill);
    bool CopyBandsFromImage(VkImage image, uint32_t width, uint32_t height, VkBuffer buffer, size_t rowBytes,
                            size_t texelBytes, const RowBandWork& drain);

    VulkanCalls calls_ = {};
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    uint32_t queueFamily_ = 0;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    // A frame the CPU works on goes in this many bands, each with its command buffer and fence.
    static constexpr int kBands = 8;
    VkCommandBuffer commands_[kBands] = {};
    VkFence fences_[kBands] = {};
    VkPhysicalDeviceMemoryProperties memory_ = {};
    DeviceUuids uuids_ = {};
    std::string name_;
    size_t hostAlignment_ = 0;

    // One host-visible buffer for every copy, grown to the largest frame; the mutex also keeps
    // the queue and the command buffer to one thread at a time.
    std::mutex copyMutex_;
    VkBuffer staging_ = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory_ = VK_NULL_HANDLE;
    void* stagingView_ = nullptr;
    size_t stagingBytes_ = 0;
};

}  // namespace d3d

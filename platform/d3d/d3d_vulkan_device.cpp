/*
 * Opens the Vulkan device whose device and driver UUIDs the caller names and moves pixels between
 * its images and CPU-visible buffers. ForUuids hands out one shared device per UUID pair, opened
 * in stages that each use the handles of the stage before. Copies then go either through a staging
 * buffer that the device owns or through a buffer that the caller passes in. Large copies are cut
 * into bands of rows, each with its own command buffer and fence, so that the CPU can fill or
 * drain one band while the GPU copies another. The staging buffer, command buffers and fences are
 * shared by all copies, so each public copy holds copyMutex_ from start to end.
 */
#include "d3d/d3d_vulkan_device.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace d3d {
namespace {

// Two seconds, counted per fence wait and not per copy: a copy split into three bands can block
// for up to six seconds before it reports failure.
constexpr uint64_t kCopyTimeoutNs = 2000000000ull;  // a copy that takes longer has failed
constexpr const char* kMemoryFdExtension = VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME;
// Optional, unlike the descriptor extension above: a device without that one is refused, while a
// device without this one still opens and merely imports no host memory.
constexpr const char* kHostMemoryExtension = VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME;

// The loader stays loaded for the life of the process, as drivers expect.
PFN_vkGetInstanceProcAddr LoaderEntryPoint(std::string& why) {
    // The static is set once, so a failed load is remembered too: later calls report the same
    // reason without searching for the library again.
    static void* const library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        why = "no Vulkan loader (libvulkan.so.1)";
        return nullptr;
    }
    return reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
}

// Looks up one entry point and reports whether it exists. With a null instance the loader resolves
// just the global calls, such as vkCreateInstance; everything else needs the instance.
template <class Function>
bool Fetch(PFN_vkGetInstanceProcAddr get, VkInstance instance, const char* name, Function& function) {
    function = reinterpret_cast<Function>(get(instance, name));
    return function != nullptr;
}

// Stops at the first entry point that is missing and leaves the later ones unfetched.
// vkDestroyInstance comes first so that the destructor can still destroy the instance when a later
// lookup fails. A call added here becomes a requirement for opening any device; an optional one is
// fetched apart, as OpenLogicalDevice does for host memory import.
bool FetchInstanceCalls(VkInstance instance, VulkanCalls& c) {
    PFN_vkGetInstanceProcAddr get = c.GetInstanceProcAddr;
    return Fetch(get, instance, "vkDestroyInstance", c.DestroyInstance) &&
           Fetch(get, instance, "vkEnumeratePhysicalDevices", c.EnumeratePhysicalDevices) &&
           Fetch(get, instance, "vkGetPhysicalDeviceProperties2", c.GetPhysicalDeviceProperties2) &&
           Fetch(get, instance, "vkGetPhysicalDeviceQueueFamilyProperties", c.GetPhysicalDeviceQueueFamilyProperties) &&
           Fetch(get, instance, "vkGetPhysicalDeviceMemoryProperties", c.GetPhysicalDeviceMemoryProperties) &&
           Fetch(get, instance, "vkGetPhysicalDeviceImageFormatProperties2",
                 c.GetPhysicalDeviceImageFormatProperties2) &&
           Fetch(get, instance, "vkEnumerateDeviceExtensionProperties", c.EnumerateDeviceExtensionProperties) &&
           Fetch(get, instance, "vkCreateDevice", c.CreateDevice) &&
           Fetch(get, instance, "vkDestroyDevice", c.DestroyDevice) &&
           Fetch(get, instance, "vkGetDeviceQueue", c.GetDeviceQueue) &&
           Fetch(get, instance, "vkCreateCommandPool", c.CreateCommandPool) &&
           Fetch(get, instance, "vkDestroyCommandPool", c.DestroyCommandPool) &&
           Fetch(get, instance, "vkAllocateCommandBuffers", c.AllocateCommandBuffers) &&
           Fetch(get, instance, "vkBeginCommandBuffer", c.BeginCommandBuffer) &&
           Fetch(get, instance, "vkEndCommandBuffer", c.EndCommandBuffer) &&
           Fetch(get, instance, "vkResetCommandBuffer", c.ResetCommandBuffer) &&
           Fetch(get, instance, "vkCmdPipelineBarrier", c.CmdPipelineBarrier) &&
           Fetch(get, instance, "vkCmdCopyImageToBuffer", c.CmdCopyImageToBuffer) &&
           Fetch(get, instance, "vkCmdCopyBufferToImage", c.CmdCopyBufferToImage) &&
           Fetch(get, instance, "vkCmdClearColorImage", c.CmdClearColorImage) &&
           Fetch(get, instance, "vkCreateFence", c.CreateFence) &&
           Fetch(get, instance, "vkDestroyFence", c.DestroyFence) &&
           Fetch(get, instance, "vkResetFences", c.ResetFences) &&
           Fetch(get, instance, "vkWaitForFences", c.WaitForFences) &&
           Fetch(get, instance, "vkQueueSubmit", c.QueueSubmit) &&
           Fetch(get, instance, "vkCreateImage", c.CreateImage) &&
           Fetch(get, instance, "vkDestroyImage", c.DestroyImage) &&
           Fetch(get, instance, "vkGetImageMemoryRequirements", c.GetImageMemoryRequirements) &&
           Fetch(get, instance, "vkBindImageMemory", c.BindImageMemory) &&
           Fetch(get, instance, "vkCreateBuffer", c.CreateBuffer) &&
           Fetch(get, instance, "vkDestroyBuffer", c.DestroyBuffer) &&
           Fetch(get, instance, "vkGetBufferMemoryRequirements", c.GetBufferMemoryRequirements) &&
           Fetch(get, instance, "vkBindBufferMemory", c.BindBufferMemory) &&
           Fetch(get, instance, "vkAllocateMemory", c.AllocateMemory) &&
           Fetch(get, instance, "vkFreeMemory", c.FreeMemory) && Fetch(get, instance, "vkMapMemory", c.MapMemory) &&
           Fetch(get, instance, "vkUnmapMemory", c.UnmapMemory) &&
           Fetch(get, instance, "vkGetMemoryFdKHR", c.GetMemoryFdKHR);
}

// Asks for the count, then for the list. A list that grew between the two calls gives
// VK_INCOMPLETE, which counts as failure here, so the extension is reported as not offered.
bool OffersExtension(const VulkanCalls& c, VkPhysicalDevice physical, const char* name) {
    uint32_t count = 0;
    if (c.EnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkExtensionProperties> extensions(count);
    if (c.EnumerateDeviceExtensionProperties(physical, nullptr, &count, extensions.data()) != VK_SUCCESS) return false;
    for (const VkExtensionProperties& extension : extensions)
        if (std::strcmp(extension.extensionName, name) == 0) return true;
    return false;
}

// The alignment the device demands of imported host memory, 0 when it imports none.
size_t HostImportAlignmentOf(const VulkanCalls& c, VkPhysicalDevice physical, const char* extension) {
    // The extension has to be checked first: a device without it does not fill the structure
    // chained below, so the alignment would mean nothing.
    if (!OffersExtension(c, physical, extension)) return 0;
    VkPhysicalDeviceExternalMemoryHostPropertiesEXT host = {};
    host.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT;
    VkPhysicalDeviceProperties2 properties = {};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &host;
    c.GetPhysicalDeviceProperties2(physical, &properties);
    return static_cast<size_t>(host.minImportedHostPointerAlignment);
}

// Takes the first family with either bit. Vulkan lets a graphics family do transfers even when it
// does not report the transfer bit, so testing for the transfer bit alone could pass over a usable
// family.
bool GraphicsQueueFamily(const VulkanCalls& c, VkPhysicalDevice physical, uint32_t& family) {
    uint32_t count = 0;
    c.GetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    c.GetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
    for (uint32_t i = 0; i < count; ++i) {
        if ((families[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT)) != 0) {
            family = i;
            return true;
        }
    }
    return false;
}

// Opening a device costs tens of milliseconds, about what a whole resize may take, so each one
// is kept for the life of the process once opened, as the driver keeps its own state; never
// destroyed, so that no exit handler runs it down after the driver's.
std::mutex devicesMutex;
// Callers must hold devicesMutex, because the vector is searched and grown with no lock of its
// own.
std::vector<std::shared_ptr<VulkanDevice>>& OpenDevices() {
    static auto* devices = new std::vector<std::shared_ptr<VulkanDevice>>;
    return *devices;
}

}  // namespace

// Both UUIDs must agree: the same GPU under another driver is a different device here, since
// memory exported as an opaque descriptor can be imported only where device and driver both match.
bool SameDevice(const DeviceUuids& a, const DeviceUuids& b) {
    return std::memcmp(a.device, b.device, VK_UUID_SIZE) == 0 && std::memcmp(a.driver, b.driver, VK_UUID_SIZE) == 0;
}

// Returns the device already open for these UUIDs or opens it, and gives null with the reason in
// `why` otherwise. The lock is held while a device opens, so two threads asking for the same one
// cannot open it twice; the second waits and finds it in the list.
std::shared_ptr<VulkanDevice> VulkanDevice::ForUuids(const DeviceUuids& uuids, std::string& why) {
    std::lock_guard<std::mutex> guard(devicesMutex);
    std::vector<std::shared_ptr<VulkanDevice>>& devices = OpenDevices();
    for (const std::shared_ptr<VulkanDevice>& device : devices)
        if (SameDevice(device->uuids_, uuids)) return device;
    // A device that cannot be opened is not tried again: the answer would be the same.
    static auto* refused = new std::vector<std::pair<DeviceUuids, std::string>>;
    // The reason is kept with the UUIDs so that a repeated request explains itself just as the
    // first refusal did.
    for (const auto& known : *refused) {
        if (!SameDevice(known.first, uuids)) continue;
        why = known.second;
        return nullptr;
    }
    std::shared_ptr<VulkanDevice> device(new VulkanDevice);
    // When this fails, the shared pointer destroys the half-opened device, so the destructor has
    // to cope with every stage at which Open can stop.
    if (!device->Open(uuids, why)) {
        refused->emplace_back(uuids, why);
        return nullptr;
    }
    devices.push_back(device);
    return device;
}

// Instance, the physical device that is the GL context's, the logical device with its queue,
// then the command buffers that every copy records into.
bool VulkanDevice::Open(const DeviceUuids& uuids, std::string& why) {
    if (!OpenInstance(why) || !FindPhysicalDevice(uuids, why) || !OpenLogicalDevice(why) || !MakeCommandBuffers(why))
        return false;
    // Recorded only after every stage has succeeded, since ForUuids matches later requests against
    // this value.
    uuids_ = uuids;
    return true;
}

bool VulkanDevice::OpenInstance(std::string& why) {
    calls_.GetInstanceProcAddr = LoaderEntryPoint(why);
    if (calls_.GetInstanceProcAddr == nullptr) return false;
    if (!Fetch(calls_.GetInstanceProcAddr, VK_NULL_HANDLE, "vkCreateInstance", calls_.CreateInstance)) {
        why = "the Vulkan loader has no vkCreateInstance";
        return false;
    }
    VkApplicationInfo application = {};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "VeltoSDK";
    // Version 1.1 is the lowest that has the properties query with a chained ID structure as a
    // core call, and FindPhysicalDevice depends on it to read the UUIDs.
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instanceInfo = {};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &application;
    if (calls_.CreateInstance(&instanceInfo, nullptr, &instance_) != VK_SUCCESS) {
        // A failed create call may leave the handle undefined. Setting it back to null keeps the
        // destructor from destroying it; the other create calls here follow the same pattern.
        instance_ = VK_NULL_HANDLE;
        why = "no Vulkan 1.1 instance";
        return false;
    }
    if (!FetchInstanceCalls(instance_, calls_)) {
        why = "the Vulkan driver lacks external memory calls";
        return false;
    }
    return true;
}

// Picks the physical device by UUID and falls back to no other: an image made on a different GPU
// could not be shared with the GL context.
bool VulkanDevice::FindPhysicalDevice(const DeviceUuids& uuids, std::string& why) {
    uint32_t count = 0;
    calls_.EnumeratePhysicalDevices(instance_, &count, nullptr);
    std::vector<VkPhysicalDevice> physicals(count);
    calls_.EnumeratePhysicalDevices(instance_, &count, physicals.data());
    for (VkPhysicalDevice physical : physicals) {
        VkPhysicalDeviceIDProperties ids = {};
        ids.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
        VkPhysicalDeviceProperties2 properties = {};
        properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        properties.pNext = &ids;
        calls_.GetPhysicalDeviceProperties2(physical, &properties);
        if (std::memcmp(ids.deviceUUID, uuids.device, VK_UUID_SIZE) != 0 ||
            std::memcmp(ids.driverUUID, uuids.driver, VK_UUID_SIZE) != 0)
            continue;
        physical_ = physical;
        name_ = properties.properties.deviceName;
        break;
    }
    if (physical_ == VK_NULL_HANDLE) {
        why = "no Vulkan device is the GL context's device";
        return false;
    }
    // Checked after the match and not as part of the search, so that a device which is the right
    // one but lacks the extension or a queue gets its own message, with its name in it.
    if (!OffersExtension(calls_, physical_, kMemoryFdExtension) ||
        !GraphicsQueueFamily(calls_, physical_, queueFamily_)) {
        why = "the Vulkan device " + name_ + " cannot export memory";
        return false;
    }
    return true;
}

// Opens the device with a single queue, which all copies share, and turns on host memory import
// when the device has it.
bool VulkanDevice::OpenLogicalDevice(std::string& why) {
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo = {};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = queueFamily_;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo = {};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    // Host memory import lets the CPU copies move pixels straight between a CPU texture and an
    // image; without it they go through the staging buffer.
    const size_t hostAlignment = HostImportAlignmentOf(calls_, physical_, kHostMemoryExtension);
    const char* extensions[] = {kMemoryFdExtension, kHostMemoryExtension};
    // The required extension stands first in the array, so a count of 1 drops just the optional
    // one.
    deviceInfo.enabledExtensionCount = hostAlignment != 0 ? 2 : 1;
    deviceInfo.ppEnabledExtensionNames = extensions;
    if (calls_.CreateDevice(physical_, &deviceInfo, nullptr, &device_) != VK_SUCCESS) {
        device_ = VK_NULL_HANDLE;
        why = "the Vulkan device " + name_ + " could not be opened";
        return false;
    }
    // The alignment is recorded only when the extension is enabled and its call was found, so a
    // nonzero hostAlignment_ means that the import call can be used.
    if (hostAlignment != 0 && Fetch(calls_.GetInstanceProcAddr, instance_, "vkGetMemoryHostPointerPropertiesEXT",
                                    calls_.GetMemoryHostPointerPropertiesEXT))
        hostAlignment_ = hostAlignment;
    calls_.GetDeviceQueue(device_, queueFamily_, 0, &queue_);
    // Memory types do not change during the life of a device, so they are read once here and
    // MemoryType searches this copy.
    calls_.GetPhysicalDeviceMemoryProperties(physical_, &memory_);
    return true;
}

// Makes one command buffer and one fence for each band slot. They are reused by every copy, which
// is why no two copies may record at the same time.
bool VulkanDevice::MakeCommandBuffers(std::string& why) {
    VkCommandPoolCreateInfo poolInfo = {};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Without this flag SubmitOn could not reset one command buffer by itself; only the whole pool
    // could be reset, and with it the other bands.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queueFamily_;
    VkCommandBufferAllocateInfo commandsInfo = {};
    commandsInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    commandsInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    commandsInfo.commandBufferCount = kBands;
    VkFenceCreateInfo fenceInfo = {};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    bool made = calls_.CreateCommandPool(device_, &poolInfo, nullptr, &pool_) == VK_SUCCESS;
    // Filled in after the pool exists. If its creation failed, the short circuit below keeps the
    // handle from being used.
    commandsInfo.commandPool = pool_;
    made = made && calls_.AllocateCommandBuffers(device_, &commandsInfo, commands_) == VK_SUCCESS;
    for (int slot = 0; made && slot < kBands; ++slot)
        made = calls_.CreateFence(device_, &fenceInfo, nullptr, &fences_[slot]) == VK_SUCCESS;
    if (!made) why = "the Vulkan device " + name_ + " could not make a command buffer";
    return made;
}

// Destroys children before parents: staging memory, fences and pool, then the device, then the
// instance. Each handle is tested because Open may have stopped at any stage. The command buffers
// are freed with their pool.
VulkanDevice::~VulkanDevice() {
    if (device_ != VK_NULL_HANDLE) {
        ReleaseStaging();
        for (VkFence fence : fences_)
            if (fence != VK_NULL_HANDLE) calls_.DestroyFence(device_, fence, nullptr);
        if (pool_ != VK_NULL_HANDLE) calls_.DestroyCommandPool(device_, pool_, nullptr);
        calls_.DestroyDevice(device_, nullptr);
    }
    // The call itself can be missing when the instance was made but its entry points could not be
    // fetched.
    if (instance_ != VK_NULL_HANDLE && calls_.DestroyInstance != nullptr) calls_.DestroyInstance(instance_, nullptr);
}

// Returns the index of a memory type that `typeBits` allows and that has all of `flags`,
// preferring device-local memory, or -1 when none fits. With typeBits 6 (types 1 and 2), both
// having the flags but only type 2 device-local, type 1 becomes the fallback and type 2 is
// returned.
int VulkanDevice::MemoryType(uint32_t typeBits, VkMemoryPropertyFlags flags) const {
    int fallback = -1;
    for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
        const VkMemoryPropertyFlags offered = memory_.memoryTypes[i].propertyFlags;
        if ((typeBits & (1u << i)) == 0 || (offered & flags) != flags) continue;
        if ((offered & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) return static_cast<int>(i);
        if (fallback < 0) fallback = static_cast<int>(i);
    }
    return fallback;
}

// Also cleans up after an EnsureStaging that stopped halfway, hence the test on each handle. The
// size goes back to 0 so that the next EnsureStaging allocates afresh.
void VulkanDevice::ReleaseStaging() {
    if (stagingView_ != nullptr) calls_.UnmapMemory(device_, stagingMemory_);
    if (staging_ != VK_NULL_HANDLE) calls_.DestroyBuffer(device_, staging_, nullptr);
    if (stagingMemory_ != VK_NULL_HANDLE) calls_.FreeMemory(device_, stagingMemory_, nullptr);
    staging_ = VK_NULL_HANDLE;
    stagingMemory_ = VK_NULL_HANDLE;
    stagingView_ = nullptr;
    stagingBytes_ = 0;
}

// Makes the staging buffer at least `bytes` long. It grows and is not shrunk, so repeated copies
// of one size allocate once. Growing discards the old contents and moves stagingView_, so the
// caller must hold copyMutex_ and read the pointer after this call.
bool VulkanDevice::EnsureStaging(size_t bytes) {
    if (bytes <= stagingBytes_) return true;
    ReleaseStaging();
    VkBufferCreateInfo bufferInfo = {};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = bytes;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (calls_.CreateBuffer(device_, &bufferInfo, nullptr, &staging_) != VK_SUCCESS) {
        staging_ = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements = {};
    calls_.GetBufferMemoryRequirements(device_, staging_, &requirements);
    // Coherent memory is required because the copies neither flush nor invalidate the mapped
    // range.
    const int type = MemoryType(requirements.memoryTypeBits,
                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.allocationSize = requirements.size;
    allocateInfo.memoryTypeIndex = static_cast<uint32_t>(type);
    // A type of -1 is caught before the allocation, so the converted index above is not used in
    // that case.
    if (type < 0 || calls_.AllocateMemory(device_, &allocateInfo, nullptr, &stagingMemory_) != VK_SUCCESS) {
        stagingMemory_ = VK_NULL_HANDLE;
        ReleaseStaging();
        return false;
    }
    if (calls_.BindBufferMemory(device_, staging_, stagingMemory_, 0) != VK_SUCCESS ||
        calls_.MapMemory(device_, stagingMemory_, 0, VK_WHOLE_SIZE, 0, &stagingView_) != VK_SUCCESS) {
        // The view must be null before the cleanup, or ReleaseStaging would unmap memory that was
        // never mapped.
        stagingView_ = nullptr;
        ReleaseStaging();
        return false;
    }
    // Set last, so the size is nonzero only when buffer, memory and mapping are all in place.
    stagingBytes_ = bytes;
    return true;
}

// Records one command buffer through `record` and submits it with the fence of the same slot,
// without waiting. The slot's previous submission must have finished, since its command buffer is
// reset here.
template <class Record>
bool VulkanDevice::SubmitOn(int slot, Record record) {
    VkCommandBuffer commands = commands_[slot];
    if (calls_.ResetCommandBuffer(commands, 0) != VK_SUCCESS) return false;
    VkCommandBufferBeginInfo begin = {};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (calls_.BeginCommandBuffer(commands, &begin) != VK_SUCCESS) return false;
    record(commands);
    if (calls_.EndCommandBuffer(commands) != VK_SUCCESS) return false;
    VkSubmitInfo submit = {};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    // The fence is reset just before the submission that will signal it. If that submission fails,
    // the fence stays unsignalled and a wait would run into the timeout, so callers wait only on
    // slots for which this function returned true.
    if (calls_.ResetFences(device_, 1, &fences_[slot]) != VK_SUCCESS) return false;
    return calls_.QueueSubmit(queue_, 1, &submit, fences_[slot]) == VK_SUCCESS;
}

// False covers a timeout as well as an error such as a lost device; callers treat both as a failed
// copy.
bool VulkanDevice::WaitFor(int slot) {
    return calls_.WaitForFences(device_, 1, &fences_[slot], VK_TRUE, kCopyTimeoutNs) == VK_SUCCESS;
}

// Records, submits and waits in one call. It uses slot 0, which the first band of a banded copy
// uses too, so the caller must hold copyMutex_.
template <class Record>
bool VulkanDevice::Submit(Record record) {
    return SubmitOn(0, record) && WaitFor(0);
}

namespace {

// The image is shared with GL and other processes: Vulkan takes it from the foreign queue for
// the copy and gives it back afterwards. It stays in the general layout, which every API reads.
void TransferOwnership(const VulkanCalls& c, VkCommandBuffer commands, VkImage image, bool acquire, uint32_t family,
                       VkAccessFlags access, bool fresh = false) {
    VkImageMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    // Each half of an ownership transfer names only the accesses on its own side: the acquire has
    // nothing of its own to make available, and the release has nothing that follows it here.
    barrier.srcAccessMask = acquire ? 0 : access;
    barrier.dstAccessMask = acquire ? access : 0;
    // The undefined layout lets the driver discard the contents, so `fresh` is only for an image
    // with no pixels worth keeping. In any other case the old layout has to be general or the
    // pixels could be lost.
    barrier.oldLayout = fresh ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_GENERAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    // A fresh image has not been given to anyone yet, so source and destination are both `family`
    // and no ownership moves. Otherwise an acquire goes from external to `family`, and a release
    // goes from `family` to external.
    barrier.srcQueueFamilyIndex = acquire && !fresh ? VK_QUEUE_FAMILY_EXTERNAL : family;
    barrier.dstQueueFamilyIndex = acquire ? family : VK_QUEUE_FAMILY_EXTERNAL;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    c.CmdPipelineBarrier(commands, acquire ? VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT : VK_PIPELINE_STAGE_TRANSFER_BIT,
                         acquire ? VK_PIPELINE_STAGE_TRANSFER_BIT : VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &barrier);
}

// Leaves the buffer offset and row length at 0, which Vulkan reads as rows packed without padding
// from the start of the buffer.
VkBufferImageCopy WholeImage(uint32_t width, uint32_t height) {
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    return region;
}

// The copy's writes into a buffer over host memory are visible to the CPU once the fence signals.
void HostReadsBuffer(const VulkanCalls& c, VkCommandBuffer commands, VkBuffer buffer) {
    VkBufferMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    // The buffer stays with its queue family; this barrier orders memory access and transfers no
    // ownership.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer;
    barrier.size = VK_WHOLE_SIZE;
    c.CmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                         &barrier, 0, nullptr);
}

// Rows [first, first + count) of an image, and where they lie in a buffer whose rows are
// `rowBytes` apart: a whole number of texels of `texelBytes`, or (0) tightly packed.
VkBufferImageCopy RowBand(uint32_t width, uint32_t first, uint32_t count, size_t rowBytes, size_t texelBytes) {
    VkBufferImageCopy region = {};
    region.bufferOffset = static_cast<VkDeviceSize>(first) * rowBytes;
    // Vulkan counts the row length in texels, not bytes. For 100 texels of 4 bytes in rows padded
    // to 512 bytes, the length is 512 / 4 = 128, and a band that starts at row 3 lies at offset
    // 1536.
    region.bufferRowLength = texelBytes != 0 ? static_cast<uint32_t>(rowBytes / texelBytes) : 0;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {0, static_cast<int32_t>(first), 0};
    region.imageExtent = {width, count, 1};
    return region;
}

// Rows per band when `height` rows go in at most `most` bands, and how many bands that makes:
// none of them empty.
uint32_t BandHeight(uint32_t height, int most) {
    // Fewer rows than bands gives one row per band. `height` must be at least 1, because the
    // number of bands is the divisor below. Ten rows in at most 4 bands give (10 + 3) / 4 = 3 rows
    // per band.
    const uint32_t bands = std::min(height, static_cast<uint32_t>(most));
    return (height + bands - 1) / bands;
}

// Can be less than `most`, because the band height was rounded up: 5 rows in at most 4 bands give
// 2 rows per band and so 3 bands, where a fourth would be empty.
int BandCount(uint32_t height, int most) {
    const uint32_t each = BandHeight(height, most);
    return static_cast<int>((height + each - 1) / each);
}

// The last band takes what is left: with 10 rows and at most 4 bands, band 3 starts at row 9 and
// has 1 row. `band` must be below BandCount, or the subtraction would wrap around.
void BandRows(uint32_t height, int most, int band, uint32_t& first, uint32_t& count) {
    const uint32_t each = BandHeight(height, most);
    first = each * static_cast<uint32_t>(band);
    count = std::min(height - first, each);
}

}  // namespace

// Copies the whole image into staging memory as tightly packed rows and passes them to `read`,
// which is called only if the copy succeeded. The pointer is good for that call alone, and `read`
// must not start another copy on this device, since copyMutex_ is still held.
bool VulkanDevice::CopyImageToHost(VkImage image, uint32_t width, uint32_t height, size_t bytes,
                                   const std::function<void(const unsigned char*)>& read) {
    std::lock_guard<std::mutex> guard(copyMutex_);
    if (!EnsureStaging(bytes)) return false;
    const VkBufferImageCopy region = WholeImage(width, height);
    const bool copied = Submit([&](VkCommandBuffer commands) {
        TransferOwnership(calls_, commands, image, true, queueFamily_, VK_ACCESS_TRANSFER_READ_BIT);
        calls_.CmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_GENERAL, staging_, 1, &region);
        HostReadsBuffer(calls_, commands, staging_);
        TransferOwnership(calls_, commands, image, false, queueFamily_, VK_ACCESS_TRANSFER_READ_BIT);
    });
    if (copied) read(static_cast<const unsigned char*>(stagingView_));
    return copied;
}

// Fills a new image with zeros and leaves it in the general layout under external ownership, the
// state in which every later copy expects to acquire it.
bool VulkanDevice::ClearNewImage(VkImage image) {
    std::lock_guard<std::mutex> guard(copyMutex_);
    const VkClearColorValue zeros = {};
    const VkImageSubresourceRange whole = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return Submit([&](VkCommandBuffer commands) {
        TransferOwnership(calls_, commands, image, true, queueFamily_, VK_ACCESS_TRANSFER_WRITE_BIT, true);
        calls_.CmdClearColorImage(commands, image, VK_IMAGE_LAYOUT_GENERAL, &zeros, 1, &whole);
        TransferOwnership(calls_, commands, image, false, queueFamily_, VK_ACCESS_TRANSFER_WRITE_BIT);
    });
}

// Uploads through staging memory, band by band. `fill` gets the start of the whole staging buffer,
// not of its band, together with the first row and the row count, so it must place row r at r
// times the row size.
bool VulkanDevice::CopyHostToImage(const std::function<void(unsigned char*, uint32_t, uint32_t)>& fill, size_t bytes,
                                   VkImage image, uint32_t width, uint32_t height) {
    std::lock_guard<std::mutex> guard(copyMutex_);
    if (!EnsureStaging(bytes)) return false;
    unsigned char* rows = static_cast<unsigned char*>(stagingView_);
    // The row size comes from `bytes`, and the 0 for texel size means packed rows, so `bytes` must
    // be exactly `height` packed rows. For 100 x 10 texels of 4 bytes, 4000 / 10 gives 400 bytes
    // per row.
    return CopyBandsToImage(staging_, bytes / height, 0, image, width, height,
                            [&](uint32_t first, uint32_t count) { fill(rows, first, count); });
}

// Copies into the caller's buffer without staging, so its rows may be padded. `drain` is called
// with row ranges as they arrive; without one the image is copied as a single band.
bool VulkanDevice::CopyImageToBuffer(VkImage image, uint32_t width, uint32_t height, VkBuffer buffer, size_t rowBytes,
                                     size_t texelBytes, const RowBandWork& drain) {
    std::lock_guard<std::mutex> guard(copyMutex_);
    return CopyBandsFromImage(image, width, height, buffer, rowBytes, texelBytes, drain);
}

bool VulkanDevice::CopyBufferToImage(VkBuffer buffer, size_t rowBytes, size_t texelBytes, VkImage image, uint32_t width,
                                     uint32_t height) {
    // The lock is needed even though staging memory is not used, because the command buffers and
    // fences are shared. With no fill step, the buffer must hold all the pixels before this call.
    std::lock_guard<std::mutex> guard(copyMutex_);
    return CopyBandsToImage(buffer, rowBytes, texelBytes, image, width, height, nullptr);
}

// Submits one band in the slot of the same number, so `bands` must not exceed kBands. With a
// single band, the acquire and the release both go into the same command buffer.
template <class Copy>
bool VulkanDevice::SubmitBand(int band, int bands, VkImage image, VkAccessFlags access, Copy copy) {
    return SubmitOn(band, [&](VkCommandBuffer commands) {
        if (band == 0) TransferOwnership(calls_, commands, image, true, queueFamily_, access);
        copy(commands);
        // One release is enough for all bands: they go to the same queue in order, and its barrier
        // covers the transfers of the bands submitted earlier.
        if (band == bands - 1) TransferOwnership(calls_, commands, image, false, queueFamily_, access);
    });
}

// Band k is filled while band k - 1 is copied; the image is taken from the foreign queue with the
// first band and given back with the last. Every band submitted is waited for, whatever failed.
bool VulkanDevice::CopyBandsToImage(VkBuffer buffer, size_t rowBytes, size_t texelBytes, VkImage image, uint32_t width,
                                    uint32_t height, const RowBandWork& fill) {
    // Bands pay off only when the CPU has work to overlap with the GPU; without a fill step one
    // submission does it all.
    const int most = fill ? kBands : 1;
    const int bands = BandCount(height, most);
    int submitted = 0;
    bool copied = true;
    for (int band = 0; band < bands && copied; ++band) {
        uint32_t first = 0, count = 0;
        BandRows(height, most, band, first, count);
        // The rows must be written before the band is submitted, since the GPU may read them from
        // that moment on.
        if (fill) fill(first, count);
        const VkBufferImageCopy region = RowBand(width, first, count, rowBytes, texelBytes);
        copied = SubmitBand(band, bands, image, VK_ACCESS_TRANSFER_WRITE_BIT, [&](VkCommandBuffer commands) {
            calls_.CmdCopyBufferToImage(commands, buffer, image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
        });
        // A band whose submission failed is left out of the count, because its fence would not
        // signal.
        if (copied) ++submitted;
    }
    // The wait stands on the left of the && so that an earlier failure cannot skip it: the buffer
    // and the slots must not be reused while the GPU may still be working on them.
    for (int band = 0; band < submitted; ++band) copied = WaitFor(band) && copied;
    return copied;
}

// Every band is submitted at once; band k is drained while band k + 1 is copied.
bool VulkanDevice::CopyBandsFromImage(VkImage image, uint32_t width, uint32_t height, VkBuffer buffer, size_t rowBytes,
                                      size_t texelBytes, const RowBandWork& drain) {
    const int most = drain ? kBands : 1;
    const int bands = BandCount(height, most);
    int submitted = 0;
    bool copied = true;
    for (int band = 0; band < bands && copied; ++band) {
        uint32_t first = 0, count = 0;
        BandRows(height, most, band, first, count);
        const VkBufferImageCopy region = RowBand(width, first, count, rowBytes, texelBytes);
        copied = SubmitBand(band, bands, image, VK_ACCESS_TRANSFER_READ_BIT, [&](VkCommandBuffer commands) {
            calls_.CmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
            // Each band has its own barrier for the CPU, so its rows can be read as soon as its
            // own fence signals, without waiting for the last band.
            HostReadsBuffer(calls_, commands, buffer);
        });
        if (copied) ++submitted;
    }
    for (int band = 0; band < submitted; ++band) {
        const bool done = WaitFor(band);
        // Draining stops at the first failure, while the waits go on. If a submission failed,
        // nothing is drained; if a wait fails, earlier bands have already been passed on, so a
        // false result can leave the destination partly written.
        if (done && copied && drain) {
            uint32_t first = 0, count = 0;
            BandRows(height, most, band, first, count);
            drain(first, count);
        }
        copied = done && copied;
    }
    return copied;
}

}  // namespace d3d

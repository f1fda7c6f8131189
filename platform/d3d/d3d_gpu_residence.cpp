#include "d3d/d3d_gpu_residence.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "d3d/d3d_fd_handover.h"
#include "d3d/d3d_gl_device.h"
#include "d3d/d3d_read_once.h"
#include "d3d/d3d_testing.h"

namespace d3d {
namespace {

// 4 bytes: BGRA <-> RGBA, the same exchange both ways; `from` may be `to`.
void SwapRedBlueScalar(const unsigned char* from, unsigned char* to, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t value;
        std::memcpy(&value, from + i * 4, 4);
        value = (value & 0xFF00FF00u) | ((value >> 16) & 0xFFu) | ((value & 0xFFu) << 16);
        std::memcpy(to + i * 4, &value, 4);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Eight pixels per byte shuffle where the processor has AVX2 (chosen at run time): the exchange
// then runs at the speed of a copy, which it is a pass beside.
__attribute__((target("avx2"))) void SwapRedBlueAVX2(const unsigned char* from, unsigned char* to, size_t pixels) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                           10, 9, 8, 11, 14, 13, 12, 15);
    size_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i * 4), _mm256_shuffle_epi8(value, order));
    }
    SwapRedBlueScalar(from + i * 4, to + i * 4, pixels - i);
}
#endif

void SwapRedBlueRow(const unsigned char* from, unsigned char* to, size_t pixels) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        SwapRedBlueAVX2(from, to, pixels);
        return;
    }
#endif
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i greenAlpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; i + 4 <= pixels; i += 4) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 4));
        const __m128i kept = _mm_and_si128(value, greenAlpha);
        const __m128i red = _mm_and_si128(_mm_srli_epi32(value, 16), low);
        const __m128i blue = _mm_slli_epi32(_mm_and_si128(value, low), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 4), _mm_or_si128(kept, _mm_or_si128(red, blue)));
    }
#endif
    SwapRedBlueScalar(from + i * 4, to + i * 4, pixels - i);
}

// With `swap` the pixels must be 4 bytes wide, as `bytesPerPixel` is then ignored. Without it the
// rows must not overlap, because of memcpy.
void MoveRow(const unsigned char* from, unsigned char* to, size_t pixels, size_t bytesPerPixel, bool swap) {
    if (swap)
        SwapRedBlueRow(from, to, pixels);
    else
        std::memcpy(to, from, pixels * bytesPerPixel);
}

// Signal 0 delivers nothing and only tests for the process. A refusal for lack of permission still
// means that it exists, so only ESRCH counts as gone.
bool ProcessIsGone(int32_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// What a driver may allocate for an image: its pixels, with room for alignment, padding and
// metadata; a record that claims more was not written by a driver.
uint64_t PlausibleMemoryBytes(UINT width, UINT height, const FormatInfo& format) {
    // The cast makes the whole product 64-bit. For 1920 x 1080 at 4 bytes the bound is 33,177,600
    // + 67,108,864 = 100,286,464 bytes.
    return static_cast<uint64_t>(width) * height * format.bytesPerPixel * 4 + (64u << 20);
}

// Whether the memory behind `fd` has at least `bytes` bytes, where its kind can tell (memfd and
// DMA-BUF descriptors both report their size to a seek to the end).
bool DescriptorHolds(int fd, uint64_t bytes) {
    // A descriptor that cannot seek gives a negative size and passes, since its size is unknown.
    const off_t size = lseek(fd, 0, SEEK_END);
    return size < 0 || static_cast<uint64_t>(size) >= bytes;
}

}  // namespace

// BGRA layouts live in an RGBA image, and `swapRedBlue` tells the CPU paths to exchange the two
// channels. On false, `format` is left unset.
bool ResidentFormatOf(D3DStorageLayout layout, VkFormat& format, bool& swapRedBlue) {
    swapRedBlue = false;
    switch (layout) {
    case D3D_STORAGE_BGRA8:
        swapRedBlue = true;
        format = VK_FORMAT_R8G8B8A8_UNORM;
        return true;
    case D3D_STORAGE_BGRA8_SRGB:
        swapRedBlue = true;
        format = VK_FORMAT_R8G8B8A8_SRGB;
        return true;
    case D3D_STORAGE_RGBA8:
        format = VK_FORMAT_R8G8B8A8_UNORM;
        return true;
    case D3D_STORAGE_RGBA8_SRGB:
        format = VK_FORMAT_R8G8B8A8_SRGB;
        return true;
    case D3D_STORAGE_RGB10A2:  // red in the low bits in both
        format = VK_FORMAT_A2B10G10R10_UNORM_PACK32;
        return true;
    case D3D_STORAGE_RGBA16F:
        format = VK_FORMAT_R16G16B16A16_SFLOAT;
        return true;
    case D3D_STORAGE_RGBA32F:
        format = VK_FORMAT_R32G32B32A32_SFLOAT;
        return true;
    default:
        return false;
    }
}

std::unique_ptr<GpuResidence> GpuResidence::Create(UINT width, UINT height, const FormatInfo& format,
                                                   std::string& why) {
    // On an early return the destructor cleans up whatever was acquired so far; `offered_` and
    // `holderSlot_` matter there only after Join.
    std::unique_ptr<GpuResidence> made(new GpuResidence);
    VkFormat vkFormat = VK_FORMAT_UNDEFINED;
    if (!ResidentFormatOf(format.layout, vkFormat, made->swapRedBlue_)) {
        why = "no Vulkan format for this texture format";
        return nullptr;
    }
    if (!CurrentGlImportDevice(made->uuids_, why)) return nullptr;
    // Vulkan must run on the same device and driver as GL, or the exported memory could not be
    // imported there.
    std::shared_ptr<VulkanDevice> device = VulkanDevice::ForUuids(made->uuids_, why);
    if (!device) return nullptr;
    made->image_ = VulkanSharedImage::Create(device, vkFormat, width, height, why);
    if (!made->image_) return nullptr;
    made->fd_ = made->image_->ExportFd();
    if (made->fd_ < 0) {
        why = "the Vulkan device " + device->Name() + " could not export the memory";
        return nullptr;
    }
    // Taken while the image still exists: EnsureImage needs this description to import the memory
    // again.
    made->memory_ = made->image_->Info();
    made->format_ = format;
    made->deviceName_ = device->Name();
    // The descriptor keeps the memory; the image is made again when a CPU path needs it, so a
    // texture that only GL touches keeps no Vulkan mapping (nor device) in this process.
    made->image_.reset();
    return made;
}

// The description is complete before Join lists this process as a holder. False means that the
// offer failed or no slot was free; an offer already made then stands until the destructor
// withdraws it.
bool GpuResidence::Publish(ResidenceRecord& record, uint32_t shareValue) {
    record.vkFormat = memory_.vkFormat;
    record.width = memory_.width;
    record.height = memory_.height;
    record.dedicated = memory_.dedicated;
    record.memoryType = memory_.memoryType;
    record.bytes = memory_.bytes;
    std::memcpy(record.deviceUuid, uuids_.device, VK_UUID_SIZE);
    std::memcpy(record.driverUuid, uuids_.driver, VK_UUID_SIZE);
    shareValue_ = shareValue;
    Join(record);
    return holderSlot_ >= 0;
}

// Offers the memory and lists this process as a holder: a free slot, else one of a dead process.
void GpuResidence::Join(ResidenceRecord& record) {
    record_ = &record;
    // The offer comes before the slot, so a process that finds this id in the list can already get
    // an answer.
    offered_ = OfferMemoryFd(shareValue_, fd_);
    if (!offered_) return;
    const int32_t self = static_cast<int32_t>(getpid());
    // The first pass tries only slots holding 0, the second only those of processes that are gone.
    // With holders 500 (dead) and 0, the second slot is taken and 500 stays; with 500 (dead) and
    // 600 (alive), 500 is replaced.
    for (int pass = 0; pass < 2 && holderSlot_ < 0; ++pass) {
        for (int slot = 0; slot < kResidenceHolderSlots; ++slot) {
            int32_t expected = pass == 0 ? 0 : record.holders[slot].load(std::memory_order_acquire);
            if (pass == 1 && (expected <= 0 || !ProcessIsGone(expected))) continue;
            // Fails if another process changed the slot since it was looked at; the search then
            // goes on to the next one.
            if (record.holders[slot].compare_exchange_strong(expected, self, std::memory_order_acq_rel)) {
                holderSlot_ = slot;
                break;
            }
        }
    }
}

std::unique_ptr<GpuResidence> GpuResidence::Open(ResidenceRecord& record, uint32_t shareValue, UINT width, UINT height,
                                                 const FormatInfo& format) {
    std::unique_ptr<GpuResidence> opened(new GpuResidence);
    VkFormat vkFormat = VK_FORMAT_UNDEFINED;
    if (!ResidentFormatOf(format.layout, vkFormat, opened->swapRedBlue_)) return nullptr;
    ImageMemoryInfo& memory = opened->memory_;
    memory.vkFormat = ReadOnce(record.vkFormat);
    memory.width = ReadOnce(record.width);
    memory.height = ReadOnce(record.height);
    memory.dedicated = ReadOnce(record.dedicated);
    memory.memoryType = ReadOnce(record.memoryType);
    memory.bytes = ReadOnce(record.bytes);
    std::memcpy(opened->uuids_.device, record.deviceUuid, VK_UUID_SIZE);
    std::memcpy(opened->uuids_.driver, record.driverUuid, VK_UUID_SIZE);
    if (memory.vkFormat != static_cast<uint32_t>(vkFormat) || memory.width != width || memory.height != height ||
        memory.dedicated > 1 || memory.memoryType >= VK_MAX_MEMORY_TYPES || memory.bytes == 0)
        return nullptr;
    opened->format_ = format;
    opened->shareValue_ = shareValue;
    if (memory.bytes > PlausibleMemoryBytes(width, height, format)) return nullptr;
    for (int slot = 0; slot < kResidenceHolderSlots && opened->fd_ < 0; ++slot) {
        const int32_t holder = record.holders[slot].load(std::memory_order_acquire);
        if (holder > 0) opened->fd_ = FetchMemoryFd(holder, shareValue);
    }
    // Importing more than the memory holds would map pages that fault on the first touch.
    if (opened->fd_ < 0 || !DescriptorHolds(opened->fd_, memory.bytes)) return nullptr;
    opened->Join(record);
    return opened;
}

GpuResidence::~GpuResidence() {
    // Withdrawn before the close below, so the answering thread can never send a closed descriptor
    // or a reused number.
    if (offered_) WithdrawMemoryFd(shareValue_, fd_);
    if (holderSlot_ >= 0) {
        int32_t self = static_cast<int32_t>(getpid());
        // Clears the slot only if it still holds this process's id. A forked child has another id
        // and so leaves its parent's entry alone.
        record_->holders[holderSlot_].compare_exchange_strong(self, 0, std::memory_order_acq_rel);
    }
    image_.reset();
    if (fd_ >= 0) close(fd_);
}

// Vulkan reaches the memory only when a CPU path needs its pixels.
bool GpuResidence::EnsureImage() {
    // Callers hold `imageMutex_`. A failed import is not remembered, so the next read or write
    // tries again.
    if (image_) return true;
    std::string why;
    std::shared_ptr<VulkanDevice> device = VulkanDevice::ForUuids(uuids_, why);
    if (!device) return false;
    image_ = VulkanSharedImage::Import(device, memory_, fd_);
    return image_ != nullptr;
}

VkBuffer GpuResidence::DirectBuffer(VulkanHostBuffer* host, size_t pitch, bool swapsInPlace) const {
    if (host == nullptr || (swapRedBlue_ && !swapsInPlace) || pitch % format_.bytesPerPixel != 0) return VK_NULL_HANDLE;
    return host->For(image_->Device());
}

bool GpuResidence::ReadRows(unsigned char* destination, size_t pitch, VulkanHostBuffer* host) {
    std::lock_guard<std::mutex> guard(imageMutex_);
    if (FAILED(TakeCallFault("ReadResidentPixels")) || !EnsureImage()) return false;
    // Rows in the image's order are put in the Direct3D order where they landed, so the frame
    // passes once through the CPU at most.
    const VkBuffer direct = DirectBuffer(host, pitch, true);
    if (direct != VK_NULL_HANDLE) {
        // Stays empty when the channels already match. Otherwise each call handles only its own
        // rows, for example 270 to 539 for first 270 and count 270, and leaves the padding after
        // each row untouched.
        RowBandWork reorder = nullptr;
        if (swapRedBlue_)
            reorder = [&](uint32_t first, uint32_t count) {
                for (uint32_t row = first; row < first + count; ++row)
                    SwapRedBlueRow(destination + row * pitch, destination + row * pitch, memory_.width);
            };
        return image_->ReadInto(direct, pitch, format_.bytesPerPixel, reorder);
    }
    // Rows are packed here without padding. At 100 pixels of 4 bytes and a pitch of 512, row 2
    // moves from offset 800 to offset 1024.
    const size_t rowBytes = static_cast<size_t>(memory_.width) * format_.bytesPerPixel;
    return image_->Read(rowBytes * memory_.height, [&](const unsigned char* rows) {
        for (uint32_t row = 0; row < memory_.height; ++row)
            MoveRow(rows + row * rowBytes, destination + row * pitch, memory_.width, format_.bytesPerPixel,
                    swapRedBlue_);
    });
}

bool GpuResidence::WriteRows(const unsigned char* source, size_t pitch, VulkanHostBuffer* host) {
    std::lock_guard<std::mutex> guard(imageMutex_);
    if (FAILED(TakeCallFault("WriteResidentPixels")) || !EnsureImage()) return false;
    const VkBuffer direct = DirectBuffer(host, pitch, false);
    if (direct != VK_NULL_HANDLE) return image_->WriteFrom(direct, pitch, format_.bytesPerPixel);
    const size_t rowBytes = static_cast<size_t>(memory_.width) * format_.bytesPerPixel;
    return image_->Write(rowBytes * memory_.height, [&](unsigned char* rows, uint32_t first, uint32_t count) {
        for (uint32_t row = first; row < first + count; ++row)
            MoveRow(source + row * pitch, rows + row * rowBytes, memory_.width, format_.bytesPerPixel, swapRedBlue_);
    });
}

}  // namespace d3d

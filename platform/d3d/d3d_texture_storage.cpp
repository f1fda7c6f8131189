#include "d3d/d3d_texture_storage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>

#include "d3d/d3d_gl_device.h"
#include "d3d/d3d_read_once.h"
#include "d3d/d3d_gpu_residence.h"
#include "d3d/d3d_vulkan_host_buffer.h"
#include "kernel/kernel_texture_section.h"
#include "platform/win32.h"

namespace d3d {

struct StorageHeader {
    std::atomic<uint32_t> magic;  // written last, so an opener never trusts a half-made header
    uint32_t width;
    uint32_t height;
    uint32_t dxgiFormat;
    uint32_t rowPitch;
    uint32_t bytesPerPixel;
    uint64_t pixelBytes;
    std::atomic<uint64_t> version;
};

namespace {

constexpr uint32_t kStorageMagic = 0x58455456;   // "VTEX": the pixels follow the header
constexpr uint32_t kResidentMagic = 0x55504756;  // "VGPU": a residence record follows instead
constexpr uint64_t kHeaderBytes = 256;           // keeps the pixels aligned for vector copies
constexpr UINT kPitchAlignment = 256;
constexpr int kShareValueAttempts = 64;
constexpr uint32_t kShareValueTopBit = 0x80000000u;

static_assert(sizeof(StorageHeader) <= kHeaderBytes, "the header must fit before the pixels");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the version is shared between processes");

// Row pitch and byte count of a texture, refused before anything is allocated: sizes beyond the
// device's limit are invalid, and byte counts beyond 32 bits are more than the device can hold.
HRESULT PlanLayout(UINT width, UINT height, UINT bytesPerPixel, UINT& rowPitch, uint64_t& pixelBytes) {
    if (width == 0 || height == 0 || width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
        height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION)
        return E_INVALIDARG;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerPixel;
    const uint64_t pitch = (rowBytes + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
    const uint64_t total = pitch * height;
    if (total + kHeaderBytes > UINT32_MAX) return E_OUTOFMEMORY;
    rowPitch = static_cast<UINT>(pitch);
    pixelBytes = total;
    return S_OK;
}

size_t PageBytes() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

size_t RoundUp(uint64_t bytes, size_t unit) { return static_cast<size_t>((bytes + unit - 1) / unit * unit); }

void FormatShareName(uint32_t value, char (&name)[64]) {
    std::snprintf(name, sizeof(name), "VeltoD3DSharedTexture_%08X", value);
}

// Top bit set, as legacy handles of this kind often are, and a multiple of 4 like every handle.
uint32_t RandomShareValue() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> guard(mutex);
    return kShareValueTopBit | (static_cast<uint32_t>(generator()) & 0x7FFFFFFCu);
}

// The low 32 bits of a handle, zero- or sign-extended; anything else names no texture.
bool ShareValueOf(HANDLE handle, uint32_t& value) {
    const uint64_t raw = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    const uint32_t low = static_cast<uint32_t>(raw);
    const uint32_t high = static_cast<uint32_t>(raw >> 32);
    if ((low & kShareValueTopBit) == 0) return false;
    if (high != 0 && high != 0xFFFFFFFFu) return false;
    value = low;
    return true;
}

// The format and size of the texture a header describes, once they are checked against the block.
bool ReadSoundHeader(const StorageHeader& header, uint64_t viewBytes, FormatInfo& format, UINT& width, UINT& height,
                     UINT& rowPitch, bool& resident) {
    const uint32_t magic = header.magic.load(std::memory_order_acquire);
    if (magic != kStorageMagic && magic != kResidentMagic) return false;
    resident = magic == kResidentMagic;
    width = ReadOnce(header.width);
    height = ReadOnce(header.height);
    const uint32_t recordedPitch = ReadOnce(header.rowPitch);
    const uint64_t recordedBytes = ReadOnce(header.pixelBytes);
    if (!FormatFromDxgi(ReadOnce(header.dxgiFormat), format)) return false;
    if (format.bytesPerPixel != ReadOnce(header.bytesPerPixel)) return false;
    uint64_t pixelBytes = 0;
    if (FAILED(PlanLayout(width, height, format.bytesPerPixel, rowPitch, pixelBytes))) return false;
    const uint64_t contentBytes = resident ? sizeof(ResidenceRecord) : pixelBytes;
    return recordedPitch == rowPitch && recordedBytes == pixelBytes && kHeaderBytes + contentBytes <= viewBytes;
}

void WriteHeader(StorageHeader& header, UINT width, UINT height, const FormatInfo& format, UINT rowPitch,
                 uint64_t pixelBytes, uint32_t magic = kStorageMagic) {
    header.width = width;
    header.height = height;
    header.dxgiFormat = static_cast<uint32_t>(format.dxgi);
    header.rowPitch = rowPitch;
    header.bytesPerPixel = format.bytesPerPixel;
    header.pixelBytes = pixelBytes;
    header.version.store(1, std::memory_order_relaxed);
    header.magic.store(magic, std::memory_order_release);
}

// A shared texture in the current GL context's GPU memory when it can be, else null and one line
// that says why it lives in CPU memory.
std::unique_ptr<GpuResidence> ChooseResidence(UINT width, UINT height, const FormatInfo& format) {
    std::string why = "VELTO_CPU_TEXTURES=1";
    std::unique_ptr<GpuResidence> residence;
    if (!CpuTexturesForced()) residence = GpuResidence::Create(width, height, format, why);
    if (residence)
        ReportTextureResidence("Stand-in: shared Direct3D textures in GPU memory (Vulkan, " + residence->DeviceName() +
                               ")");
    else
        ReportTextureResidence("Stand-in: shared Direct3D textures in CPU memory (" + why + ")");
    return residence;
}

}  // namespace

HRESULT TextureStorage::CreateLocal(UINT width, UINT height, const FormatInfo& format,
                                    std::shared_ptr<TextureStorage>& storage) {
    UINT rowPitch = 0;
    uint64_t pixelBytes = 0;
    const HRESULT planned = PlanLayout(width, height, format.bytesPerPixel, rowPitch, pixelBytes);
    if (FAILED(planned)) return planned;
    // Fresh pages: a new texture reads as zeros, and large ones cost no memory until written. The
    // pixels start a page of their own (the header ends just before), so that a Vulkan device can
    // take them as a buffer and copy straight between them and a GPU-resident texture.
    const size_t page = PageBytes();
    const size_t pixelSpan = RoundUp(pixelBytes, page);
    const size_t blockBytes = page + pixelSpan;
    void* pages = mmap(nullptr, blockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return E_OUTOFMEMORY;
    std::unique_ptr<TextureStorage> made(new (std::nothrow) TextureStorage);
    if (made == nullptr) {
        munmap(pages, blockBytes);
        return E_OUTOFMEMORY;
    }
    made->heapBlock_ = pages;
    made->heapBytes_ = blockBytes;
    unsigned char* block = static_cast<unsigned char*>(pages) + page - kHeaderBytes;
    StorageHeader* header = new (block) StorageHeader{};
    WriteHeader(*header, width, height, format, rowPitch, pixelBytes);
    made->Adopt(block, kHeaderBytes + pixelBytes);
    made->hostBuffer_.reset(new (std::nothrow) VulkanHostBuffer(made->pixels_, pixelSpan));
    storage.reset(made.release());
    return S_OK;
}

HRESULT TextureStorage::CreateShared(UINT width, UINT height, const FormatInfo& format,
                                     std::shared_ptr<TextureStorage>& storage) {
    UINT rowPitch = 0;
    uint64_t pixelBytes = 0;
    const HRESULT planned = PlanLayout(width, height, format.bytesPerPixel, rowPitch, pixelBytes);
    if (FAILED(planned)) return planned;
    std::unique_ptr<TextureStorage> made(new (std::nothrow) TextureStorage);
    if (made == nullptr) return E_OUTOFMEMORY;
    std::unique_ptr<GpuResidence> residence = ChooseResidence(width, height, format);
    const uint64_t blockBytes = kHeaderBytes + (residence ? sizeof(ResidenceRecord) : pixelBytes);
    for (int attempt = 0; attempt < kShareValueAttempts; ++attempt) {
        const uint32_t value = RandomShareValue();
        char name[64];
        FormatShareName(value, name);
        SetLastError(ERROR_SUCCESS);
        HANDLE mapping = velto_kernel::CreateTextureSection(name, blockBytes);
        if (mapping == nullptr) return E_OUTOFMEMORY;
        if (GetLastError() == ERROR_ALREADY_EXISTS) {  // another texture has this value: draw again
            CloseHandle(mapping);
            continue;
        }
        made->mapping_ = mapping;
        made->shareValue_ = value;
        made->view_ = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        if (made->view_ == nullptr) return E_OUTOFMEMORY;  // the destructor closes the mapping
        StorageHeader* header = new (made->view_) StorageHeader{};
        unsigned char* block = static_cast<unsigned char*>(made->view_);
        uint32_t magic = kStorageMagic;
        if (residence) {
            // The record is complete before the magic tells an opener to read it.
            ResidenceRecord* record = new (block + kHeaderBytes) ResidenceRecord{};
            if (!residence->Publish(*record, value)) return E_OUTOFMEMORY;
            magic = kResidentMagic;
        }
        WriteHeader(*header, width, height, format, rowPitch, pixelBytes, magic);
        made->Adopt(block, blockBytes, std::move(residence));
        storage.reset(made.release());
        return S_OK;
    }
    return E_OUTOFMEMORY;
}

HRESULT TextureStorage::OpenShared(HANDLE handle, std::shared_ptr<TextureStorage>& storage) {
    uint32_t value = 0;
    if (!ShareValueOf(handle, value)) return E_INVALIDARG;
    char name[64];
    FormatShareName(value, name);
    std::unique_ptr<TextureStorage> opened(new (std::nothrow) TextureStorage);
    if (opened == nullptr) return E_OUTOFMEMORY;
    opened->mapping_ = velto_kernel::OpenTextureSection(name);
    if (opened->mapping_ == nullptr) return E_INVALIDARG;
    opened->shareValue_ = value;
    opened->view_ = MapViewOfFile(opened->mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (opened->view_ == nullptr) return E_INVALIDARG;
    MEMORY_BASIC_INFORMATION region = {};
    if (VirtualQuery(opened->view_, &region, sizeof(region)) == 0) return E_INVALIDARG;
    if (FAILED(opened->Adopt(static_cast<unsigned char*>(opened->view_), region.RegionSize))) return E_INVALIDARG;
    storage.reset(opened.release());
    return S_OK;
}

// Takes the size and format from the header, trusting it only once it is checked against the
// block: a foreign process may have written anything there.
HRESULT TextureStorage::Adopt(unsigned char* block, uint64_t blockBytes, std::unique_ptr<GpuResidence> residence) {
    if (blockBytes < kHeaderBytes) return E_INVALIDARG;
    StorageHeader* header = reinterpret_cast<StorageHeader*>(block);
    FormatInfo format = {};
    UINT width = 0, height = 0, rowPitch = 0;
    bool resident = false;
    if (!ReadSoundHeader(*header, blockBytes, format, width, height, rowPitch, resident)) return E_INVALIDARG;
    if (resident && !residence) {
        residence = GpuResidence::Open(*reinterpret_cast<ResidenceRecord*>(block + kHeaderBytes), shareValue_, width,
                                       height, format);
        if (!residence) return E_INVALIDARG;
    }
    header_ = header;
    pixels_ = resident ? nullptr : block + kHeaderBytes;
    residence_ = std::move(residence);
    width_ = width;
    height_ = height;
    rowPitch_ = rowPitch;
    format_ = format;
    return S_OK;
}

TextureStorage::~TextureStorage() {
    residence_.reset();  // its record lives in the view
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    hostBuffer_.reset();  // Vulkan lets go of the pixels before they go
    if (heapBlock_ != nullptr) {
        header_->~StorageHeader();
        munmap(heapBlock_, heapBytes_);
    }
}

std::atomic<uint64_t>& TextureStorage::Version() const { return header_->version; }

HANDLE TextureStorage::ShareHandle() const {
    if (!Shared()) return nullptr;
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(shareValue_)));
}

bool TextureStorage::Matches(const TextureStorage& other) const {
    return width_ == other.width_ && height_ == other.height_ && format_.layout == other.format_.layout &&
           format_.bytesPerPixel == other.format_.bytesPerPixel;
}

bool TextureStorage::ReadRows(unsigned char* destination, size_t pitch) const {
    if (residence_) return residence_->ReadRows(destination, pitch);
    const size_t rowBytes = static_cast<size_t>(width_) * format_.bytesPerPixel;
    for (UINT row = 0; row < height_; ++row)
        std::memcpy(destination + row * pitch, pixels_ + static_cast<size_t>(row) * rowPitch_, rowBytes);
    return true;
}

bool TextureStorage::WriteRows(const unsigned char* source, size_t pitch) {
    bool written = true;
    if (residence_) {
        written = residence_->WriteRows(source, pitch);
    } else {
        const size_t rowBytes = static_cast<size_t>(width_) * format_.bytesPerPixel;
        for (UINT row = 0; row < height_; ++row)
            std::memcpy(pixels_ + static_cast<size_t>(row) * rowPitch_, source + row * pitch, rowBytes);
    }
    if (written) MarkWritten();
    return written;
}

// A copy that a GPU-resident side takes part in: whole textures go straight through Vulkan, a
// part of one through a CPU image of the whole.
void TextureStorage::CopyResidentRect(const TextureStorage& source, UINT sourceX, UINT sourceY, UINT x, UINT y,
                                      UINT columns, UINT rows) {
    const bool whole = sourceX == 0 && sourceY == 0 && x == 0 && y == 0 && columns == width_ && rows == height_;
    if (whole && !source.Resident()) {
        if (residence_->WriteRows(source.pixels_, source.rowPitch_, source.hostBuffer_.get())) MarkWritten();
        return;
    }
    if (whole && !Resident()) {
        if (source.residence_->ReadRows(pixels_, rowPitch_, hostBuffer_.get())) MarkWritten();
        return;
    }
    std::shared_ptr<TextureStorage> from, to;
    if (FAILED(CreateLocal(source.width_, source.height_, source.format_, from)) ||
        FAILED(CreateLocal(width_, height_, format_, to)))
        return;
    if (!source.ReadRows(from->pixels_, from->rowPitch_)) return;
    if (Resident() && !(whole || ReadRows(to->pixels_, to->rowPitch_))) return;
    if (!Resident()) {
        CopyRect(*from, sourceX, sourceY, x, y, columns, rows);
        return;
    }
    to->CopyRect(*from, sourceX, sourceY, x, y, columns, rows);
    WriteRows(to->pixels_, to->rowPitch_);
}

void TextureStorage::CopyRect(const TextureStorage& source, UINT sourceX, UINT sourceY, UINT x, UINT y, UINT columns,
                              UINT rows) {
    if (Resident() || source.Resident()) {
        CopyResidentRect(source, sourceX, sourceY, x, y, columns, rows);
        return;
    }
    const size_t bytesPerPixel = format_.bytesPerPixel;
    const size_t rowBytes = columns * bytesPerPixel;
    const bool wholeRows = sourceX == 0 && x == 0 && columns == width_ && rowPitch_ == source.rowPitch_;
    if (wholeRows) {  // the rows are one block on both sides: one copy, padding included
        std::memmove(pixels_ + static_cast<size_t>(y) * rowPitch_,
                     source.pixels_ + static_cast<size_t>(sourceY) * rowPitch_, static_cast<size_t>(rows) * rowPitch_);
        MarkWritten();
        return;
    }
    for (UINT row = 0; row < rows; ++row) {
        const unsigned char* from =
            source.pixels_ + static_cast<size_t>(sourceY + row) * source.rowPitch_ + sourceX * bytesPerPixel;
        unsigned char* to = pixels_ + static_cast<size_t>(y + row) * rowPitch_ + x * bytesPerPixel;
        // Two views of one shared texture may alias the same memory.
        std::memmove(to, from, rowBytes);
    }
    MarkWritten();
}

}  // namespace d3d

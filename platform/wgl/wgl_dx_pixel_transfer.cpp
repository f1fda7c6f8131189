// Copies pixels between Direct3D storage in CPU-visible memory and the GL texture registered for
// it. LayoutOf picks the GL formats at registration and AllocateTransferTexture makes the storage;
// later uploads and read-backs first check that the texture still has its registered size and that
// the pitch can be expressed in GL. Formats with red and blue exchanged go through SwapRedBlue,
// usually by way of a small band of rows held in the transfer, while the others are copied by a
// single GL call. GL state that a copy changes is restored when its saver goes out of scope.
#define GL_GLEXT_PROTOTYPES 1
#include "wgl/wgl_dx_pixel_transfer.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wgl/wgl_backend.h"
#include "wgl/wgl_gl_support.h"

namespace {

// A band of rows in the per-core cache (512 KB here), with room for the Direct3D side's lines.
const size_t kBandBytes = 128 * 1024;

// GL state that an upload or a read-back changes, put back afterwards: the caller's bindings and
// pixel-store settings are none of this layer's business.
class SavedTransferState {
public:
    // Must be constructed before the registered texture is bound, or the destructor would put back
    // that texture instead of the caller's.
    SavedTransferState() {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
        for (size_t i = 0; i < kStoreCount; ++i) glGetIntegerv(kStores[i], &stores_[i]);
        // With a pixel buffer bound, GL takes the pointer arguments of the transfers as offsets
        // into that buffer, so both are unbound.
        if (unpackBuffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        if (packBuffer_ != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        for (size_t i = 0; i < kStoreCount; ++i)
            if (stores_[i] != kDefaults[i]) glPixelStorei(kStores[i], kDefaults[i]);
    }
    ~SavedTransferState() {
        // All settings are written back, not just those changed above, because the transfers set
        // alignment and row length after construction.
        for (size_t i = 0; i < kStoreCount; ++i) glPixelStorei(kStores[i], stores_[i]);
        if (unpackBuffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
        if (packBuffer_ != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
    }
    SavedTransferState(const SavedTransferState&) = delete;
    SavedTransferState& operator=(const SavedTransferState&) = delete;

private:
    // Every setting that can shift, pad or byte-swap a 2D copy; swapped bytes garble the packed
    // and floating-point formats. The transfers set the row lengths they need themselves.
    static constexpr size_t kStoreCount = 16;
    // Paired by index with kDefaults: the two alignments, at 0 and 8, become 1, which means no row
    // padding, and everything else becomes 0.
    static constexpr GLenum kStores[kStoreCount] = {
        GL_UNPACK_ALIGNMENT,    GL_UNPACK_ROW_LENGTH,  GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS,
        GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,
        GL_PACK_ALIGNMENT,      GL_PACK_ROW_LENGTH,    GL_PACK_SKIP_ROWS,    GL_PACK_SKIP_PIXELS,
        GL_PACK_IMAGE_HEIGHT,   GL_PACK_SKIP_IMAGES,   GL_PACK_SWAP_BYTES,   GL_PACK_LSB_FIRST};
    static constexpr GLint kDefaults[kStoreCount] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    GLint texture_ = 0;
    GLint unpackBuffer_ = 0;
    GLint packBuffer_ = 0;
    GLint stores_[kStoreCount] = {};
};

// Before C++17, static constexpr arrays that are indexed at run time need these definitions
// outside the class.
constexpr GLenum SavedTransferState::kStores[];
constexpr GLint SavedTransferState::kDefaults[];

// Binds `name` as the 2D texture; false when it is a texture of another target.
bool BindTexture(GLuint name) {
    glBindTexture(GL_TEXTURE_2D, name);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    return bound == static_cast<GLint>(name);
}

// On success the texture stays bound, which the glTexSubImage2D and glGetTexImage calls rely on;
// the caller has to save and restore the previous binding.
bool BindRegisteredTexture(const PixelTransfer& transfer) {
    // A deleted name is no texture any more; binding it would bring it back.
    if (!glIsTexture(transfer.texture) || !BindTexture(transfer.texture)) return false;
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    return width == static_cast<GLint>(transfer.width) && height == static_cast<GLint>(transfer.height);
}

size_t RowBytes(const PixelTransfer& transfer) {
    return static_cast<size_t>(transfer.width) * transfer.layout.bytesPerPixel;
}

// Rows of the Direct3D memory as GL addresses them: its pitch is a whole number of pixels.
GLint RowLength(const PixelTransfer& transfer, const D3DSharedStorage& storage) {
    return static_cast<GLint>(storage.rowPitch / transfer.layout.bytesPerPixel);
}

// GL counts row length in pixels, so the pitch must divide evenly. With 8-byte pixels and a width
// of 250, a row needs 2000 bytes: a pitch of 2048 passes and gives a row length of 256, while 2052
// is refused.
bool PitchFitsGl(const PixelTransfer& transfer, const D3DSharedStorage& storage) {
    return storage.rowPitch % transfer.layout.bytesPerPixel == 0 && storage.rowPitch >= RowBytes(transfer);
}

// The band, sized on first use; empty when memory ran out (the caller then copies nothing).
unsigned int BandRows(PixelTransfer& transfer) {
    const size_t rowBytes = RowBytes(transfer);
    // At 1920x1080 with 4 bytes per pixel a row is 7680 bytes, so 131072 / 7680 gives 17 rows, and
    // the image takes 64 passes, the last with 9 rows. A row longer than the band size still gives
    // 1, so the callers' loops always advance.
    const size_t rows = std::max<size_t>(1, std::min<size_t>(kBandBytes / rowBytes, transfer.height));
    // The band stays in the transfer between calls, so repeated locks and unlocks of the same
    // object do not allocate again.
    if (transfer.band.size() < rows * rowBytes) {
        try {
            transfer.band.resize(rows * rowBytes);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    return static_cast<unsigned int>(rows);
}

// Whether the current context reads a part of a texture (GL 4.5 or ARB_get_texture_sub_image);
// read-backs then pass through the band, otherwise the image is read whole and swapped in place.
bool ContextReadsSubImages() {
    // Without a known backend the answer is no, which leads to the whole-image path.
    const WglBackend* backend = CurrentWglBackend();
    return backend != nullptr && CurrentContextOffers(*backend, "glGetTextureSubImage");
}

void UploadSwappedInBands(PixelTransfer& transfer, const D3DSharedStorage& storage) {
    const unsigned int bandRows = BandRows(transfer);
    if (bandRows == 0) return;
    // Rows lie in the band without gaps: the row length is still the 0 set by SavedTransferState,
    // and 4-byte pixels never need padding at an alignment of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (unsigned int y = 0; y < transfer.height; y += bandRows) {
        const unsigned int rows = std::min(bandRows, transfer.height - y);
        for (unsigned int row = 0; row < rows; ++row)
            SwapRedBlue(storage.pixels + static_cast<size_t>(y + row) * storage.rowPitch,
                        transfer.band.data() + row * RowBytes(transfer), transfer.width, false);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(y), static_cast<GLsizei>(transfer.width),
                        static_cast<GLsizei>(rows), transfer.layout.format, transfer.layout.type, transfer.band.data());
    }
}

void ReadBackSwappedInBands(PixelTransfer& transfer, const D3DSharedStorage& storage) {
    const unsigned int bandRows = BandRows(transfer);
    if (bandRows == 0) return;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    const size_t bandBytes = transfer.band.size();
    for (unsigned int y = 0; y < transfer.height; y += bandRows) {
        const unsigned int rows = std::min(bandRows, transfer.height - y);
        // Reads by texture name, not through the binding, with depth 1 for a 2D image. The size
        // passed is that of the whole band, an upper limit, so it also holds for a shorter last
        // pass.
        glGetTextureSubImage(transfer.texture, 0, 0, static_cast<GLint>(y), 0, static_cast<GLsizei>(transfer.width),
                             static_cast<GLsizei>(rows), 1, transfer.layout.format, transfer.layout.type,
                             static_cast<GLsizei>(bandBytes), transfer.band.data());
        for (unsigned int row = 0; row < rows; ++row)
            SwapRedBlue(transfer.band.data() + row * RowBytes(transfer),
                        storage.pixels + static_cast<size_t>(y + row) * storage.rowPitch, transfer.width, true);
    }
}

// Without sub-image reads: GL writes the rows into the Direct3D memory, then they are swapped there.
void ReadBackSwappedInPlace(PixelTransfer& transfer, const D3DSharedStorage& storage) {
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Makes GL step by the storage's pitch, so each row lands where the loop below looks for it
    // and the bytes between rows are left alone.
    glPixelStorei(GL_PACK_ROW_LENGTH, RowLength(transfer, storage));
    glGetTexImage(GL_TEXTURE_2D, 0, transfer.layout.format, transfer.layout.type, storage.pixels);
    for (unsigned int row = 0; row < transfer.height; ++row) {
        unsigned char* pixels = storage.pixels + static_cast<size_t>(row) * storage.rowPitch;
        // Source and destination may be the same here because SwapRedBlue loads a pixel, or a
        // group of four, completely before storing it.
        SwapRedBlue(pixels, pixels, transfer.width, false);
    }
}

}  // namespace

// The GL side is described as RGBA throughout, so the BGRA layouts carry the swap flag. The sRGB
// variants differ only in internal format, as their bytes move the same way. An unlisted layout
// returns false, and registration then fails with ERROR_INVALID_DATA.
bool LayoutOf(const D3DSharedStorage& storage, PixelLayout& layout) {
    switch (storage.layout) {
    case D3D_STORAGE_BGRA8:
        layout = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, true};
        return true;
    case D3D_STORAGE_BGRA8_SRGB:
        layout = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, true};
        return true;
    case D3D_STORAGE_RGBA8:
        layout = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false};
        return true;
    case D3D_STORAGE_RGBA8_SRGB:
        layout = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false};
        return true;
    case D3D_STORAGE_RGB10A2:
        // The reversed packed type has red in the lowest ten bits, and the pixel moves as one
        // 32-bit value without a swap.
        layout = {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, false};
        return true;
    case D3D_STORAGE_RGBA16F:
        layout = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false};
        return true;
    case D3D_STORAGE_RGBA32F:
        layout = {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, false};
        return true;
    default:
        return false;
    }
}

// Exchanges bytes 0 and 2 of 4-byte pixels. The operation is its own inverse, so it serves both
// uploads and read-backs. Streamed asks for stores that bypass the cache, which suits a
// destination that is not read again soon.
void SwapRedBlue(const unsigned char* source, unsigned char* destination, size_t pixels, bool streamed) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i alphaGreen = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i redBlue = _mm_set1_epi32(0x00FF00FF);
    // Streaming stores need a 16-byte aligned address. One test covers the loop, since each step
    // advances by 16 bytes; an unaligned destination gets ordinary stores.
    const bool aligned = (reinterpret_cast<uintptr_t>(destination) & 15) == 0;
    for (; i + 4 <= pixels; i += 4) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 4));
        // For the bytes 10 20 30 40 in hex, the value is 0x40302010 and this keeps 0x00300010. The
        // two shifts give 0x00100030, and joining 0x40002000 makes 0x40102030, which is 30 20 10
        // 40 in memory.
        const __m128i swapped = _mm_and_si128(value, redBlue);
        const __m128i moved = _mm_or_si128(_mm_slli_epi32(swapped, 16), _mm_srli_epi32(swapped, 16));
        const __m128i result = _mm_or_si128(_mm_and_si128(value, alphaGreen), moved);
        __m128i* out = reinterpret_cast<__m128i*>(destination + i * 4);
        if (streamed && aligned)
            _mm_stream_si128(out, result);
        else
            _mm_storeu_si128(out, result);
    }
    // Streaming stores are weakly ordered; the fence makes them visible before later stores, such
    // as the version increase that announces these pixels.
    if (streamed && aligned) _mm_sfence();
#else
    (void)streamed;
#endif
    // Takes what the groups of four leave over, 2 of 10 pixels for instance, or everything when
    // SSE2 is not available.
    for (; i < pixels; ++i) {
        const unsigned char* in = source + i * 4;
        unsigned char* out = destination + i * 4;
        // Both bytes are read before either is written, or an in-place swap would lose one of
        // them.
        const unsigned char red = in[2], blue = in[0];
        out[0] = red;
        out[1] = in[1];
        out[2] = blue;
        out[3] = in[3];
    }
}

bool AllocateTransferTexture(PixelTransfer& transfer) {
    SavedTransferState saved;
    if (!BindTexture(transfer.texture)) return false;
    // The null pointer means storage without contents only while no unpack buffer is bound, which
    // the saver above ensures.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(transfer.layout.internalFormat),
                 static_cast<GLsizei>(transfer.width), static_cast<GLsizei>(transfer.height), 0, transfer.layout.format,
                 transfer.layout.type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // There is only level 0, so the mipmap range is cut down to it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Checked by its size rather than through the error queue, which holds the caller's errors too.
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    return width == static_cast<GLint>(transfer.width) && height == static_cast<GLint>(transfer.height);
}

bool TransferTextureIsIntact(const PixelTransfer& transfer) {
    // Binding and size queries move no pixels: only the caller's 2D binding needs putting back.
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    const bool intact = BindRegisteredTexture(transfer);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    return intact;
}

// False means that nothing was copied; UploadStorage then does not mark the object synced, and a
// later lock tries again.
bool UploadStoragePixels(PixelTransfer& transfer, const D3DSharedStorage& storage) {
    SavedTransferState saved;
    if (!BindRegisteredTexture(transfer) || !PitchFitsGl(transfer, storage)) return false;
    if (transfer.layout.swapRedBlue) {
        UploadSwappedInBands(transfer, storage);
        return true;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, RowLength(transfer, storage));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(transfer.width), static_cast<GLsizei>(transfer.height),
                    transfer.layout.format, transfer.layout.type, storage.pixels);
    return true;
}

// On false, WriteBackStorage leaves the storage version alone, so other holders are not told of
// new pixels.
bool ReadBackStoragePixels(PixelTransfer& transfer, const D3DSharedStorage& storage) {
    SavedTransferState saved;
    if (!BindRegisteredTexture(transfer) || !PitchFitsGl(transfer, storage)) return false;
    if (transfer.layout.swapRedBlue) {
        if (ContextReadsSubImages())
            ReadBackSwappedInBands(transfer, storage);
        else
            ReadBackSwappedInPlace(transfer, storage);
        return true;
    }
    // Pixels are 4, 8 or 16 bytes here, so this alignment adds no padding; the row length alone
    // carries the pitch.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, RowLength(transfer, storage));
    glGetTexImage(GL_TEXTURE_2D, 0, transfer.layout.format, transfer.layout.type, storage.pixels);
    return true;
}

// CPU copy mode: frames go through a Direct3D 11 staging texture or a Direct3D 9Ex system-memory
// surface, for drivers that cannot link OpenGL and Direct3D. Other processes still see an ordinary
// shared texture. Mapped and locked memory may pad its rows; the GL row length follows the pitch
// the driver reports, so every row lands where Direct3D expects it. Frames move through GL in the
// order the driver moves fastest; the bytes in Direct3D memory are the texture format's either way.
#include <cstdio>

#include "directx/com_reference.h"
#include "interop/host_framebuffer.h"
#include "interop/pixel_copy.h"
#include "interop/texture_pixels.h"
#include "interop/velto_pixel_buffers.h"

namespace {

ID3D11DeviceContext* ImmediateContext(veltoInterop& engine) {
    if (engine.dx11.context == nullptr && engine.dx11.device != nullptr)
        engine.dx11.device->GetImmediateContext(&engine.dx11.context);
    return engine.dx11.context;
}

bool HasLinkedSize(const veltoInterop& engine, unsigned int width, unsigned int height) {
    // The match must be exact because the Direct3D copies used here do not scale. A 1280 x 720
    // request against a 1920 x 1080 sender is refused.
    return width == engine.senderInfo.width && height == engine.senderInfo.height;
}

// The pitch as a byte count, or 0 when GL cannot address rows laid out this way.
size_t UsablePitch(INT pitch, unsigned int width, const PixelLayout& layout) {
    // The sign is tested before the cast: a pitch of -2560 turned into size_t would become a huge
    // positive number. Callers treat 0 as failure and must still unmap or unlock what they hold.
    if (pitch <= 0 || !IsUsableRowPitch(width, static_cast<size_t>(pitch), layout.bytesPerPixel)) return 0;
    return static_cast<size_t>(pitch);
}

// How a frame moves through GL: 8-bit BGRA goes as RGBA where the driver moves RGBA fastest (some
// convert BGRA pixel by pixel, over ten times slower), and red and blue trade places on the CPU
// side, in the pass over the pixels that the transfer makes anyway where it makes one.
struct GlRoute {
    PixelLayout gl;
    bool swapRedBlue;
};

GlRoute RouteOf(const PixelLayout& texel, bool driverMovesRgba) {
    const bool swap =
        driverMovesRgba && texel.format == GL_BGRA && texel.type == GL_UNSIGNED_BYTE && texel.bytesPerPixel == 4;
    GlRoute route = {texel, swap};
    if (swap) route.gl.format = GL_RGBA;
    return route;
}

// How the staging texture's pixels travel; false (with one line) for a format no CPU copy can carry.
bool StagingLayout(ID3D11Texture2D* staging, PixelLayout& layout) {
    D3D11_TEXTURE2D_DESC description = {};
    staging->GetDesc(&description);
    if (PixelLayoutOfDXGI(description.Format, layout)) return true;
    std::printf("CPU copy cannot carry texture format %u\n", static_cast<unsigned int>(description.Format));
    std::fflush(stdout);
    return false;
}

// One GPU copy between the staging texture and the shared texture, under the access mutex (or a
// shared read), waited for before it is left, so the next holder sees the whole frame.
bool CopyStagingUnderAccess(veltoInterop& engine, ID3D11Texture2D* staging, bool push) {
    if (staging == nullptr || engine.useDX9 || engine.dx11.texture == nullptr) return false;
    D3D11_TEXTURE2D_DESC description = {};
    staging->GetDesc(&description);
    if (!HasLinkedSize(engine, description.Width, description.Height)) return false;
    // A copy between textures of two sizes copies nothing: the staging texture would pass for
    // the frame (the shared texture opened may be one the sender made at another size since).
    D3D11_TEXTURE2D_DESC shared = {};
    engine.dx11.texture->GetDesc(&shared);
    if (shared.Width != description.Width || shared.Height != description.Height) return false;
    ID3D11DeviceContext* context = ImmediateContext(engine);
    if (context == nullptr) return false;
    if (!engine.EnterTextureAccess(push)) return false;
    // Either copy is waited for inside the bracket: a pull that ran after it could read a frame
    // the sender is writing.
    if (push) {
        context->CopyResource(engine.dx11.texture, staging);
    } else {
        context->CopyResource(staging, engine.dx11.texture);
    }
    engine.WaitForGPU();
    return engine.LeaveTextureAccess(push, true);
}

// The shared texture's current frame in the staging texture, mapped as `access` says: its layout,
// first byte and row pitch. False, with nothing mapped, when any step fails.
bool MapPulledStaging(veltoInterop& engine, unsigned int width, unsigned int height, D3D11_MAP access,
                      PixelLayout& layout, unsigned char*& pixels, size_t& pitch) {
    if (engine.useDX9 || !HasLinkedSize(engine, width, height)) return false;
    if (!engine.EnsureStagingTexture(width, height)) return false;
    if (!StagingLayout(engine.dx11.staging, layout)) return false;
    if (!engine.PullSharedToStaging(engine.dx11.staging)) return false;
    engine.WaitForGPU();
    ID3D11DeviceContext* context = ImmediateContext(engine);
    if (context == nullptr) return false;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (FAILED(context->Map(engine.dx11.staging, 0, access, 0, &mapped))) return false;
    pitch = UsablePitch(static_cast<INT>(mapped.RowPitch), width, layout);
    pixels = static_cast<unsigned char*>(mapped.pData);
    if (pitch == 0 || pixels == nullptr) {
        context->Unmap(engine.dx11.staging, 0);
        return false;
    }
    return true;
}

}  // namespace

bool veltoInterop::WriteFrameStaging11(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                       bool invert, GLuint hostFBO) {
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    if (useDX9 || !HasLinkedSize(*this, width, height)) return false;
    if (!EnsureStagingTexture(width, height)) return false;
    PixelLayout layout = {};
    if (!StagingLayout(dx11.staging, layout)) return false;
    const GlRoute route = RouteOf(layout, readsBgraAsRgba);
    ID3D11DeviceContext* context = ImmediateContext(*this);
    if (context == nullptr) return false;
    // Pixels exchanged where they landed are read back as well as written.
    const D3D11_MAP access = route.swapRedBlue ? D3D11_MAP_READ_WRITE : D3D11_MAP_WRITE;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (FAILED(context->Map(dx11.staging, 0, access, 0, &mapped))) return false;
    size_t pitch = UsablePitch(static_cast<INT>(mapped.RowPitch), width, layout);
    if (mapped.pData == nullptr || pitch == 0) {
        context->Unmap(dx11.staging, 0);
        return false;
    }
    unsigned char* pixels = static_cast<unsigned char*>(mapped.pData);
    bool filled = false;
    if (UsesPixelBuffers(*this)) {
        filled = ReadbackRowsThroughPBO(*this, textureID, textureTarget, width, height, pixels, pitch, route.gl, invert,
                                        hostFBO, route.swapRedBlue);
    } else if (route.swapRedBlue) {
        // The exchange passes over every pixel: it flips the rows in the same pass, for no blit.
        filled = ReadTexturePixels(*this, textureID, textureTarget, width, height, pixels, pitch, route.gl, hostFBO);
        if (filled) SwapRedBlueInPlace(pixels, pitch, width, height, invert);
    } else if (invert) {
        EnsureLocalTexture(width, height, layout.localFormat);
        filled =
            FramebufferCopy(textureID, textureTarget, localTexture.name, GL_TEXTURE_2D, width, height, true, hostFBO) &&
            ReadTexturePixels(*this, localTexture.name, GL_TEXTURE_2D, width, height, pixels, pitch, layout, hostFBO);
    } else {
        filled = ReadTexturePixels(*this, textureID, textureTarget, width, height, pixels, pitch, layout, hostFBO);
    }
    context->Unmap(dx11.staging, 0);
    // A staging texture that was not filled is not published: receivers keep the last whole frame.
    return filled && PushStagingToShared(dx11.staging);
}

bool veltoInterop::ReadFrameStaging11(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                      bool invert, GLuint hostFBO) {
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    PixelLayout layout = {};
    unsigned char* pixels = nullptr;
    size_t pitch = 0;
    // The format is known once the staging texture is; a staging texture always has both CPU
    // accesses, so it can be mapped for writing when the exchange is made where the frame lies.
    const bool buffered = UsesPixelBuffers(*this);
    PixelLayout shared = {};
    const bool knownFormat = PixelLayoutOfDXGI(SharedTextureFormat(), shared);
    const bool swapsWhereItLies = knownFormat && !buffered && RouteOf(shared, uploadsBgraAsRgba).swapRedBlue;
    const D3D11_MAP access = swapsWhereItLies ? D3D11_MAP_READ_WRITE : D3D11_MAP_READ;
    if (!MapPulledStaging(*this, width, height, access, layout, pixels, pitch)) return false;
    const GlRoute route = RouteOf(layout, uploadsBgraAsRgba);
    ID3D11DeviceContext* context = dx11.context;
    bool filled = true;
    if (buffered) {
        filled = UploadRowsThroughPBO(*this, textureID, textureTarget, width, height, pixels, pitch, route.gl, invert,
                                      route.swapRedBlue);
    } else if (route.swapRedBlue && swapsWhereItLies) {
        // The exchange passes over every pixel: it flips the rows in the same pass, for no blit.
        SwapRedBlueInPlace(pixels, pitch, width, height, invert);
        UploadTexturePixels(textureID, textureTarget, width, height, pixels, pitch, route.gl);
    } else if (invert) {
        EnsureLocalTexture(width, height, layout.localFormat);
        UploadTexturePixels(localTexture.name, GL_TEXTURE_2D, width, height, pixels, pitch, layout);
        filled =
            FramebufferCopy(localTexture.name, GL_TEXTURE_2D, textureID, textureTarget, width, height, true, hostFBO);
    } else {
        UploadTexturePixels(textureID, textureTarget, width, height, pixels, pitch, layout);
    }
    context->Unmap(dx11.staging, 0);
    return filled;
}

bool veltoInterop::ReadPixelsStaging11(unsigned char* destination, size_t rowPitch, unsigned int width,
                                       unsigned int height, bool invert, GLuint hostFBO) {
    PixelLayout layout = {};
    unsigned char* pixels = nullptr;
    size_t pitch = 0;
    if (!MapPulledStaging(*this, width, height, D3D11_MAP_READ, layout, pixels, pitch)) return false;
    const bool bgra = layout.format == GL_BGRA;
    const bool carried =
        layout.type == GL_UNSIGNED_BYTE && layout.bytesPerPixel == 4 && (bgra || layout.format == GL_RGBA);
    if (carried) CopyRows(hasSSE2, pixels, pitch, destination, rowPitch, width, height, invert, bgra);
    dx11.context->Unmap(dx11.staging, 0);
    return carried || ReadPixelsThroughTexture(destination, rowPitch, width, height, invert, hostFBO);
}

bool veltoInterop::WriteFrameSurface9(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                      bool invert, GLuint hostFBO) {
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    if (!useDX9 || !HasLinkedSize(*this, width, height)) return false;
    if (!EnsureSystemSurface(width, height)) return false;
    const PixelLayout layout = Bgra8Layout();
    const GlRoute route = RouteOf(layout, readsBgraAsRgba);
    // Read as BGRA, the frame is first blitted (flipped where asked) into a texture of the engine's;
    // read as RGBA it comes straight from the caller's texture, the CPU exchange flipping it.
    GLuint source = textureID;
    GLuint sourceTarget = textureTarget;
    if (!route.swapRedBlue) {
        EnsureLocalTexture(width, height, layout.localFormat);
        if (!FramebufferCopy(textureID, textureTarget, localTexture.name, GL_TEXTURE_2D, width, height, invert,
                             hostFBO))
            return false;
        source = localTexture.name;
        sourceTarget = GL_TEXTURE_2D;
    }
    const bool flipOnCpu = route.swapRedBlue && invert;
    D3DLOCKED_RECT locked = {};
    if (FAILED(dx9.surface->LockRect(&locked, nullptr, D3DLOCK_DISCARD))) return false;
    size_t pitch = UsablePitch(locked.Pitch, width, layout);
    unsigned char* pixels = static_cast<unsigned char*>(locked.pBits);
    if (pixels == nullptr || pitch == 0) {
        dx9.surface->UnlockRect();
        return false;
    }
    bool filled = false;
    if (UsesPixelBuffers(*this)) {
        filled = ReadbackRowsThroughPBO(*this, source, sourceTarget, width, height, pixels, pitch, route.gl, flipOnCpu,
                                        hostFBO, route.swapRedBlue);
    } else {
        filled = ReadTexturePixels(*this, source, sourceTarget, width, height, pixels, pitch, route.gl, hostFBO);
        if (filled && route.swapRedBlue) SwapRedBlueInPlace(pixels, pitch, width, height, flipOnCpu);
    }
    dx9.surface->UnlockRect();
    return filled && PushSurfaceToShared(dx9.surface);
}

bool veltoInterop::ReadFrameSurface9(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                     bool invert, GLuint hostFBO) {
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    if (!useDX9 || !HasLinkedSize(*this, width, height)) return false;
    if (!EnsureSystemSurface(width, height)) return false;
    const PixelLayout layout = Bgra8Layout();
    const GlRoute route = RouteOf(layout, uploadsBgraAsRgba);
    const bool buffered = UsesPixelBuffers(*this);
    // Uploaded as BGRA, the frame goes into a texture of the engine's and is blitted (flipped where
    // asked) into the caller's; uploaded as RGBA it goes straight in, the CPU exchange flipping it.
    // An exchange where the frame lies needs the surface locked for writing.
    if (!route.swapRedBlue) EnsureLocalTexture(width, height, layout.localFormat);
    const DWORD lockFlags =
        route.swapRedBlue && !buffered ? D3DLOCK_NO_DIRTY_UPDATE : D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE;
    if (dx9.texture == nullptr || dx9.device == nullptr) return false;
    if (!EnterTextureAccess(false)) return false;
    IDirect3DSurface9* level0 = nullptr;
    if (FAILED(dx9.texture->GetSurfaceLevel(0, &level0)) || level0 == nullptr) {
        LeaveTextureAccess(false, false);
        return false;
    }
    D3DLOCKED_RECT locked = {};
    bool copied = SUCCEEDED(dx9.device->GetRenderTargetData(level0, dx9.surface));
    bool lockedOk = copied && SUCCEEDED(dx9.surface->LockRect(&locked, nullptr, lockFlags));
    size_t pitch = lockedOk ? UsablePitch(locked.Pitch, width, layout) : 0;
    if (pitch == 0 || locked.pBits == nullptr) {
        if (lockedOk) dx9.surface->UnlockRect();
        level0->Release();
        LeaveTextureAccess(false, false);
        return false;
    }
    unsigned char* pixels = static_cast<unsigned char*>(locked.pBits);
    bool filled = true;
    if (route.swapRedBlue && buffered) {
        filled =
            UploadRowsThroughPBO(*this, textureID, textureTarget, width, height, pixels, pitch, route.gl, invert, true);
    } else if (route.swapRedBlue) {
        SwapRedBlueInPlace(pixels, pitch, width, height, invert);
        UploadTexturePixels(textureID, textureTarget, width, height, pixels, pitch, route.gl);
    } else {
        if (buffered) {
            filled = UploadRowsThroughPBO(*this, localTexture.name, GL_TEXTURE_2D, width, height, pixels, pitch, layout,
                                          false, false);
        } else {
            UploadTexturePixels(localTexture.name, GL_TEXTURE_2D, width, height, pixels, pitch, layout);
        }
        filled = filled && FramebufferCopy(localTexture.name, GL_TEXTURE_2D, textureID, textureTarget, width, height,
                                           invert, hostFBO);
    }
    dx9.surface->UnlockRect();
    level0->Release();
    return LeaveTextureAccess(false, filled);
}

bool veltoInterop::EnsureStagingTexture(unsigned int width, unsigned int height) {
    if (dx11.staging != nullptr) {
        D3D11_TEXTURE2D_DESC description = {};
        dx11.staging->GetDesc(&description);
        if (description.Width == width && description.Height == height) return true;
        ReleaseReference(dx11.staging);
    }
    if (dx11.device == nullptr) return false;
    return directX.CreateStagingDX11Texture(dx11.device, width, height, SharedTextureFormat(), &dx11.staging);
}

bool veltoInterop::EnsureSystemSurface(unsigned int width, unsigned int height) {
    if (dx9.surface != nullptr) {
        D3DSURFACE_DESC description = {};
        if (SUCCEEDED(dx9.surface->GetDesc(&description)) && description.Width == width && description.Height == height)
            return true;
        ReleaseReference(dx9.surface);
    }
    if (dx9.device == nullptr) return false;
    IDirect3DSurface9* created = nullptr;
    if (FAILED(dx9.device->CreateOffscreenPlainSurface(width, height, static_cast<D3DFORMAT>(dx9Format),
                                                       D3DPOOL_SYSTEMMEM, &created, nullptr)) ||
        created == nullptr) {
        if (created != nullptr) created->Release();
        return false;
    }
    dx9.surface = created;
    return true;
}

bool veltoInterop::PushStagingToShared(ID3D11Texture2D* staging) {
    return CopyStagingUnderAccess(*this, staging, true);
}

bool veltoInterop::PullSharedToStaging(ID3D11Texture2D* staging) {
    return CopyStagingUnderAccess(*this, staging, false);
}

bool veltoInterop::PushSurfaceToShared(IDirect3DSurface9* surface) {
    if (surface == nullptr || !useDX9) return false;
    if (!EnterTextureAccess(true)) return false;
    const bool updated = directX.UpdateSharedDX9Texture(dx9.device, dx9.texture, surface);
    return LeaveTextureAccess(true, updated);
}

DXGI_FORMAT veltoInterop::SharedTextureFormat() const {
    if (dx11.texture == nullptr) return static_cast<DXGI_FORMAT>(dx11Format);
    D3D11_TEXTURE2D_DESC description = {};
    dx11.texture->GetDesc(&description);
    return description.Format;
}

void veltoInterop::WaitForGPU() {
    ID3D11DeviceContext* context = ImmediateContext(*this);
    if (context == nullptr) return;
    context->Flush();
    D3D11_QUERY_DESC description = {D3D11_QUERY_EVENT, 0};
    ID3D11Query* query = nullptr;
    if (FAILED(dx11.device->CreateQuery(&description, &query)) || query == nullptr) return;
    context->End(query);
    // A tight poll: the access mutex is held meanwhile and should be released the moment the GPU is done.
    while (context->GetData(query, nullptr, 0, 0) == S_FALSE) {
    }
    query->Release();
}

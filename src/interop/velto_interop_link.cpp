// Creating the shared Direct3D texture of a sender (or opening a receiver's), linking it to an
// OpenGL texture, announcing the sender, and taking all of it down again.
#include <cstdio>
#include <cstring>

#include "interop/velto_interop.h"
#include "interop/velto_pixel_formats.h"
#include "interop/sender_plausibility.h"
#include "directx/com_reference.h"
#include "registry/block_lock.h"
#include "registry/sender_name_rules.h"

namespace {

void ShowEngineWarning(const char* text) { MessageBoxA(nullptr, text, "VELTO", MB_OK | MB_ICONWARNING); }

// The Direct3D 9 format a sender or receiver gets for a requested code; false for codes that
// Direct3D 9 cannot share.
bool ChooseDX9Format(DWORD requested, DWORD& current, DWORD& chosen) {
    switch (requested) {
    case 0:
        chosen = current;
        return true;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case D3DFMT_A8R8G8B8:
        current = chosen = D3DFMT_A8R8G8B8;
        return true;
    case D3DFMT_X8R8G8B8:
        current = chosen = D3DFMT_X8R8G8B8;
        return true;
    default:
        return false;
    }
}

bool IsDX9ReceivableFormat(DWORD format) {
    return format == 0 || format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 ||
           format == DXGI_FORMAT_B8G8R8A8_UNORM;
}

// Only a name whose description block no process holds is stale; a record that is merely busy
// (its lock timed out) belongs to a live sender, which stays listed. The list is locked from the
// test to the removal, so a new sender of that name, which lists it and makes its block under
// the same lock, is never taken off in between.
void UnlistIfStale(veltoSenderNames& names, const char* name) {
    BlockLock list(names.senderNamesBlock);
    if (list && !names.SenderBlockExists(name)) names.UnlistSenderName(name);
}

// Finds the record of the sender to receive: the named one, or the active one for an empty name.
// The name actually used is left in resolved.
bool FetchReceivedSender(veltoSenderNames& names, const char* senderName, char (&resolved)[256], SenderInfo& record) {
    CopyNameBuffer(resolved, senderName);
    if (resolved[0] == '\0') {
        char active[256] = {};
        if (!names.ReadActiveName(active)) return false;
        active[sizeof(active) - 1] = '\0';
        if (!names.FetchSenderInfo(active, record)) return false;
        CopyNameBuffer(resolved, active);
    }
    if (!names.IsNameListed(resolved)) return false;
    if (!names.FetchSenderInfo(resolved, record)) {
        UnlistIfStale(names, resolved);
        return false;
    }
    return true;
}

// Makes the engine describe the sender to receive; the name actually used is left in resolved.
bool ResolveInto(veltoInterop& engine, const char* senderName, char (&resolved)[256]) {
    SenderInfo record = {};
    if (!FetchReceivedSender(engine.senderNames, senderName, resolved, record)) return false;
    engine.senderInfo.width = record.width;
    engine.senderInfo.height = record.height;
    engine.senderInfo.format = record.format;
    engine.senderInfo.shareHandle = record.shareHandle;
    engine.sharedHandle = WidenShareHandle(record.shareHandle);
    return true;
}

// Registers the engine's shared texture with its linked GL texture, giving up the registration
// of an earlier link first; prints failureLine when the link cannot be made. A receiver only ever
// reads through its link, so it registers it for reading: its unlocks then write nothing back.
bool Relink(veltoInterop& engine, void* device, void* texture, bool receive, const char* failureLine) {
    if (engine.interopDevice != nullptr && engine.interopObject != nullptr && wglDXUnregisterObjectNV != nullptr)
        wglDXUnregisterObjectNV(engine.interopDevice, engine.interopObject);
    engine.interopObject = engine.LinkGLDXtextures(device, texture, engine.sharedHandle, engine.linkedTexture,
                                                   receive ? WGL_ACCESS_READ_ONLY_NV : WGL_ACCESS_READ_WRITE_NV);
    if (engine.interopObject != nullptr) return true;
    std::printf("%s", failureLine);
    std::fflush(stdout);
    return false;
}

// The GL context that the link was made in is gone (or not current): its GL names cannot be
// deleted, but the interop device still holds the shared texture, which must not stay open for
// the rest of the process. Closing the device needs no GL work; it ends every registration.
void CloseInteropDeviceWithoutContext(veltoInterop& engine) {
    if (engine.interopDevice == nullptr) return;
    std::printf("ReleaseInterop - no GL context : DirectX side of the link released, GL objects left\n");
    std::fflush(stdout);
    if (wglDXCloseDeviceNV != nullptr) wglDXCloseDeviceNV(engine.interopDevice);
    engine.interopDevice = nullptr;
    engine.interopObject = nullptr;
}

}  // namespace

bool veltoInterop::CreateInterop(HWND window, const char* senderName, unsigned int width, unsigned int height,
                                 DWORD format, bool receive) {
    if (wglGetCurrentContext() == nullptr) {
        ShowEngineWarning("CreateInterop - no GL context");
        return false;
    }

    // A receiver's format is the sender's: whether Direct3D 9 can open it is told once the
    // sender's record is read, with the message that says why it cannot.
    DWORD chosenFormat = dx11Format;
    if (useDX9 && !receive) {
        if (!ChooseDX9Format(format, dx9Format, chosenFormat)) return false;
    } else if (!receive && format != 0) {
        dx11Format = chosenFormat = format;
    }

    // The access mutex must be the one of the sender actually received, also when the active
    // sender was asked for with an empty name.
    char mutexName[256] = {};
    CopyNameBuffer(mutexName, senderName);
    if (receive) {
        if (!ResolveInto(*this, senderName, mutexName)) {
            ShowEngineWarning("Cannot retrieve sender information.");
            std::printf("CreateInterop error 1\n");
            std::fflush(stdout);
            return false;
        }
        if (useDX9 && !IsDX9ReceivableFormat(senderInfo.format)) {
            ShowEngineWarning("Incompatible sender texture format.");
            return false;
        }
        if (useDX9 && !ChooseDX9Format(format, dx9Format, chosenFormat)) return false;
    }

    if (!OpenDevice(window, useDX9)) {
        ShowEngineWarning("Cannot open DirectX.");
        std::printf("CreateInterop error 2\n");
        std::fflush(stdout);
        return false;
    }

    bool created = glGenFramebuffersEXT != nullptr && glDeleteFramebuffersEXT != nullptr;
    if (created) {
        if (framebuffer != 0) {
            glDeleteFramebuffersEXT(1, &framebuffer);
            framebuffer = 0;
        }
        glGenFramebuffersEXT(1, &framebuffer);
        if (linkedTexture != 0) {
            glDeleteTextures(1, &linkedTexture);
            linkedTexture = 0;
        }
        glGenTextures(1, &linkedTexture);
        created = useDX9 ? CreateInteropDX9(width, height, chosenFormat, receive)
                         : CreateDX11interop(width, height, chosenFormat, receive);
    }
    if (!created && refusedTextureWidth != 0) {
        // Said once: a receiver's poll tries again every frame.
        char backing[64];
        std::snprintf(backing, sizeof(backing), "its shared texture is %lu x %lu",
                      static_cast<unsigned long>(refusedTextureWidth),
                      static_cast<unsigned long>(refusedTextureHeight));
        ReportImplausibleSender(mutexName, width, height, backing);
        refusedTextureWidth = refusedTextureHeight = 0;
        ReleaseInterop(false);
        return false;
    }
    if (!created) {
        std::printf("CreateInterop error 3\n");
        std::fflush(stdout);
        ShowEngineWarning("Cannot create DirectX/OpenGL interop");
        ReleaseInterop(false);
        return false;
    }

    if (!receive && !senderNames.PublishSender(senderName, width, height, sharedHandle, chosenFormat)) {
        std::printf("CreateInterop error 4\n");
        std::fflush(stdout);
        ShowEngineWarning("Cannot create Velto sender.");
        ReleaseInterop(false);
        return false;
    }

    senderInfo.shareHandle = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(sharedHandle));
    senderInfo.width = width;
    senderInfo.height = height;

    if (!receive) {
        SenderInfo record = {};
        if (senderNames.FetchSenderInfo(senderName, record)) {
            std::memset(record.hostPath, 0, sizeof(record.hostPath));
            GetModuleFileNameA(nullptr, record.hostPath, sizeof(record.hostPath));
            record.hostPath[sizeof(record.hostPath) - 1] = '\0';
            senderNames.StoreSenderInfo(senderName, record);
        }
    }

    directX.DiscardAccessMutex(accessMutex);
    directX.OpenAccessMutex(mutexName, accessMutex);
    return true;
}

bool veltoInterop::CreateInteropDX9(unsigned int width, unsigned int height, DWORD format, bool receive) {
    if (!receive) sharedHandle = nullptr;
    ReleaseReference(dx9.texture);
    if (!directX.CreateSharedDX9Texture(dx9.device, width, height, static_cast<D3DFORMAT>(format), dx9.texture,
                                        sharedHandle)) {
        std::printf("    CreateSharedDX9Texture failed\n");
        std::fflush(stdout);
        return false;
    }
    if (cpuMode) {
        ReleaseReference(dx9.surface);
        IDirect3DSurface9* surface = nullptr;
        if (dx9.device->CreateOffscreenPlainSurface(width, height, static_cast<D3DFORMAT>(format), D3DPOOL_SYSTEMMEM,
                                                    &surface, nullptr) != S_OK) {
            if (surface != nullptr) surface->Release();
            std::printf("    DX9 create texture surface failed\n");
            std::fflush(stdout);
            return false;
        }
        dx9.surface = surface;
        return true;
    }
    return Relink(*this, dx9.device, dx9.texture, receive, "    DX9 LinkGLDXtextures failed\n");
}

bool veltoInterop::CreateDX11interop(unsigned int width, unsigned int height, DWORD format, bool receive) {
    ReleaseReference(dx11.texture);
    if (receive) {
        void* opened = nullptr;
        HRESULT result = dx11.device->OpenSharedResource(sharedHandle, IID_ID3D11Resource, &opened);
        ID3D11Resource* resource = static_cast<ID3D11Resource*>(opened);
        D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
        if (result == S_OK && resource != nullptr) resource->GetType(&dimension);
        if (result != S_OK || dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
            // Only a 2D texture can be linked; anything else opened here is given back.
            if (resource != nullptr) resource->Release();
            std::printf("    CreateDX11interop - error 1\n");
            std::fflush(stdout);
            return false;
        }
        dx11.texture = static_cast<ID3D11Texture2D*>(resource);
        // Nothing is made at the record's size (a staging texture, GL storage) before the record
        // is known to be this texture's.
        D3D11_TEXTURE2D_DESC description = {};
        dx11.texture->GetDesc(&description);
        if (description.Width != width || description.Height != height) {
            ReleaseReference(dx11.texture);
            refusedTextureWidth = description.Width;
            refusedTextureHeight = description.Height;
            return false;
        }
    } else {
        sharedHandle = nullptr;
        if (!directX.CreateSharedDX11Texture(dx11.device, width, height, static_cast<DXGI_FORMAT>(format),
                                             &dx11.texture, sharedHandle)) {
            std::printf("    CreateDX11interop - error 2\n");
            std::fflush(stdout);
            return false;
        }
    }
    if (cpuMode) {
        if (dx11.staging != nullptr) {
            ReleaseReference(dx11.staging);
            if (dx11.context == nullptr) dx11.device->GetImmediateContext(&dx11.context);
            if (dx11.context != nullptr) dx11.context->Flush();
        }
        PixelLayout layout = {};
        if (!PixelLayoutOfDXGI(SharedTextureFormat(), layout)) {
            std::printf("    DX11 CPU copy cannot carry texture format %u\n",
                        static_cast<unsigned int>(SharedTextureFormat()));
            std::fflush(stdout);
            return false;
        }
        if (!directX.CreateStagingDX11Texture(dx11.device, width, height, SharedTextureFormat(), &dx11.staging)) {
            std::printf("    DX11 create staging texture failed\n");
            std::fflush(stdout);
            return false;
        }
        return true;
    }
    return Relink(*this, dx11.device, dx11.texture, receive, "    DX11 LinkGLDXtextures failed\n");
}

HANDLE veltoInterop::LinkGLDXtextures(void* dxDevice, void* sharedTexture, HANDLE shareHandle, GLuint glTexture,
                                      GLenum access) {
    if (interopDevice == nullptr && wglDXOpenDeviceNV != nullptr) interopDevice = wglDXOpenDeviceNV(dxDevice);
    if (interopDevice == nullptr) {
        std::printf("    LinkGLDXtextures error 1 : could not create interop device from pDXdevice\n");
        std::fflush(stdout);
        return nullptr;
    }
    if (wglDXSetResourceShareHandleNV == nullptr || !wglDXSetResourceShareHandleNV(sharedTexture, shareHandle)) {
        std::printf("    LinkGLDXtextures error 2 : wglDXSetResourceShareHandleNV failed\n");
        std::fflush(stdout);
        return nullptr;
    }
    HANDLE object = nullptr;
    if (wglDXRegisterObjectNV != nullptr)
        object = wglDXRegisterObjectNV(interopDevice, sharedTexture, glTexture, GL_TEXTURE_2D, access);
    if (object == nullptr) {
        std::printf("    LinkGLDXtextures error 3 : wglDXRegisterObjectNV failed\n");
        std::fflush(stdout);
    }
    return object;
}

bool veltoInterop::ResolveSenderInfo(const char* senderName) {
    char resolved[256] = {};
    return ResolveInto(*this, senderName, resolved);
}

void veltoInterop::ReleaseInterop(bool final) {
    if (wglGetCurrentContext() != nullptr) {
        if (!final && interopDevice != nullptr && interopObject != nullptr && wglDXUnregisterObjectNV != nullptr) {
            wglDXUnregisterObjectNV(interopDevice, interopObject);
            interopObject = nullptr;
        }
        if (interopDevice != nullptr) {
            if (wglDXCloseDeviceNV != nullptr) wglDXCloseDeviceNV(interopDevice);
            interopDevice = nullptr;
            // Closing the device ends every registration made on it.
            interopObject = nullptr;
        }
        if (framebuffer != 0 && glDeleteFramebuffersEXT != nullptr) {
            glDeleteFramebuffersEXT(1, &framebuffer);
            framebuffer = 0;
        }
        if (pixelBuffers.Made() && glDeleteBuffers != nullptr) pixelBuffers.Delete();
        if (linkedTexture != 0) {
            glDeleteTextures(1, &linkedTexture);
            linkedTexture = 0;
        }
        localTexture.Delete();
        pixelsTexture.Delete();
    } else {
        CloseInteropDeviceWithoutContext(*this);
    }
    // Both halves are guarded by their own device, so whichever API the engine used (or switched
    // from) gives everything back.
    ReleaseDX9Objects(final);
    ReleaseDX11Objects(final);
    directX.DiscardAccessMutex(accessMutex);
}

void veltoInterop::ReleaseDX9Objects(bool final) { dx9.Release(final); }

void Direct3D9Set::Release(bool final) {
    if (d3d == nullptr) return;
    ReleaseReference(texture);
    ReleaseReference(surface);
    if (final) {
        ReleaseReference(device);
        ReleaseReference(d3d);
    }
}

void veltoInterop::ReleaseDX11Objects(bool final) { dx11.Release(final); }

void Direct3D11Set::Release(bool final) {
    if (device == nullptr) return;
    if (context == nullptr) device->GetImmediateContext(&context);
    if (texture != nullptr) {
        ReleaseReference(texture);
        if (context != nullptr) context->Flush();
    }
    if (staging != nullptr) {
        ReleaseReference(staging);
        if (context != nullptr) context->Flush();
    }
    if (final) {
        ReleaseReference(context);
        ReleaseReference(device);
    }
}

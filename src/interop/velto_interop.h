// The texture-sharing engine: configuration, the Direct3D device, the link between an OpenGL
// texture and a shared Direct3D texture, and the frame transfers of the three share modes.
#pragma once

#include "directx/velto_directx.h"
#include "glext/velto_glext.h"
#include "interop/direct3d11_set.h"
#include "interop/direct3d9_set.h"
#include "interop/engine_texture.h"
#include "interop/pixel_buffer_pair.h"
#include "platform/d3d.h"
#include "platform/gl.h"
#include "registry/sender_frames.h"
#include "registry/sender_info.h"
#include "registry/shared_pixel_block.h"
#include "registry/velto_sender_names.h"

#define VELTO_LARGE_IMAGE_WIDTH 320
#define VELTO_LARGE_IMAGE_HEIGHT 240

class veltoInterop {
public:
    veltoInterop();
    ~veltoInterop();
    veltoInterop(const veltoInterop&) = delete;
    veltoInterop& operator=(const veltoInterop&) = delete;

    // Configuration and device (engine object)
    bool SetupExtensions();
    bool ReadMemoryShareSetting();
    bool OpenDevice(HWND window, bool wantDX9);
    bool OpenDevice9Ex(HWND window);
    bool WriteFrame(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height, bool invert,
                    GLuint hostFBO);
    bool ReadFrame(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height, bool invert,
                   GLuint hostFBO);
    // The newest frame straight into CPU memory, as 8-bit RGBA rows rowPitch bytes apart (GL row 0
    // first; the picture's top row first when invert): no texture of the caller's, and no pass
    // through one where the mode lets the pixels be read where they already are.
    bool ReadFramePixels(unsigned char* destination, size_t rowPitch, unsigned int width, unsigned int height,
                         bool invert, GLuint hostFBO);

    // Linking and clean-up
    bool CreateInterop(HWND window, const char* senderName, unsigned int width, unsigned int height, DWORD format,
                       bool receive);
    bool CreateInteropDX9(unsigned int width, unsigned int height, DWORD format, bool receive);
    bool CreateDX11interop(unsigned int width, unsigned int height, DWORD format, bool receive);
    HANDLE LinkGLDXtextures(void* dxDevice, void* sharedTexture, HANDLE shareHandle, GLuint glTexture,
                            GLenum access = WGL_ACCESS_READ_WRITE_NV);
    bool ResolveSenderInfo(const char* senderName);
    void ReleaseInterop(bool final);
    void ReleaseDX9Objects(bool final);
    void ReleaseDX11Objects(bool final);

    // GPU interop transfers and the GPU-side helpers
    bool WriteFrameGLDX(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height, bool invert,
                        GLuint hostFBO);
    bool ReadFrameGLDX(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height, bool invert,
                       GLuint hostFBO);
    // Reads the linked texture itself, under the access mutex and the interop lock.
    bool ReadPixelsGLDX(unsigned char* destination, size_t rowPitch, unsigned int width, unsigned int height,
                        bool invert, GLuint hostFBO);
    HRESULT LockLinkedObject(HANDLE device, HANDLE object);
    HRESULT UnlockLinkedObject(HANDLE device, HANDLE object);
    bool FramebufferCopy(GLuint sourceID, GLuint sourceTarget, GLuint destID, GLuint destTarget, unsigned int width,
                         unsigned int height, bool invert, GLuint hostFBO);
    // internalFormat: GL_RGBA for 8-bit frames; the frame's own for 10-bit and float ones, which
    // an 8-bit texture would round.
    void EnsureLocalTexture(unsigned int width, unsigned int height, GLenum internalFormat = GL_RGBA);
    void ReportFramebufferStatus(GLenum status);

    // CPU copy transfers
    bool WriteFrameStaging11(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                             bool invert, GLuint hostFBO);
    bool ReadFrameStaging11(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                            bool invert, GLuint hostFBO);
    bool WriteFrameSurface9(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                            bool invert, GLuint hostFBO);
    bool ReadFrameSurface9(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height, bool invert,
                           GLuint hostFBO);
    // Copies out of the mapped staging texture when it holds 8-bit RGBA or BGRA; other formats go
    // through ReadPixelsThroughTexture.
    bool ReadPixelsStaging11(unsigned char* destination, size_t rowPitch, unsigned int width, unsigned int height,
                             bool invert, GLuint hostFBO);
    // The transfers that cannot hand over pixels where they are: the frame into pixelsTexture, then
    // read back from it.
    bool ReadPixelsThroughTexture(unsigned char* destination, size_t rowPitch, unsigned int width, unsigned int height,
                                  bool invert, GLuint hostFBO);
    bool EnsureStagingTexture(unsigned int width, unsigned int height);
    bool EnsureSystemSurface(unsigned int width, unsigned int height);
    bool PushStagingToShared(ID3D11Texture2D* staging);
    bool PullSharedToStaging(ID3D11Texture2D* staging);
    bool PushSurfaceToShared(IDirect3DSurface9* surface);
    void WaitForGPU();
    // The staging texture is the shared texture's CPU twin, so it takes the shared texture's format
    // (a receiver's may be any format its sender chose); dx11Format while there is none.
    DXGI_FORMAT SharedTextureFormat() const;

    // The guard of every transfer of the shared texture: the access mutex and the frame block's
    // bracket. A write marks the frame incomplete until it is whole; a receiver of a sender with a
    // frame block reads beside the other receivers without the mutex (the sender's write waits a
    // lock wait at most for them) and refuses an incomplete frame. False: no transfer now, and
    // nothing is held. LeaveTextureAccess tells whether the transfer's result stands (a read: the
    // frame stayed whole while it was copied).
    bool EnterTextureAccess(bool write);
    bool LeaveTextureAccess(bool write, bool transferred);
    bool SharedReads() const { return frameReader != nullptr && frameReader->IsOpen(); }

    // Memory-share transfers
    bool WriteFrameMemory(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height, bool invert,
                          GLuint hostFBO);
    bool ReadFrameMemory(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height, bool invert,
                         GLuint hostFBO);
    // The part of ReadFrameMemory that needs the block: its pixels into the given texture (the
    // local one, or the caller's where it has the block's layout).
    bool UploadFrameMemory(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height);
    // Copies out of the block under its mutex (which it gives back with the receiver's hold).
    bool ReadPixelsMemory(unsigned char* destination, size_t rowPitch, unsigned int width, unsigned int height,
                          bool invert);

    // Pixel buffers and pixel copy
    bool UploadThroughPBO(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                          const unsigned char* source, GLenum glFormat, bool invert);
    bool ReadbackThroughPBO(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                            unsigned char* destination, GLenum glFormat, bool invert, GLuint hostFBO);

    // Members, in the engine's order
    veltoSenderNames senderNames;
    veltoDirectX directX;
    bool hasSSE2 = false;
    SharedPixelBlock pixelBlock;
    bool useDX9 = false;
    bool cpuMode = false;
    bool memoryShareMode = false;
    DWORD dx9Format = D3DFMT_A8R8G8B8;
    DWORD dx11Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    GLuint linkedTexture = 0;
    GLuint framebuffer = 0;
    Direct3D9Set dx9;
    HANDLE sharedHandle = nullptr;
    Direct3D11Set dx11;
    bool fboAvailable = false;
    bool blitAvailable = false;
    bool bufferingMode = false;
    bool interopAvailable = false;
    SenderInfo senderInfo = {};
    // The real size of a sender's shared texture whose record says another (0: none refused).
    DWORD refusedTextureWidth = 0;
    DWORD refusedTextureHeight = 0;
    EngineTexture localTexture;
    // The texture ReadPixelsThroughTexture receives into (8-bit RGBA), apart from localTexture,
    // which those transfers use for themselves.
    EngineTexture pixelsTexture;
    PixelBufferPair pixelBuffers;
    HANDLE interopDevice = nullptr;
    HANDLE interopObject = nullptr;
    HANDLE accessMutex = nullptr;
    // Whether the last extension load found the buffer-object entry points (EXTCAP_PBO).
    bool pboAvailable = false;
    // Whether the driver moves 8-bit textures fastest as RGBA, into them and out of them: 8-bit
    // BGRA frames then travel through GL as RGBA, red and blue exchanged on the CPU side.
    bool uploadsBgraAsRgba = false;
    bool readsBgraAsRgba = false;
    // A receiver's hold over the pixel block for the current call, given back by the memory-share
    // read once the block is uploaded; null outside a receiver's call.
    PixelBlockHold* blockHold = nullptr;
    // The sender's frame block (null for a receiver), and a receiver's slot in its sender's (null,
    // or not open, for a sender without one): owned by the controller.
    SenderFrameWriter* frameWriter = nullptr;
    SenderFrameReader* frameReader = nullptr;
};

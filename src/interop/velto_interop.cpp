// The engine object: construction, configuration from the registry, the capability flags of an
// extension load, the Direct3D device, and the routing of each frame to the current share mode.
#include "interop/velto_interop.h"

#include "interop/velto_caller_gl_state.h"
#include "interop/texture_pixels.h"

#include <cstdio>
#include <cstring>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace {

// One CPUID query; false where the processor has no such instruction.
bool QueryCpuid(unsigned int leaf, unsigned int registers[4]) {
#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
    int values[4] = {};
    __cpuid(values, static_cast<int>(leaf));
    for (int i = 0; i < 4; ++i) registers[i] = static_cast<unsigned int>(values[i]);
    return true;
#elif defined(__i386__) || defined(__x86_64__)
    __asm__ __volatile__("cpuid"
                         : "=a"(registers[0]), "=b"(registers[1]), "=c"(registers[2]), "=d"(registers[3])
                         : "a"(leaf), "c"(0));
    return true;
#else
    (void)leaf;
    registers[0] = registers[1] = registers[2] = registers[3] = 0;
    return false;
#endif
}

bool ProcessorHasSSE2() {
    unsigned int registers[4] = {};
    if (!QueryCpuid(0, registers) || registers[0] < 1) return false;
    if (!QueryCpuid(1, registers)) return false;
    return (registers[3] & (1u << 26)) != 0;
}

// A flag is on only when its value exists and is exactly 1.
bool ReadFlag(veltoDirectX& directX, const char* valueName) {
    DWORD value = 0;
    return directX.ReadRegistryDword(valueName, value) && value == 1;
}

// Some hosts stop repainting while a Direct3D 9Ex device is created behind them; repaint the host
// in the foreground and the engine's own window so neither is left blank.
void RepaintForegroundHost(HWND engineWindow) {
    HWND foreground = GetForegroundWindow();
    if (foreground == nullptr) return;
    char text[MAX_PATH] = {};
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutA(foreground, WM_GETTEXT, MAX_PATH, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 128,
                            &answer) == 0)
        return;
    text[MAX_PATH - 1] = '\0';
    PathStripPathA(text);
    if (text[0] == '\0' || std::strstr(text, "Resolume") == nullptr || std::strstr(text, "magic") != nullptr) return;
    InvalidateRect(foreground, nullptr, FALSE);
    RedrawWindow(engineWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_UPDATENOW | RDW_ERASENOW);
}

// The OpenGL version of the current context, as major * 10 + minor (46 for 4.6); 0 when unknown.
int ContextVersion() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (version == nullptr || std::sscanf(version, "%d.%d", &major, &minor) != 2) return 0;
    return major * 10 + minor;
}

// Whether the driver names RGBA as the client order it moves 8-bit RGBA textures in fastest, for
// `question` (GL_TEXTURE_IMAGE_FORMAT for uploads, GL_READ_PIXELS_FORMAT for read-backs). Asked
// only where OpenGL 4.3 defines the question, so no error is left behind for the caller.
bool DriverMovesRgbaFastest(GLenum question) {
    if (glGetInternalformativ == nullptr || ContextVersion() < 43) return false;
    GLint order = 0;
    glGetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, question, 1, &order);
    return order == GL_RGBA;
}

}  // namespace

veltoInterop::veltoInterop() {
    hasSSE2 = ProcessorHasSSE2();
    useDX9 = ReadFlag(directX, "DX9");
    cpuMode = ReadFlag(directX, "CPU");
    memoryShareMode = ReadFlag(directX, "MemoryShare");
    bufferingMode = ReadFlag(directX, "Buffering");
    DWORD maxSenders = 0;
    if (directX.ReadRegistryDword("MaxSenders", maxSenders)) senderNames.SetMaxSenders(maxSenders);
}

veltoInterop::~veltoInterop() {
    // The owner has released the link with ReleaseInterop(true); whatever Direct3D object or handle
    // an owner left behind is still given back here, never leaked. GL names are not touched: the
    // context that made them may not be current any more.
    ReleaseDX9Objects(true);
    ReleaseDX11Objects(true);
    directX.DiscardAccessMutex(accessMutex);
    pixelBlock.Close();
    pixelBlock.block.reset();
}

bool veltoInterop::SetupExtensions() {
    const int capabilities = loadExtensionGroups();
    if (capabilities == 0) return false;
    if (capabilities & EXTCAP_FBO) fboAvailable = true;
    if (capabilities & EXTCAP_FBO_BLIT) blitAvailable = true;
    if (capabilities & EXTCAP_DX_INTEROP) interopAvailable = true;
    pboAvailable = (capabilities & EXTCAP_PBO) != 0;
    uploadsBgraAsRgba = DriverMovesRgbaFastest(GL_TEXTURE_IMAGE_FORMAT);
    readsBgraAsRgba = DriverMovesRgbaFastest(GL_READ_PIXELS_FORMAT);
    if (!fboAvailable) return false;
    if (!interopAvailable) {
        // Without the interop extension frames go through the CPU, and every later engine starts so.
        cpuMode = true;
        directX.WriteRegistryDword("CPU", 1);
    }
    return true;
}

bool veltoInterop::ReadMemoryShareSetting() {
    DWORD value = 0;
    if (directX.ReadRegistryDword("MemoryShare", value)) memoryShareMode = (value == 1);
    return memoryShareMode;
}

bool veltoInterop::OpenDevice(HWND window, bool wantDX9) {
    if (wantDX9) {
        useDX9 = true;
        return OpenDevice9Ex(window);
    }
    if (dx11.device == nullptr) dx11.device = directX.OpenDX11device();
    if (dx11.device == nullptr) {
        useDX9 = true;
        return OpenDevice9Ex(window);
    }
    useDX9 = false;
    return true;
}

bool veltoInterop::OpenDevice9Ex(HWND window) {
    if (dx9.d3d != nullptr && dx9.device != nullptr) return true;
    if (dx9.d3d == nullptr) {
        IDirect3D9Ex* created = nullptr;
        if (Direct3DCreate9Ex(D3D_SDK_VERSION, &created) != S_OK) {
            if (created != nullptr) created->Release();
            return false;
        }
        dx9.d3d = created;
    }
    if (dx9.device == nullptr) {
        dx9.device = directX.CreateDX9device(dx9.d3d, window);
        if (dx9.device == nullptr) return false;
    }
    RepaintForegroundHost(window);
    return true;
}

namespace {

using FrameTransfer = bool (veltoInterop::*)(GLuint, GLuint, unsigned int, unsigned int, bool, GLuint);

// The transfer of the current share mode, tested afresh for every frame; null when none applies.
FrameTransfer ChooseTransfer(const veltoInterop& engine, FrameTransfer memory, FrameTransfer surface9,
                             FrameTransfer staging11, FrameTransfer gldx) {
    if (engine.memoryShareMode) return memory;
    if (engine.cpuMode && engine.useDX9) return surface9;
    if (engine.cpuMode) return staging11;
    if (engine.interopAvailable) return gldx;
    return nullptr;
}

// Runs one transfer with the caller's GL state set aside, and only for a texture it can copy
// into or out of: a texture that is not there copies nothing, and the call says so with the
// framebuffer status such a texture gives.
bool RunTransfer(veltoInterop& engine, FrameTransfer transfer, GLuint textureID, GLuint textureTarget,
                 unsigned int width, unsigned int height, bool invert, GLuint hostFBO) {
    if (transfer == nullptr) return false;
    CallerGLState callerState(textureTarget);
    const GLenum status = CallerTextureStatus(textureID, textureTarget, width, height);
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
        engine.ReportFramebufferStatus(status);
        if (glBindFramebufferEXT != nullptr) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, hostFBO);
        return false;
    }
    return (engine.*transfer)(textureID, textureTarget, width, height, invert, hostFBO);
}

}  // namespace

bool veltoInterop::WriteFrame(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                              bool invert, GLuint hostFBO) {
    const FrameTransfer transfer =
        ChooseTransfer(*this, &veltoInterop::WriteFrameMemory, &veltoInterop::WriteFrameSurface9,
                       &veltoInterop::WriteFrameStaging11, &veltoInterop::WriteFrameGLDX);
    return RunTransfer(*this, transfer, textureID, textureTarget, width, height, invert, hostFBO);
}

bool veltoInterop::ReadFrame(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                             bool invert, GLuint hostFBO) {
    const FrameTransfer transfer =
        ChooseTransfer(*this, &veltoInterop::ReadFrameMemory, &veltoInterop::ReadFrameSurface9,
                       &veltoInterop::ReadFrameStaging11, &veltoInterop::ReadFrameGLDX);
    return RunTransfer(*this, transfer, textureID, textureTarget, width, height, invert, hostFBO);
}

bool veltoInterop::ReadFramePixels(unsigned char* destination, size_t rowPitch, unsigned int width, unsigned int height,
                                   bool invert, GLuint hostFBO) {
    if (destination == nullptr || width == 0 || height == 0 || rowPitch < static_cast<size_t>(width) * 4) return false;
    // The block is plain memory: no GL call, so nothing of the caller's to set aside.
    if (memoryShareMode) return ReadPixelsMemory(destination, rowPitch, width, height, invert);
    const CallerGLState callerState(GL_TEXTURE_2D);
    if (cpuMode && useDX9) return ReadPixelsThroughTexture(destination, rowPitch, width, height, invert, hostFBO);
    if (cpuMode) return ReadPixelsStaging11(destination, rowPitch, width, height, invert, hostFBO);
    if (interopAvailable) return ReadPixelsGLDX(destination, rowPitch, width, height, invert, hostFBO);
    return false;
}

bool veltoInterop::ReadPixelsThroughTexture(unsigned char* destination, size_t rowPitch, unsigned int width,
                                            unsigned int height, bool invert, GLuint hostFBO) {
    pixelsTexture.Ensure(width, height, GL_RGBA);
    // The flip, if any, is made on the way in: the texture then holds the rows in the order asked for.
    return ReadFrame(pixelsTexture.name, GL_TEXTURE_2D, width, height, invert, hostFBO) &&
           ReadTexturePixels(*this, pixelsTexture.name, GL_TEXTURE_2D, width, height, destination, rowPitch,
                             Rgba8Layout(), hostFBO);
}

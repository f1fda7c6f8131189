// The extension loader: fetches each entry point through wglGetProcAddress for the context
// current now, and reports the groups it found complete as capability bits.
#include "glext/velto_glext.h"

#include <cstdio>

// A load overwrites every pointer it fetches, null or not; nothing ever clears them otherwise.
PFNGLBINDFRAMEBUFFEREXTPROC glBindFramebufferEXT = nullptr;
PFNGLBINDRENDERBUFFEREXTPROC glBindRenderbufferEXT = nullptr;
PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC glCheckFramebufferStatusEXT = nullptr;
PFNGLDELETEFRAMEBUFFERSEXTPROC glDeleteFramebuffersEXT = nullptr;
PFNGLDELETERENDERBUFFERSEXTPROC glDeleteRenderbuffersEXT = nullptr;
PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC glFramebufferRenderbufferEXT = nullptr;
PFNGLFRAMEBUFFERTEXTURE1DEXTPROC glFramebufferTexture1DEXT = nullptr;
PFNGLFRAMEBUFFERTEXTURE2DEXTPROC glFramebufferTexture2DEXT = nullptr;
PFNGLFRAMEBUFFERTEXTURE3DEXTPROC glFramebufferTexture3DEXT = nullptr;
PFNGLGENFRAMEBUFFERSEXTPROC glGenFramebuffersEXT = nullptr;
PFNGLGENRENDERBUFFERSEXTPROC glGenRenderbuffersEXT = nullptr;
PFNGLGENERATEMIPMAPEXTPROC glGenerateMipmapEXT = nullptr;
PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVEXTPROC glGetFramebufferAttachmentParameterivEXT = nullptr;
PFNGLGETRENDERBUFFERPARAMETERIVEXTPROC glGetRenderbufferParameterivEXT = nullptr;
PFNGLISFRAMEBUFFEREXTPROC glIsFramebufferEXT = nullptr;
PFNGLISRENDERBUFFEREXTPROC glIsRenderbufferEXT = nullptr;
PFNGLRENDERBUFFERSTORAGEEXTPROC glRenderbufferStorageEXT = nullptr;

PFNGLBLITFRAMEBUFFEREXTPROC glBlitFramebufferEXT = nullptr;

PFNWGLSWAPINTERVALEXTPROC wglSwapIntervalEXT = nullptr;
PFNWGLGETSWAPINTERVALEXTPROC wglGetSwapIntervalEXT = nullptr;

PFNGLGENBUFFERSPROC glGenBuffers = nullptr;
PFNGLDELETEBUFFERSPROC glDeleteBuffers = nullptr;
PFNGLBINDBUFFERPROC glBindBuffer = nullptr;
PFNGLBUFFERDATAPROC glBufferData = nullptr;
PFNGLMAPBUFFERPROC glMapBuffer = nullptr;
PFNGLMAPBUFFERRANGEPROC glMapBufferRange = nullptr;
PFNGLUNMAPBUFFERPROC glUnmapBuffer = nullptr;

PFNGLGETINTERNALFORMATIVPROC glGetInternalformativ = nullptr;

PFNWGLDXOPENDEVICENVPROC wglDXOpenDeviceNV = nullptr;
PFNWGLDXREGISTEROBJECTNVPROC wglDXRegisterObjectNV = nullptr;
PFNWGLDXUNREGISTEROBJECTNVPROC wglDXUnregisterObjectNV = nullptr;
PFNWGLDXSETRESOURCESHAREHANDLENVPROC wglDXSetResourceShareHandleNV = nullptr;
PFNWGLDXLOCKOBJECTSNVPROC wglDXLockObjectsNV = nullptr;
PFNWGLDXUNLOCKOBJECTSNVPROC wglDXUnlockObjectsNV = nullptr;
PFNWGLDXCLOSEDEVICENVPROC wglDXCloseDeviceNV = nullptr;

namespace {

// Stores what wglGetProcAddress gives for `name` in `pointer`; true when it is not null.
template <typename Pointer>
bool Fetch(Pointer& pointer, const char* name) {
    // Through void(*)(): the one function type every other converts from without a warning.
    pointer = reinterpret_cast<Pointer>(reinterpret_cast<void (*)()>(wglGetProcAddress(name)));
    return pointer != nullptr;
}

}  // namespace

bool loadFBOextensions() {
    // Every pointer is fetched before the group is judged, so none keeps a value of an earlier load.
    bool present = true;
    present &= Fetch(glBindFramebufferEXT, "glBindFramebufferEXT");
    present &= Fetch(glBindRenderbufferEXT, "glBindRenderbufferEXT");
    present &= Fetch(glCheckFramebufferStatusEXT, "glCheckFramebufferStatusEXT");
    present &= Fetch(glDeleteFramebuffersEXT, "glDeleteFramebuffersEXT");
    present &= Fetch(glDeleteRenderbuffersEXT, "glDeleteRenderbuffersEXT");
    present &= Fetch(glFramebufferRenderbufferEXT, "glFramebufferRenderbufferEXT");
    present &= Fetch(glFramebufferTexture1DEXT, "glFramebufferTexture1DEXT");
    present &= Fetch(glFramebufferTexture2DEXT, "glFramebufferTexture2DEXT");
    present &= Fetch(glFramebufferTexture3DEXT, "glFramebufferTexture3DEXT");
    present &= Fetch(glGenFramebuffersEXT, "glGenFramebuffersEXT");
    present &= Fetch(glGenRenderbuffersEXT, "glGenRenderbuffersEXT");
    present &= Fetch(glGenerateMipmapEXT, "glGenerateMipmapEXT");
    present &= Fetch(glGetFramebufferAttachmentParameterivEXT, "glGetFramebufferAttachmentParameterivEXT");
    present &= Fetch(glGetRenderbufferParameterivEXT, "glGetRenderbufferParameterivEXT");
    present &= Fetch(glIsFramebufferEXT, "glIsFramebufferEXT");
    present &= Fetch(glIsRenderbufferEXT, "glIsRenderbufferEXT");
    present &= Fetch(glRenderbufferStorageEXT, "glRenderbufferStorageEXT");
    return present;
}

bool loadBufferEntryPoints() {
    bool present = true;
    present &= Fetch(glGenBuffers, "glGenBuffers");
    present &= Fetch(glDeleteBuffers, "glDeleteBuffers");
    present &= Fetch(glBindBuffer, "glBindBuffer");
    present &= Fetch(glBufferData, "glBufferData");
    present &= Fetch(glMapBuffer, "glMapBuffer");
    present &= Fetch(glUnmapBuffer, "glUnmapBuffer");
    // Not part of the group: pixel buffers map without it, at the price of a fresh store per frame.
    Fetch(glMapBufferRange, "glMapBufferRange");
    return present;
}

bool loadInteropEntryPoints() {
    // One at a time: the first absent entry point ends the group, and the pointers after it
    // are left as an earlier load set them.
    return Fetch(wglDXOpenDeviceNV, "wglDXOpenDeviceNV") && Fetch(wglDXRegisterObjectNV, "wglDXRegisterObjectNV") &&
           Fetch(wglDXUnregisterObjectNV, "wglDXUnregisterObjectNV") &&
           Fetch(wglDXSetResourceShareHandleNV, "wglDXSetResourceShareHandleNV") &&
           Fetch(wglDXLockObjectsNV, "wglDXLockObjectsNV") && Fetch(wglDXUnlockObjectsNV, "wglDXUnlockObjectsNV") &&
           Fetch(wglDXCloseDeviceNV, "wglDXCloseDeviceNV");
}

int loadExtensionGroups() {
    if (!loadFBOextensions()) {
        std::printf("    loadFBOextensions fail\n");
        std::fflush(stdout);
        return 0;
    }
    int capabilities = EXTCAP_FBO;
    if (Fetch(glBlitFramebufferEXT, "glBlitFramebufferEXT")) capabilities |= EXTCAP_FBO_BLIT;
    const bool setsInterval = Fetch(wglSwapIntervalEXT, "wglSwapIntervalEXT");
    const bool getsInterval = Fetch(wglGetSwapIntervalEXT, "wglGetSwapIntervalEXT");
    if (setsInterval && getsInterval) capabilities |= EXTCAP_SWAP_CONTROL;
    if (loadBufferEntryPoints()) capabilities |= EXTCAP_PBO;
    Fetch(glGetInternalformativ, "glGetInternalformativ");  // a hint only, in no group
    capabilities |= EXTCAP_ALWAYS;
    if (loadInteropEntryPoints()) capabilities |= EXTCAP_DX_INTEROP;
    return capabilities;
}

// Run-time loaded OpenGL and WGL extension entry points, and the capability bits of a load.
// The pointers are process-wide and named after the entry points they hold.
#pragma once

#include "platform/gl.h"

// Outside Windows the GL libraries export functions under many of these very names. Each pointer
// therefore gets a link-time symbol of its own, so that a static link cannot bind a call of the
// real function (in the stand-in or in a test) to the pointer, nor the pointer to the function.
#if defined(_WIN32)
#define VELTO_GLEXT_SYMBOL(name)
#else
#define VELTO_GLEXT_SYMBOL(name) __asm__("velto_glext_" #name)
#endif

#define EXTCAP_DX_INTEROP 0x01
#define EXTCAP_FBO 0x02
#define EXTCAP_FBO_BLIT 0x04
#define EXTCAP_PBO 0x08
#define EXTCAP_SWAP_CONTROL 0x10
#define EXTCAP_ALWAYS 0x20

// GL_EXT_framebuffer_object
extern PFNGLBINDFRAMEBUFFEREXTPROC glBindFramebufferEXT VELTO_GLEXT_SYMBOL(glBindFramebufferEXT);
extern PFNGLBINDRENDERBUFFEREXTPROC glBindRenderbufferEXT VELTO_GLEXT_SYMBOL(glBindRenderbufferEXT);
extern PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC glCheckFramebufferStatusEXT VELTO_GLEXT_SYMBOL(glCheckFramebufferStatusEXT);
extern PFNGLDELETEFRAMEBUFFERSEXTPROC glDeleteFramebuffersEXT VELTO_GLEXT_SYMBOL(glDeleteFramebuffersEXT);
extern PFNGLDELETERENDERBUFFERSEXTPROC glDeleteRenderbuffersEXT VELTO_GLEXT_SYMBOL(glDeleteRenderbuffersEXT);
extern PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC glFramebufferRenderbufferEXT
    VELTO_GLEXT_SYMBOL(glFramebufferRenderbufferEXT);
extern PFNGLFRAMEBUFFERTEXTURE1DEXTPROC glFramebufferTexture1DEXT VELTO_GLEXT_SYMBOL(glFramebufferTexture1DEXT);
extern PFNGLFRAMEBUFFERTEXTURE2DEXTPROC glFramebufferTexture2DEXT VELTO_GLEXT_SYMBOL(glFramebufferTexture2DEXT);
extern PFNGLFRAMEBUFFERTEXTURE3DEXTPROC glFramebufferTexture3DEXT VELTO_GLEXT_SYMBOL(glFramebufferTexture3DEXT);
extern PFNGLGENFRAMEBUFFERSEXTPROC glGenFramebuffersEXT VELTO_GLEXT_SYMBOL(glGenFramebuffersEXT);
extern PFNGLGENRENDERBUFFERSEXTPROC glGenRenderbuffersEXT VELTO_GLEXT_SYMBOL(glGenRenderbuffersEXT);
extern PFNGLGENERATEMIPMAPEXTPROC glGenerateMipmapEXT VELTO_GLEXT_SYMBOL(glGenerateMipmapEXT);
extern PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVEXTPROC glGetFramebufferAttachmentParameterivEXT
    VELTO_GLEXT_SYMBOL(glGetFramebufferAttachmentParameterivEXT);
extern PFNGLGETRENDERBUFFERPARAMETERIVEXTPROC glGetRenderbufferParameterivEXT
    VELTO_GLEXT_SYMBOL(glGetRenderbufferParameterivEXT);
extern PFNGLISFRAMEBUFFEREXTPROC glIsFramebufferEXT VELTO_GLEXT_SYMBOL(glIsFramebufferEXT);
extern PFNGLISRENDERBUFFEREXTPROC glIsRenderbufferEXT VELTO_GLEXT_SYMBOL(glIsRenderbufferEXT);
extern PFNGLRENDERBUFFERSTORAGEEXTPROC glRenderbufferStorageEXT VELTO_GLEXT_SYMBOL(glRenderbufferStorageEXT);

// GL_EXT_framebuffer_blit
extern PFNGLBLITFRAMEBUFFEREXTPROC glBlitFramebufferEXT VELTO_GLEXT_SYMBOL(glBlitFramebufferEXT);

// WGL_EXT_swap_control
extern PFNWGLSWAPINTERVALEXTPROC wglSwapIntervalEXT VELTO_GLEXT_SYMBOL(wglSwapIntervalEXT);
extern PFNWGLGETSWAPINTERVALEXTPROC wglGetSwapIntervalEXT VELTO_GLEXT_SYMBOL(wglGetSwapIntervalEXT);

// Buffer objects (OpenGL 1.5 names), used for pixel buffers
extern PFNGLGENBUFFERSPROC glGenBuffers VELTO_GLEXT_SYMBOL(glGenBuffers);
extern PFNGLDELETEBUFFERSPROC glDeleteBuffers VELTO_GLEXT_SYMBOL(glDeleteBuffers);
extern PFNGLBINDBUFFERPROC glBindBuffer VELTO_GLEXT_SYMBOL(glBindBuffer);
extern PFNGLBUFFERDATAPROC glBufferData VELTO_GLEXT_SYMBOL(glBufferData);
extern PFNGLMAPBUFFERPROC glMapBuffer VELTO_GLEXT_SYMBOL(glMapBuffer);
// Optional (OpenGL 3.0, ARB_map_buffer_range): null where the context lacks it.
extern PFNGLMAPBUFFERRANGEPROC glMapBufferRange VELTO_GLEXT_SYMBOL(glMapBufferRange);
extern PFNGLUNMAPBUFFERPROC glUnmapBuffer VELTO_GLEXT_SYMBOL(glUnmapBuffer);

// Optional (OpenGL 4.2, ARB_internalformat_query): asks the driver the client order it moves a
// texture format's pixels in fastest (OpenGL 4.3's questions); null where the context lacks it.
extern PFNGLGETINTERNALFORMATIVPROC glGetInternalformativ VELTO_GLEXT_SYMBOL(glGetInternalformativ);

// WGL_NV_DX_interop
extern PFNWGLDXOPENDEVICENVPROC wglDXOpenDeviceNV VELTO_GLEXT_SYMBOL(wglDXOpenDeviceNV);
extern PFNWGLDXREGISTEROBJECTNVPROC wglDXRegisterObjectNV VELTO_GLEXT_SYMBOL(wglDXRegisterObjectNV);
extern PFNWGLDXUNREGISTEROBJECTNVPROC wglDXUnregisterObjectNV VELTO_GLEXT_SYMBOL(wglDXUnregisterObjectNV);
extern PFNWGLDXSETRESOURCESHAREHANDLENVPROC wglDXSetResourceShareHandleNV
    VELTO_GLEXT_SYMBOL(wglDXSetResourceShareHandleNV);
extern PFNWGLDXLOCKOBJECTSNVPROC wglDXLockObjectsNV VELTO_GLEXT_SYMBOL(wglDXLockObjectsNV);
extern PFNWGLDXUNLOCKOBJECTSNVPROC wglDXUnlockObjectsNV VELTO_GLEXT_SYMBOL(wglDXUnlockObjectsNV);
extern PFNWGLDXCLOSEDEVICENVPROC wglDXCloseDeviceNV VELTO_GLEXT_SYMBOL(wglDXCloseDeviceNV);

// Loads every group for the current context; 0 when framebuffer objects are missing.
int loadExtensionGroups();
bool loadFBOextensions();
bool loadBufferEntryPoints();
bool loadInteropEntryPoints();

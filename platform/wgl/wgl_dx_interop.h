// The WGL_NV_DX_interop entry points of the stand-in. They are reached only through
// wglGetProcAddress, so they live in a namespace: the system keeps process-wide pointers of the
// same names, which must not meet these at link time.
#pragma once

#include "platform/gl.h"

namespace wgl_dx_interop {
HANDLE WINAPI wglDXOpenDeviceNV(void* dxDevice);
BOOL WINAPI wglDXCloseDeviceNV(HANDLE hDevice);
BOOL WINAPI wglDXSetResourceShareHandleNV(void* dxObject, HANDLE shareHandle);
HANDLE WINAPI wglDXRegisterObjectNV(HANDLE hDevice, void* dxObject, GLuint name, GLenum type, GLenum access);
BOOL WINAPI wglDXUnregisterObjectNV(HANDLE hDevice, HANDLE hObject);
BOOL WINAPI wglDXLockObjectsNV(HANDLE hDevice, GLint count, HANDLE* hObjects);
BOOL WINAPI wglDXUnlockObjectsNV(HANDLE hDevice, GLint count, HANDLE* hObjects);
}  // namespace wgl_dx_interop

// The zero-copy side of the WGL_NV_DX_interop stand-in: a GL texture whose storage is the memory
// of a GPU-resident Direct3D texture, imported through GL_EXT_memory_object_fd.
#pragma once

#include <string>

#include "d3d/d3d_shared_storage.h"
#include "platform/gl.h"

namespace wgl_dx_interop {

// Gives `texture` (a name without storage) storage in the memory of `storage`, with the given
// internal format, in the current context. The memory object's name, or 0 with `why` set: then
// the texture is untouched and the registration copies through the CPU instead.
GLuint ImportTextureMemory(const D3DSharedStorage& storage, GLuint texture, GLenum internalFormat, std::string& why);

// Ends a registration's memory object. The texture keeps using the memory until the caller
// deletes it, so the object is kept until then and deleted by a later call in its context.
void RetireTextureMemory(GLuint memory, GLuint texture);

// Makes everything GL did with imported memory land there before another process may touch it.
void FinishTextureMemoryAccess();

// Prints one line on standard error saying how registrations reach their textures, each time
// that changes in this process.
void ReportInteropPath(const std::string& line);
// That line as given last ("" before the first link).
std::string LastInteropPath();

}  // namespace wgl_dx_interop

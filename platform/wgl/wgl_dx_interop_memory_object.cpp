/*
 * Puts a GL texture directly into the memory of a GPU-resident Direct3D texture, after checking
 * that the GL context runs on the device and driver that memory belongs to. The import works on a
 * duplicated file descriptor and judges success by the size the texture ends up with. A memory
 * object whose registration has ended waits in a process-wide list, guarded by a mutex, and both
 * importing and retiring sweep that list for the current context.
 */
#include "wgl/wgl_dx_interop_memory_object.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "d3d/d3d_gl_device.h"

namespace wgl_dx_interop {
namespace {

typedef void(APIENTRY* CreateMemoryObjectsFunction)(GLsizei n, GLuint* memoryObjects);
typedef void(APIENTRY* DeleteMemoryObjectsFunction)(GLsizei n, const GLuint* memoryObjects);
typedef void(APIENTRY* MemoryObjectParameterivFunction)(GLuint memoryObject, GLenum pname, const GLint* params);
typedef void(APIENTRY* ImportMemoryFdFunction)(GLuint memory, GLuint64 size, GLenum handleType, GLint fd);
typedef void(APIENTRY* TexStorageMem2DFunction)(GLenum target, GLsizei levels, GLenum internalFormat, GLsizei width,
                                                GLsizei height, GLuint memory, GLuint64 offset);

template <class Function>
Function EntryPoint(const char* name) {
    // The detour through a plain function pointer only carries the address; the call is made
    // through the exact signature, calling convention included.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(wglGetProcAddress(name)));
}

// GL names mean something only within their context, so the context is kept beside them.
struct RetiredMemory {
    HGLRC context;
    GLuint memory;
    GLuint texture;
};

std::mutex retiredMutex;
std::vector<RetiredMemory> retired;

// Deletes the retired memory objects of the current context whose texture is gone.
void DeleteUnusedRetired() {
    HGLRC context = wglGetCurrentContext();
    auto deleteMemory = EntryPoint<DeleteMemoryObjectsFunction>("glDeleteMemoryObjectsEXT");
    if (context == nullptr || deleteMemory == nullptr) return;
    std::lock_guard<std::mutex> guard(retiredMutex);
    for (auto it = retired.begin(); it != retired.end();) {
        // Entries of other contexts stay: texture 7 retired in one context says nothing about a 7
        // in the current one.
        if (it->context == context && !glIsTexture(it->texture)) {
            deleteMemory(1, &it->memory);
            it = retired.erase(it);
        } else {
            ++it;
        }
    }
}

// GL state the import changes, put back afterwards.
class SavedTextureBinding {
public:
    SavedTextureBinding() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_); }
    ~SavedTextureBinding() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_)); }
    SavedTextureBinding(const SavedTextureBinding&) = delete;
    SavedTextureBinding& operator=(const SavedTextureBinding&) = delete;

private:
    GLint texture_ = 0;
};

// Binds `texture` as the 2D texture, as long as it is one without storage yet: GL binds nothing
// for a texture of another target, and storage once given cannot be replaced.
bool BindStoragelessTexture(GLuint texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint bound = 0, immutable = GL_FALSE, width = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (bound != static_cast<GLint>(texture)) return false;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    // An image from glTexImage2D shows as a nonzero width, storage from glTexStorage as the
    // immutable flag, so both are tested. On success the texture stays bound for the import.
    return immutable == GL_FALSE && width == 0;
}

bool TextureHasSize(GLuint texture, unsigned width, unsigned height) {
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint bound = 0, w = 0, h = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (bound != static_cast<GLint>(texture)) return false;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    return w == static_cast<GLint>(width) && h == static_cast<GLint>(height);
}

}  // namespace

// The checks that can refuse come before the texture gets parameters or storage, because on 0
// LinkStorage hands the same name to AllocateTransferTexture.
GLuint ImportTextureMemory(const D3DSharedStorage& storage, GLuint texture, GLenum internalFormat, std::string& why) {
    DeleteUnusedRetired();
    d3d::DeviceUuids context = {};
    if (!storage.resident || storage.memoryFd < 0) {
        why = "the texture is in CPU memory";
        return 0;
    }
    if (!d3d::CurrentGlImportDevice(context, why)) return 0;
    // An opaque descriptor can be imported only by the same driver on the same device, so both
    // identifiers must match.
    if (std::memcmp(context.device, storage.deviceUuid, sizeof(context.device)) != 0 ||
        std::memcmp(context.driver, storage.driverUuid, sizeof(context.driver)) != 0) {
        why = "the texture lives on another device than the GL context";
        return 0;
    }
    auto createMemory = EntryPoint<CreateMemoryObjectsFunction>("glCreateMemoryObjectsEXT");
    auto deleteMemory = EntryPoint<DeleteMemoryObjectsFunction>("glDeleteMemoryObjectsEXT");
    auto setParameter = EntryPoint<MemoryObjectParameterivFunction>("glMemoryObjectParameterivEXT");
    auto importFd = EntryPoint<ImportMemoryFdFunction>("glImportMemoryFdEXT");
    auto textureStorage = EntryPoint<TexStorageMem2DFunction>("glTexStorageMem2DEXT");
    SavedTextureBinding saved;
    if (!BindStoragelessTexture(texture)) {
        why = "the GL texture is not a 2D texture without storage";
        return 0;
    }
    // Without the duplicate, GL would take over the descriptor that the storage still uses.
    const int fd = fcntl(storage.memoryFd, F_DUPFD_CLOEXEC, 0);  // GL owns what it imports
    if (fd < 0) {
        why = "no descriptor left for the texture's memory";
        return 0;
    }
    GLuint memory = 0;
    createMemory(1, &memory);
    // Parameters of a memory object are fixed once memory is imported, so the dedicated flag must
    // go in first.
    if (storage.dedicatedMemory) {
        const GLint dedicated = GL_TRUE;
        setParameter(memory, GL_DEDICATED_MEMORY_OBJECT_EXT, &dedicated);
    }
    importFd(memory, storage.memoryBytes, GL_HANDLE_TYPE_OPAQUE_FD_EXT, fd);
    // Tiling decides how the storage is laid out, so it has to be set before the storage is made.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_TILING_EXT, GL_OPTIMAL_TILING_EXT);
    textureStorage(GL_TEXTURE_2D, 1, internalFormat, static_cast<GLsizei>(storage.width),
                   static_cast<GLsizei>(storage.height), memory, 0);
    // Checked by the result rather than through the error queue, which holds the caller's errors too.
    if (!TextureHasSize(texture, storage.width, storage.height)) {
        // The width was 0 before the storage call, so for a 640x480 texture reading back 640x480
        // proves it worked. Otherwise the memory object is deleted here, as no registration will
        // hold its name.
        deleteMemory(1, &memory);
        why = "GL could not make a texture in the imported memory";
        return 0;
    }
    // The same filters as AllocateTransferTexture sets, so both kinds of registration sample
    // alike.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return memory;
}

void RetireTextureMemory(GLuint memory, GLuint texture) {
    HGLRC context = wglGetCurrentContext();
    if (memory == 0 || context == nullptr) return;  // without its context the name cannot be reached any more
    {
        // This scope must end before the sweep below, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(retiredMutex);
        retired.push_back({context, memory, texture});
    }
    DeleteUnusedRetired();
}

// Waits for completion, not just submission: the unlock raises the storage version next, and
// whoever sees that version expects the pixels to be there.
void FinishTextureMemoryAccess() {
    if (wglGetCurrentContext() != nullptr) glFinish();
}

namespace {

d3d::ChangedLineReport& InteropPathReport() {
    static d3d::ChangedLineReport* report = new d3d::ChangedLineReport;  // never destroyed: links may go after statics
    return *report;
}

}  // namespace

void ReportInteropPath(const std::string& line) { InteropPathReport().Print(line); }

std::string LastInteropPath() { return InteropPathReport().Last(); }

}  // namespace wgl_dx_interop

/*
 * Decides whether the current GL context offers a named entry point by finding the name in a fixed
 * table and checking the origin recorded there against the context's version and extensions.
 * CurrentContextOffers drives this: the core version is tested first, and the extensions are
 * searched only when that does not settle it. The parsed version is passed down as well, because
 * it selects how the extension list is read. Nothing is cached, so each answer holds for the
 * context current at the time of the call, which has to belong to the backend passed in.
 */
#include "wgl/wgl_gl_support.h"

#include <cstdio>
#include <cstring>

#include "wgl/wgl_backend.h"

namespace {

// Where an entry point comes from: desktop OpenGL from `coreVersion` on (major * 10 + minor;
// 0: never core under this name), or any of the space-separated `extensions`.
struct EntryPointOrigin {
    const char* name;
    int coreVersion;
    const char* extensions;
};

constexpr const char* kFramebufferObjectExt = "GL_EXT_framebuffer_object";
constexpr const char* kFramebufferObjectArb = "GL_ARB_framebuffer_object";

// A name without a row is refused even if the driver exports it, so newly needed functions must be
// added here. Suffixed names carry version 0 and depend on their extension alone: a 4.6 context
// that does not list GL_EXT_framebuffer_object offers glBindFramebuffer but not
// glBindFramebufferEXT.
const EntryPointOrigin kEntryPointOrigins[] = {
    {"glBindFramebufferEXT", 0, kFramebufferObjectExt},
    {"glBindRenderbufferEXT", 0, kFramebufferObjectExt},
    {"glCheckFramebufferStatusEXT", 0, kFramebufferObjectExt},
    {"glDeleteFramebuffersEXT", 0, kFramebufferObjectExt},
    {"glDeleteRenderbuffersEXT", 0, kFramebufferObjectExt},
    {"glFramebufferRenderbufferEXT", 0, kFramebufferObjectExt},
    {"glFramebufferTexture1DEXT", 0, kFramebufferObjectExt},
    {"glFramebufferTexture2DEXT", 0, kFramebufferObjectExt},
    {"glFramebufferTexture3DEXT", 0, kFramebufferObjectExt},
    {"glGenFramebuffersEXT", 0, kFramebufferObjectExt},
    {"glGenRenderbuffersEXT", 0, kFramebufferObjectExt},
    {"glGenerateMipmapEXT", 0, kFramebufferObjectExt},
    {"glGetFramebufferAttachmentParameterivEXT", 0, kFramebufferObjectExt},
    {"glGetRenderbufferParameterivEXT", 0, kFramebufferObjectExt},
    {"glIsFramebufferEXT", 0, kFramebufferObjectExt},
    {"glIsRenderbufferEXT", 0, kFramebufferObjectExt},
    {"glRenderbufferStorageEXT", 0, kFramebufferObjectExt},
    {"glBlitFramebufferEXT", 0, "GL_EXT_framebuffer_blit"},
    {"glRenderbufferStorageMultisampleEXT", 0, "GL_EXT_framebuffer_multisample"},

    {"glBindFramebuffer", 30, kFramebufferObjectArb},
    {"glBindRenderbuffer", 30, kFramebufferObjectArb},
    {"glCheckFramebufferStatus", 30, kFramebufferObjectArb},
    {"glDeleteFramebuffers", 30, kFramebufferObjectArb},
    {"glDeleteRenderbuffers", 30, kFramebufferObjectArb},
    {"glFramebufferRenderbuffer", 30, kFramebufferObjectArb},
    {"glFramebufferTexture1D", 30, kFramebufferObjectArb},
    {"glFramebufferTexture2D", 30, kFramebufferObjectArb},
    {"glFramebufferTexture3D", 30, kFramebufferObjectArb},
    {"glFramebufferTextureLayer", 30, kFramebufferObjectArb},
    {"glGenFramebuffers", 30, kFramebufferObjectArb},
    {"glGenRenderbuffers", 30, kFramebufferObjectArb},
    {"glGenerateMipmap", 30, kFramebufferObjectArb},
    {"glGetFramebufferAttachmentParameteriv", 30, kFramebufferObjectArb},
    {"glGetRenderbufferParameteriv", 30, kFramebufferObjectArb},
    {"glIsFramebuffer", 30, kFramebufferObjectArb},
    {"glIsRenderbuffer", 30, kFramebufferObjectArb},
    {"glRenderbufferStorage", 30, kFramebufferObjectArb},
    {"glRenderbufferStorageMultisample", 30, kFramebufferObjectArb},
    {"glBlitFramebuffer", 30, kFramebufferObjectArb},

    {"glGenBuffers", 15, ""},
    {"glDeleteBuffers", 15, ""},
    {"glBindBuffer", 15, ""},
    {"glBufferData", 15, ""},
    {"glBufferSubData", 15, ""},
    {"glGetBufferSubData", 15, ""},
    {"glMapBuffer", 15, ""},
    {"glUnmapBuffer", 15, ""},
    {"glIsBuffer", 15, ""},
    {"glGetBufferParameteriv", 15, ""},
    {"glGenBuffersARB", 0, "GL_ARB_vertex_buffer_object"},
    {"glDeleteBuffersARB", 0, "GL_ARB_vertex_buffer_object"},
    {"glBindBufferARB", 0, "GL_ARB_vertex_buffer_object"},
    {"glBufferDataARB", 0, "GL_ARB_vertex_buffer_object"},
    {"glMapBufferARB", 0, "GL_ARB_vertex_buffer_object"},
    {"glUnmapBufferARB", 0, "GL_ARB_vertex_buffer_object"},
    {"glMapBufferRange", 30, "GL_ARB_map_buffer_range"},
    {"glFlushMappedBufferRange", 30, "GL_ARB_map_buffer_range"},
    {"glBufferStorage", 44, "GL_ARB_buffer_storage"},

    {"glActiveTexture", 13, ""},
    {"glGetStringi", 30, ""},
    {"glFenceSync", 32, "GL_ARB_sync"},
    {"glDeleteSync", 32, "GL_ARB_sync"},
    {"glClientWaitSync", 32, "GL_ARB_sync"},
    {"glWaitSync", 32, "GL_ARB_sync"},
    {"glCopyImageSubData", 43, "GL_ARB_copy_image"},
    {"glTexStorage2D", 42, "GL_ARB_texture_storage"},
    {"glGetTextureSubImage", 45, "GL_ARB_get_texture_sub_image"},
    {"glGetInternalformativ", 42, "GL_ARB_internalformat_query"},
    {"glDebugMessageCallback", 43, "GL_KHR_debug"},

    // Memory shared with Vulkan: what the interop stand-in links GPU-resident textures with.
    {"glCreateMemoryObjectsEXT", 0, "GL_EXT_memory_object"},
    {"glDeleteMemoryObjectsEXT", 0, "GL_EXT_memory_object"},
    {"glMemoryObjectParameterivEXT", 0, "GL_EXT_memory_object"},
    {"glTexStorageMem2DEXT", 0, "GL_EXT_memory_object"},
    {"glGetUnsignedBytevEXT", 0, "GL_EXT_memory_object GL_EXT_semaphore"},
    {"glImportMemoryFdEXT", 0, "GL_EXT_memory_object_fd"},
};

// Matches the whole name, case included, and the first hit wins, so a second row for the same name
// would have no effect. The pointer leads into the static table and stays valid.
const EntryPointOrigin* FindOrigin(const char* name) {
    for (const EntryPointOrigin& origin : kEntryPointOrigins) {
        if (std::strcmp(origin.name, name) == 0) return &origin;
    }
    return nullptr;
}

// The desktop OpenGL version of the current context as major * 10 + minor; 0 for OpenGL ES
// ("OpenGL ES 3.2 ..."), whose core entry points are not desktop ones.
int CurrentDesktopVersion() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    // Zero fails the core test of every row and also sends the extension search to the joined
    // string, which OpenGL ES still provides.
    if (version == nullptr || std::strncmp(version, "OpenGL ES", 9) == 0) return 0;
    // Trailing text is ignored, so "4.6.0 Core Profile" gives 46. A minor above 9 would spill into
    // the tens (3.10 would read as 40), hence the range check.
    if (std::sscanf(version, "%d.%d", &major, &minor) != 2 || minor < 0 || minor > 9) return 0;
    return major * 10 + minor;
}

typedef const GLubyte*(APIENTRY* GetStringiFunction)(GLenum name, GLuint index);

// From 3.0 on the extensions are listed one by one (core profiles have no joined string).
bool CurrentContextListsExtension(const WglBackend& backend, const char* extension, int version) {
    if (version < 30) {
        // glGetString returns null on failure, which ListHasToken treats as an empty list.
        return ListHasToken(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), extension);
    }
    // Taken straight from the backend, without the table check. The cast through void (*)() is the
    // generic step compilers accept between unrelated function pointer types.
    auto getStringi =
        reinterpret_cast<GetStringiFunction>(reinterpret_cast<void (*)()>(backend.lookUpEntryPoint("glGetStringi")));
    // Starts at 0 because a failed glGetIntegerv leaves it unwritten; the loop then finds nothing.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; getStringi != nullptr && i < count; ++i) {
        const char* listed = reinterpret_cast<const char*>(getStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (listed != nullptr && std::strcmp(listed, extension) == 0) return true;
    }
    return false;
}

bool CurrentContextListsAnyOf(const WglBackend& backend, const char* extensions, int version) {
    char extension[128];
    for (const char* word = extensions; *word != '\0';) {
        const size_t length = std::strcspn(word, " ");
        // Words of 128 characters or more do not fit with their terminator and are skipped, since
        // a shortened name could match a different extension.
        if (length > 0 && length < sizeof extension) {
            std::memcpy(extension, word, length);
            extension[length] = '\0';
            if (CurrentContextListsExtension(backend, extension, version)) return true;
        }
        // Moves to the space or terminator after the word, then past any spaces. In
        // "GL_EXT_memory_object GL_EXT_semaphore" the first word is 20 long, so the next pass
        // starts at index 21.
        word += length;
        while (*word == ' ') ++word;
    }
    return false;
}

}  // namespace

bool ListHasToken(const char* list, const char* token) {
    const size_t length = std::strlen(token);
    // An empty token is turned away because strstr would find it everywhere. The token itself must
    // not be null, as its length is taken before this check.
    if (list == nullptr || length == 0) return false;
    // A hit inside a longer name does not end the search. Looking for GL_EXT_memory_object in
    // "GL_EXT_memory_object_fd GL_EXT_memory_object", the hit at 0 is followed by '_' and
    // rejected, and the one at 24 is accepted.
    for (const char* found = std::strstr(list, token); found != nullptr; found = std::strstr(found + 1, token)) {
        // The comparison with the list start must come first, so that found[-1] is not read before
        // the string.
        const bool startsWord = found == list || found[-1] == ' ';
        const bool endsWord = found[length] == ' ' || found[length] == '\0';
        if (startsWord && endsWord) return true;
    }
    return false;
}

bool CurrentContextOffers(const WglBackend& backend, const char* name) {
    const EntryPointOrigin* origin = FindOrigin(name);
    if (origin == nullptr) return false;
    const int version = CurrentDesktopVersion();
    // Without the test for 0, any version would satisfy the comparison and extension-only names
    // would pass as core. For glMapBufferRange, a 2.1 context gives 21 < 30, so
    // GL_ARB_map_buffer_range decides.
    if (origin->coreVersion != 0 && version >= origin->coreVersion) return true;
    return CurrentContextListsAnyOf(backend, origin->extensions, version);
}

// Frames in GPU interop mode: one GPU copy between the caller's texture and the OpenGL view of the
// shared Direct3D texture, under the access mutex and the interop lock. Also the GPU-side helpers
// that the CPU-copy and memory-share modes share: the framebuffer copy and the local texture.
#include <cstdio>

#include "interop/host_framebuffer.h"
#include "interop/pixel_copy.h"
#include "interop/texture_pixels.h"
#include "interop/velto_interop.h"

namespace {

// One texture-to-texture copy through the engine framebuffer: how it differs between a write,
// a read and a plain framebuffer copy.
struct FramebufferPass {
    GLuint readTarget;
    GLuint readTexture;
    GLuint drawTarget;
    GLuint drawTexture;
    GLenum flippedFilter;
    bool restoreDrawBuffer;
};

// A name that is no texture must not leave an earlier frame's texture attached, so it attaches
// nothing; such a framebuffer is reported as missing an attachment even where GL itself no
// longer checks the read and draw buffers.
GLuint AttachableTexture(GLuint texture) { return glIsTexture(texture) ? texture : 0; }

}  // namespace

// Binds the engine framebuffer, attaches both sides and copies; the caller's hostFBO is bound
// afterwards in every case. False when the framebuffer was incomplete (the status is printed).
static bool CopyThroughFramebuffer(veltoInterop& engine, const FramebufferPass& pass, unsigned int width,
                                   unsigned int height, bool invert, GLuint hostFBO) {
    const GLuint readTexture = AttachableTexture(pass.readTexture);
    const GLuint drawTexture = AttachableTexture(pass.drawTexture);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, engine.framebuffer);
    glFramebufferTexture2DEXT(GL_READ_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, pass.readTarget, readTexture, 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glFramebufferTexture2DEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT1_EXT, pass.drawTarget, drawTexture, 0);
    glDrawBuffer(GL_COLOR_ATTACHMENT1_EXT);

    GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT && (readTexture == 0 || drawTexture == 0))
        status = GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT;
    const bool complete = status == GL_FRAMEBUFFER_COMPLETE_EXT;
    if (!complete) {
        engine.ReportFramebufferStatus(status);
    } else if (engine.blitAvailable && glBlitFramebufferEXT != nullptr) {
        const GLint w = static_cast<GLint>(width);
        const GLint h = static_cast<GLint>(height);
        glBlitFramebufferEXT(0, 0, w, h, 0, invert ? h : 0, w, invert ? 0 : h, GL_COLOR_BUFFER_BIT,
                             invert ? pass.flippedFilter : GL_NEAREST);
    } else {
        // Without a blit the copy cannot flip.
        glBindTexture(pass.drawTarget, pass.drawTexture);
        glCopyTexSubImage2D(pass.drawTarget, 0, 0, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
        glBindTexture(pass.drawTarget, 0);
    }
    if (complete && pass.restoreDrawBuffer) glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, hostFBO);
    return complete;
}

// The bracket of a GPU interop transfer: the texture access first, then the interop lock,
// released in reverse order whatever the transfer did.
template <typename Transfer>
static bool UnderLinkLock(veltoInterop& engine, bool write, unsigned int width, unsigned int height,
                          Transfer transfer) {
    if (engine.interopDevice == nullptr || engine.interopObject == nullptr) return false;
    if (width != engine.senderInfo.width || height != engine.senderInfo.height) return false;
    if (!engine.EnterTextureAccess(write)) return false;
    if (engine.LockLinkedObject(engine.interopDevice, engine.interopObject) != S_OK) {
        engine.LeaveTextureAccess(write, false);
        return false;
    }
    const bool done = transfer();
    engine.UnlockLinkedObject(engine.interopDevice, engine.interopObject);
    return engine.LeaveTextureAccess(write, done);
}

static bool TransferLocked(veltoInterop& engine, bool write, const FramebufferPass& pass, unsigned int width,
                           unsigned int height, bool invert, GLuint hostFBO) {
    // An incomplete framebuffer copied nothing, and the transfer says so.
    return UnderLinkLock(engine, write, width, height,
                         [&] { return CopyThroughFramebuffer(engine, pass, width, height, invert, hostFBO); });
}

bool veltoInterop::WriteFrameGLDX(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                  bool invert, GLuint hostFBO) {
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    const FramebufferPass pass = {textureTarget, textureID, GL_TEXTURE_2D, linkedTexture, GL_NEAREST, false};
    return TransferLocked(*this, true, pass, width, height, invert, hostFBO);
}

bool veltoInterop::ReadFrameGLDX(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height,
                                 bool invert, GLuint hostFBO) {
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    const FramebufferPass pass = {GL_TEXTURE_2D, linkedTexture, textureTarget, textureID, GL_LINEAR, true};
    return TransferLocked(*this, false, pass, width, height, invert, hostFBO);
}

bool veltoInterop::ReadPixelsGLDX(unsigned char* destination, size_t rowPitch, unsigned int width, unsigned int height,
                                  bool invert, GLuint hostFBO) {
    const HostFramebufferOnReturn bindHostOnReturn(hostFBO);
    // GL reads in the caller's byte order whatever the shared texture's format; the lock is held
    // for the read alone, and a flip, which GL cannot do on the way, comes after it.
    const bool read = UnderLinkLock(*this, false, width, height, [&] {
        return ReadTexturePixels(*this, linkedTexture, GL_TEXTURE_2D, width, height, destination, rowPitch,
                                 Rgba8Layout(), hostFBO);
    });
    if (read && invert) FlipRowsInPlace(destination, rowPitch, width, height);
    return read;
}

namespace {

HRESULT LockErrorResult(DWORD error) {
    switch (error) {
    case ERROR_INVALID_DATA:
    case ERROR_LOCK_FAILED:
        return E_ABORT;
    case ERROR_BUSY:
        return E_ACCESSDENIED;
    default:
        return E_FAIL;
    }
}

HRESULT UnlockErrorResult(DWORD error) {
    switch (error) {
    case ERROR_INVALID_DATA:
    case ERROR_LOCK_FAILED:
        return E_ABORT;
    case ERROR_NOT_LOCKED:
        return E_ACCESSDENIED;
    default:
        return E_FAIL;
    }
}

}  // namespace

HRESULT veltoInterop::LockLinkedObject(HANDLE device, HANDLE object) {
    if (device == nullptr || object == nullptr) return E_HANDLE;
    if (wglDXLockObjectsNV == nullptr) return E_FAIL;
    if (wglDXLockObjectsNV(device, 1, &object)) return S_OK;
    return LockErrorResult(GetLastError());
}

HRESULT veltoInterop::UnlockLinkedObject(HANDLE device, HANDLE object) {
    if (device == nullptr || object == nullptr) return E_HANDLE;
    if (wglDXUnlockObjectsNV == nullptr) return E_FAIL;
    if (wglDXUnlockObjectsNV(device, 1, &object)) return S_OK;
    return UnlockErrorResult(GetLastError());
}

bool veltoInterop::FramebufferCopy(GLuint sourceID, GLuint sourceTarget, GLuint destID, GLuint destTarget,
                                   unsigned int width, unsigned int height, bool invert, GLuint hostFBO) {
    if (framebuffer == 0) glGenFramebuffersEXT(1, &framebuffer);
    const FramebufferPass pass = {sourceTarget, sourceID, destTarget, destID, GL_NEAREST, false};
    return CopyThroughFramebuffer(*this, pass, width, height, invert, hostFBO);
}

void veltoInterop::EnsureLocalTexture(unsigned int width, unsigned int height, GLenum internalFormat) {
    localTexture.Ensure(width, height, internalFormat);
}

namespace {

const char* FramebufferStatusLine(GLenum status) {
    switch (status) {
    case GL_FRAMEBUFFER_UNSUPPORTED_EXT:
        return "GL_FRAMEBUFFER_UNSUPPORTED_EXT\n";
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT:
        return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT\n";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT:
        return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT\n";
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
        return "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT - width-height problems?\n";
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
        return "GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT\n";
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT:
        return "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT\n";
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT:
        return "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT\n";
    default:
        return nullptr;
    }
}

}  // namespace

void veltoInterop::ReportFramebufferStatus(GLenum status) {
    const char* line = FramebufferStatusLine(status);
    if (line != nullptr)
        std::printf("%s", line);
    else
        std::printf("\n Unknown Code: glCheckFramebufferStatusEXT returned %i (%x)\n", static_cast<int>(status),
                    static_cast<unsigned int>(status));
    // The error queue is left alone: a status check raises no error, and whatever the queue holds
    // is the caller's.
    std::fflush(stdout);
}

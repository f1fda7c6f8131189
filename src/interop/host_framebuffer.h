// The caller's framebuffer after a transfer: every transfer promises hostFBO bound to
// GL_FRAMEBUFFER_EXT when it returns, also when it gives up early or its copy never touches a
// framebuffer (an upload straight into the caller's texture).
#pragma once

#include "glext/velto_glext.h"

class HostFramebufferOnReturn {
public:
    explicit HostFramebufferOnReturn(GLuint hostFBO) : hostFBO_(hostFBO) {}
    ~HostFramebufferOnReturn() {
        if (glBindFramebufferEXT != nullptr) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, hostFBO_);
    }
    HostFramebufferOnReturn(const HostFramebufferOnReturn&) = delete;
    HostFramebufferOnReturn& operator=(const HostFramebufferOnReturn&) = delete;

private:
    GLuint hostFBO_;
};

// A sender and a receiver controller in one process, each made after the settings it reads were
// written, with a texture each: what the transfer suites share.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "controller/velto.h"
#include "cpp/pixel_copy/image_rows.h"
#include "platform/testing.h"
#include "support/gl_context.h"
#include "support/isolated_environment.h"

// 50 pixels make 200-byte rows, which the stand-in's Map and LockRect pad to 256.
const int kWidth = 50;
const int kHeight = 30;

inline void WriteSetting(const char* name, DWORD value) {
    veltoDirectX settings;
    ASSERT_TRUE(settings.WriteRegistryDword(name, value)) << name;
}

// A sender and a receiver controller in this process, made after the settings were written.
class SenderAndReceiver : public IsolatedTest {
protected:
    bool OpenContext(bool window) {
        if (window) {
            gl = std::make_unique<GlxWindowContext>(64, 64);
        } else {
            gl = std::make_unique<EglPbufferContext>(16, 16);
        }
        return gl->ok();
    }
    void Connect(const char* name, int width, int height) {
        sender = std::make_unique<Velto>();
        receiver = std::make_unique<Velto>();
        senderTexture = CreateRgbaTexture(width, height, nullptr);
        receiverTexture = CreateRgbaTexture(width, height, std::vector<uint8_t>(width * height * 4, 0));
        ASSERT_TRUE(sender->CreateSender(name, width, height, 0));
        ASSERT_TRUE(receiver->pyCreateReceiver(name, width, height, false));
        std::snprintf(nameBuffer, sizeof(nameBuffer), "%s", name);
    }
    bool Send(const std::vector<uint8_t>& frame, int width, int height, bool invert) {
        Upload(senderTexture, width, height, frame);
        return sender->SendTexture(senderTexture, GL_TEXTURE_2D, width, height, invert, 0);
    }
    bool Receive(int width, int height, bool invert) {
        return receiver->ReceiveFrame(nameBuffer, width, height, receiverTexture, GL_TEXTURE_2D, invert, 0);
    }
    void TearDown() override {
        if (gl && gl->ok()) {
            receiver.reset();
            sender.reset();
            glDeleteTextures(1, &senderTexture);
            glDeleteTextures(1, &receiverTexture);
        }
        TestD3DReset();
    }

    std::unique_ptr<TestGlContext> gl;
    std::unique_ptr<Velto> sender;
    std::unique_ptr<Velto> receiver;
    GLuint senderTexture = 0;
    GLuint receiverTexture = 0;
    char nameBuffer[VELTO_NAME_BYTES] = {};
};

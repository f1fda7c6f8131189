// What the CPU copy mode leaves in the shared texture, and what its receivers take out of it into a
// texture and into CPU memory, byte for byte: for every format, upright and flipped, with and
// without pixel buffers, at a padded size and a large one. The digests were recorded from the
// transfers that moved every frame through GL in the texture's own channel order; both routes the
// engine may take now (8-bit BGRA through GL as RGBA where the driver names RGBA its fastest order,
// and the texture's own order where the driver is not asked) must reproduce each of them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "cpp/interop/interop_fixture.h"
#include "cpp/receiver/sender_and_receiver.h"
#include "cpp/receiver/texture_formats.h"

namespace {

// The six digests that one Run produces. A member stays 0 only until its step is reached: even a
// step that yields no bytes stores a value, since Digest of an empty vector is its start value
// 0xcbf29ce484222325, which appears in no recorded row and therefore fails the comparison.
struct Outputs {
    uint64_t sent = 0;         // the shared texture after an upright send
    uint64_t sentFlipped = 0;  // ... after a flipped one (what the receivers then read)
    // Taken in the channel order the TextureFormat names for GL, not the order in shared memory.
    // For code 28 the two agree, so received equals sentFlipped; for code 88, read as GL_RGBA from
    // a BGRA texture, the same picture gives 0x2efc647a2454f5ae here and 0x5c3845b1d45a3aa6 there
    // at 50 x 30.
    uint64_t received = 0;     // the receiver's texture, upright and flipped
    uint64_t receivedFlipped = 0;
    // Equal to the received digests in the rows of 8-bit formats, where both hold the same RGBA
    // bytes. They differ for codes 2, 10 and 24, whose texels are converted to 8 bits on the way
    // into CPU memory.
    uint64_t pixels = 0;  // the frame received into CPU memory (8-bit RGBA), upright and flipped
    uint64_t pixelsFlipped = 0;
};

// One recorded row. The route a frame takes through GL is deliberately no part of it: the driver's
// order and the texture's own order are both held to the same digests.
struct Pinned {
    const char* api;
    // A DXGI format number in the dx11 rows and a D3DFORMAT number in the dx9 rows, so a code
    // means something only together with its api: 87 is DXGI_FORMAT_B8G8R8A8_UNORM, 21 is
    // D3DFMT_A8R8G8B8.
    DWORD code;
    int width;
    int height;
    // The rows for false and true carry equal digests, because buffering may delay a frame but
    // must not alter its bytes.
    bool buffering;
    Outputs digests;
};

// Recorded before the CPU copy moved 8-bit BGRA frames through GL as RGBA.
const Pinned kPinned[] = {
    // {api, code, width, height, buffering, {sent, sentFlipped, received, receivedFlipped, pixels, pixelsFlipped}}
    {"dx11",
     2,
     50,
     30,
     false,
     {0xf1195d2dc8dcc1d0ull, 0xa25e2fdb52a50720ull, 0xa25e2fdb52a50720ull, 0xf1195d2dc8dcc1d0ull, 0xb960005f1aba31aeull,
      0x970b3d55e3784a5aull}},
    {"dx11",
     2,
     50,
     30,
     true,
     {0xf1195d2dc8dcc1d0ull, 0xa25e2fdb52a50720ull, 0xa25e2fdb52a50720ull, 0xf1195d2dc8dcc1d0ull, 0xb960005f1aba31aeull,
      0x970b3d55e3784a5aull}},
    {"dx11",
     2,
     333,
     241,
     false,
     {0x1bcfd841a0658121ull, 0xf61f847c3a248cf1ull, 0xf61f847c3a248cf1ull, 0x1bcfd841a0658121ull, 0x5f8e3a879208a81ull,
      0x513e273847a60f49ull}},
    {"dx11",
     2,
     333,
     241,
     true,
     {0x1bcfd841a0658121ull, 0xf61f847c3a248cf1ull, 0xf61f847c3a248cf1ull, 0x1bcfd841a0658121ull, 0x5f8e3a879208a81ull,
      0x513e273847a60f49ull}},
    {"dx11",
     10,
     50,
     30,
     false,
     {0x64ac9f089bde71e0ull, 0xd9ef84b8beeed5f0ull, 0xd9ef84b8beeed5f0ull, 0x64ac9f089bde71e0ull, 0x1e74d6aeca33f4cfull,
      0x4a73f9c3c9cc3c4bull}},
    {"dx11",
     10,
     50,
     30,
     true,
     {0x64ac9f089bde71e0ull, 0xd9ef84b8beeed5f0ull, 0xd9ef84b8beeed5f0ull, 0x64ac9f089bde71e0ull, 0x1e74d6aeca33f4cfull,
      0x4a73f9c3c9cc3c4bull}},
    {"dx11",
     10,
     333,
     241,
     false,
     {0xca79403bab684ea7ull, 0xa0631c6dfd24f237ull, 0xa0631c6dfd24f237ull, 0xca79403bab684ea7ull, 0xdbffbd0b38fae94bull,
      0xce213e093d769643ull}},
    {"dx11",
     10,
     333,
     241,
     true,
     {0xca79403bab684ea7ull, 0xa0631c6dfd24f237ull, 0xa0631c6dfd24f237ull, 0xca79403bab684ea7ull, 0xdbffbd0b38fae94bull,
      0xce213e093d769643ull}},
    {"dx11",
     24,
     50,
     30,
     false,
     {0x9fb0a50ad6af4fccull, 0x7674ecba351f52c4ull, 0x7674ecba351f52c4ull, 0x9fb0a50ad6af4fccull, 0x1ddaa2ba00ffb763ull,
      0x14a3dc40771443afull}},
    {"dx11",
     24,
     50,
     30,
     true,
     {0x9fb0a50ad6af4fccull, 0x7674ecba351f52c4ull, 0x7674ecba351f52c4ull, 0x9fb0a50ad6af4fccull, 0x1ddaa2ba00ffb763ull,
      0x14a3dc40771443afull}},
    {"dx11",
     24,
     333,
     241,
     false,
     {0x597b6168b3735127ull, 0x1abcc8f07bf09f9full, 0x1abcc8f07bf09f9full, 0x597b6168b3735127ull, 0x56003a87afdbaa41ull,
      0xf5332b52bfe5f17dull}},
    {"dx11",
     24,
     333,
     241,
     true,
     {0x597b6168b3735127ull, 0x1abcc8f07bf09f9full, 0x1abcc8f07bf09f9full, 0x597b6168b3735127ull, 0x56003a87afdbaa41ull,
      0xf5332b52bfe5f17dull}},
    {"dx11",
     28,
     50,
     30,
     false,
     {0xf1c674891efa907dull, 0xcda189506b62f8c9ull, 0xcda189506b62f8c9ull, 0xf1c674891efa907dull, 0xcda189506b62f8c9ull,
      0xf1c674891efa907dull}},
    {"dx11",
     28,
     50,
     30,
     true,
     {0xf1c674891efa907dull, 0xcda189506b62f8c9ull, 0xcda189506b62f8c9ull, 0xf1c674891efa907dull, 0xcda189506b62f8c9ull,
      0xf1c674891efa907dull}},
    {"dx11",
     28,
     333,
     241,
     false,
     {0xa8855de340579accull, 0x2d2989d8823726b0ull, 0x2d2989d8823726b0ull, 0xa8855de340579accull, 0x2d2989d8823726b0ull,
      0xa8855de340579accull}},
    {"dx11",
     28,
     333,
     241,
     true,
     {0xa8855de340579accull, 0x2d2989d8823726b0ull, 0x2d2989d8823726b0ull, 0xa8855de340579accull, 0x2d2989d8823726b0ull,
      0xa8855de340579accull}},
    {"dx11",
     29,
     50,
     30,
     false,
     {0x1b2de4dacf78b1caull, 0x8ab7ee436450278aull, 0x8ab7ee436450278aull, 0x1b2de4dacf78b1caull, 0x8ab7ee436450278aull,
      0x1b2de4dacf78b1caull}},
    {"dx11",
     29,
     50,
     30,
     true,
     {0x1b2de4dacf78b1caull, 0x8ab7ee436450278aull, 0x8ab7ee436450278aull, 0x1b2de4dacf78b1caull, 0x8ab7ee436450278aull,
      0x1b2de4dacf78b1caull}},
    {"dx11",
     29,
     333,
     241,
     false,
     {0xb27c4d2372f750cbull, 0x212ffa0387c29c23ull, 0x212ffa0387c29c23ull, 0xb27c4d2372f750cbull, 0x212ffa0387c29c23ull,
      0xb27c4d2372f750cbull}},
    {"dx11",
     29,
     333,
     241,
     true,
     {0xb27c4d2372f750cbull, 0x212ffa0387c29c23ull, 0x212ffa0387c29c23ull, 0xb27c4d2372f750cbull, 0x212ffa0387c29c23ull,
      0xb27c4d2372f750cbull}},
    {"dx11",
     87,
     50,
     30,
     false,
     {0x6d9c08cb319cac43ull, 0xef9f5484ef7ff1abull, 0xc8b51e9e81644997ull, 0x543669f5400cc5ffull, 0xc8b51e9e81644997ull,
      0x543669f5400cc5ffull}},
    {"dx11",
     87,
     50,
     30,
     true,
     {0x6d9c08cb319cac43ull, 0xef9f5484ef7ff1abull, 0xc8b51e9e81644997ull, 0x543669f5400cc5ffull, 0xc8b51e9e81644997ull,
      0x543669f5400cc5ffull}},
    {"dx11",
     87,
     333,
     241,
     false,
     {0xa931dcb8c922ad10ull, 0xec57a8b5dcb20c4cull, 0x6c3a2dbdbc3b9f0ull, 0x9e4b14c404ccbf44ull, 0x6c3a2dbdbc3b9f0ull,
      0x9e4b14c404ccbf44ull}},
    {"dx11",
     87,
     333,
     241,
     true,
     {0xa931dcb8c922ad10ull, 0xec57a8b5dcb20c4cull, 0x6c3a2dbdbc3b9f0ull, 0x9e4b14c404ccbf44ull, 0x6c3a2dbdbc3b9f0ull,
      0x9e4b14c404ccbf44ull}},
    {"dx11",
     88,
     50,
     30,
     false,
     {0x1360695f1806c842ull, 0x5c3845b1d45a3aa6ull, 0x2efc647a2454f5aeull, 0xeda0beae259eb63aull, 0x2efc647a2454f5aeull,
      0xeda0beae259eb63aull}},
    {"dx11",
     88,
     50,
     30,
     true,
     {0x1360695f1806c842ull, 0x5c3845b1d45a3aa6ull, 0x2efc647a2454f5aeull, 0xeda0beae259eb63aull, 0x2efc647a2454f5aeull,
      0xeda0beae259eb63aull}},
    {"dx11",
     88,
     333,
     241,
     false,
     {0x7d7f75fccdcafdcdull, 0xa08667606503f7c1ull, 0xd93c3d5b2d951349ull, 0xc6a10a29ae11287dull, 0xd93c3d5b2d951349ull,
      0xc6a10a29ae11287dull}},
    {"dx11",
     88,
     333,
     241,
     true,
     {0x7d7f75fccdcafdcdull, 0xa08667606503f7c1ull, 0xd93c3d5b2d951349ull, 0xc6a10a29ae11287dull, 0xd93c3d5b2d951349ull,
      0xc6a10a29ae11287dull}},
    {"dx11",
     91,
     50,
     30,
     false,
     {0x4952d00a2741a98aull, 0xed720d54978804d2ull, 0xf05b9897c1931b6eull, 0x2110e7b67c35caa6ull, 0xf05b9897c1931b6eull,
      0x2110e7b67c35caa6ull}},
    {"dx11",
     91,
     50,
     30,
     true,
     {0x4952d00a2741a98aull, 0xed720d54978804d2ull, 0xf05b9897c1931b6eull, 0x2110e7b67c35caa6ull, 0xf05b9897c1931b6eull,
      0x2110e7b67c35caa6ull}},
    {"dx11",
     91,
     333,
     241,
     false,
     {0x50187edcf75bdfb9ull, 0xa069100e63b1ec49ull, 0x280dfcaccdac42f5ull, 0x8dcc3bbc25ee2c15ull, 0x280dfcaccdac42f5ull,
      0x8dcc3bbc25ee2c15ull}},
    {"dx11",
     91,
     333,
     241,
     true,
     {0x50187edcf75bdfb9ull, 0xa069100e63b1ec49ull, 0x280dfcaccdac42f5ull, 0x8dcc3bbc25ee2c15ull, 0x280dfcaccdac42f5ull,
      0x8dcc3bbc25ee2c15ull}},
    {"dx9",
     21,
     50,
     30,
     false,
     {0xd0e7fab77f9dbffull, 0xa4ca9fb2585f1ee3ull, 0xea65a7383b905f07ull, 0xd973e41e22b48923ull, 0xea65a7383b905f07ull,
      0xd973e41e22b48923ull}},
    {"dx9",
     21,
     50,
     30,
     true,
     {0xd0e7fab77f9dbffull, 0xa4ca9fb2585f1ee3ull, 0xea65a7383b905f07ull, 0xd973e41e22b48923ull, 0xea65a7383b905f07ull,
      0xd973e41e22b48923ull}},
    {"dx9",
     21,
     333,
     241,
     false,
     {0x6a8689045c4a1869ull, 0x36c62bd05e71ba41ull, 0x5ed86b31a418ccadull, 0xae1af604b99cd2adull, 0x5ed86b31a418ccadull,
      0xae1af604b99cd2adull}},
    {"dx9",
     21,
     333,
     241,
     true,
     {0x6a8689045c4a1869ull, 0x36c62bd05e71ba41ull, 0x5ed86b31a418ccadull, 0xae1af604b99cd2adull, 0x5ed86b31a418ccadull,
      0xae1af604b99cd2adull}},
    {"dx9",
     22,
     50,
     30,
     false,
     {0x62af746aa621f65bull, 0x9e18aa596b951477ull, 0xb6bb5e4ef42ac407ull, 0x7858ea37c6d4056bull, 0xb6bb5e4ef42ac407ull,
      0x7858ea37c6d4056bull}},
    {"dx9",
     22,
     50,
     30,
     true,
     {0x62af746aa621f65bull, 0x9e18aa596b951477ull, 0xb6bb5e4ef42ac407ull, 0x7858ea37c6d4056bull, 0xb6bb5e4ef42ac407ull,
      0x7858ea37c6d4056bull}},
    {"dx9",
     22,
     333,
     241,
     false,
     {0x5c58ef57cb8e20a9ull, 0x1b25b5ffd455e285ull, 0x2e7c0aefab973495ull, 0xb413904d3a953889ull, 0x2e7c0aefab973495ull,
      0xb413904d3a953889ull}},
    {"dx9",
     22,
     333,
     241,
     true,
     {0x5c58ef57cb8e20a9ull, 0x1b25b5ffd455e285ull, 0x2e7c0aefab973495ull, 0xb413904d3a953889ull, 0x2e7c0aefab973495ull,
      0xb413904d3a953889ull}},
};

// Folds each byte in by xor and then multiplies, so the result depends on the order of the bytes
// as well as their values: swapped rows or channels change it. The single byte 0x61 gives
// 0xaf63dc4c8601ec8c. Any change here invalidates the whole table.
uint64_t Digest(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    // The product is meant to wrap modulo 2 to the power 64, which unsigned arithmetic guarantees.
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
    return hash;
}

// The bytes of a sender's shared texture, as another process's Direct3D 11 device opens them.
std::vector<uint8_t> SharedTextureBytes(HANDLE shareHandle, unsigned bytesPerPixel) {
    // A device of its own, made for this one read, so the bytes come through the share handle and
    // not through any object the sender holds. Without a device the result is empty, and its
    // digest matches no row.
    ID3D11Device* device = CreateWarpDevice();
    if (device == nullptr) return {};
    ID3D11Texture2D* texture = nullptr;
    std::vector<uint8_t> bytes;
    // A successful open hands over a reference that must be released below. A failed one leaves
    // bytes empty, which shows up later as a digest mismatch and not as an error at this point.
    if (device->OpenSharedResource(shareHandle, IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture)) == S_OK) {
        bytes = ReadD3D11Texture(device, texture, bytesPerPixel);
        texture->Release();
    }
    device->Release();
    return bytes;
}

// The formats each API's CPU copy carries; Direct3D 9 senders carry 8-bit BGRA only.
std::vector<TextureFormat> FormatsOf(const std::string& api) {
    // Code 88 is DXGI_FORMAT_B8G8R8X8_UNORM. On the GL side it is described exactly like the two
    // Direct3D 9 formats below, as RGBA8 texels of 4 bytes.
    const TextureFormat bgrx = {88, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
    if (api == "dx9")
        return {{D3DFMT_A8R8G8B8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
                {D3DFMT_X8R8G8B8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4}};
    // A copy, because kFormats is shared with the format tests: adding code 88 here does not widen
    // what they loop over.
    std::vector<TextureFormat> formats(std::begin(kFormats), std::end(kFormats));
    formats.push_back(bgrx);
    return formats;
}

// Returns a pointer into the static table, or null when no row matches. Height is not compared, as
// each width in the test comes with one height; a second size with width 50 or 333 would need it
// in the key, or it would be checked against the wrong row.
const Pinned* FindPinned(const std::string& api, DWORD code, int width, bool buffering) {
    for (const Pinned& pinned : kPinned)
        if (api == pinned.api && pinned.code == code && pinned.width == width && pinned.buffering == buffering)
            return &pinned;
    return nullptr;
}

// Hides the driver's answer on the fastest order from the engines made meanwhile.
class DriverNotAsked {
public:
    // Tied to the object's lifetime so the variable is also removed when the test leaves early
    // through a skip or a fatal failure. The last argument makes setenv replace a value that is
    // already there.
    explicit DriverNotAsked(bool hide) : hide_(hide) {
        if (hide_) setenv("VELTO_GL_HIDE", "glGetInternalformativ", 1);
    }
    // Removes the variable instead of restoring an earlier value, so two hiding objects must not
    // overlap: the first to go would end the hiding for both.
    ~DriverNotAsked() {
        if (hide_) unsetenv("VELTO_GL_HIDE");
    }
    // A copy would unset the variable in its own destructor while the original still relies on it.
    DriverNotAsked(const DriverNotAsked&) = delete;
    DriverNotAsked& operator=(const DriverNotAsked&) = delete;

private:
    // Kept so that an object made with false leaves the environment untouched at both ends.
    bool hide_;
};

typedef std::tuple<const char*, bool> BytesCase;  // api, the driver's fastest order is not asked

// The GL context is opened once per test by the base class, while each Run makes its own sender,
// receiver and textures, so no buffered frame carries over from one combination to the next.
class CpuCopyBytes : public SenderAndReceiver, public ::testing::WithParamInterface<BytesCase> {
protected:
    // Sends the frame upright and flipped, and receives the second both ways, into a texture and
    // into CPU memory. A buffered side hands over the call before's frame, so each step is taken
    // twice.
    Outputs Run(const TextureFormat& f, int width, int height, bool buffering, bool textureOrder,
                const std::string& name) {
        // The checks in this function are EXPECT ones because it returns a value, and GoogleTest's
        // fatal assertions need a void function. After a failed step it carries on, and the
        // digests then differ as well.
        Outputs outputs;
        // With two buffered calls, the first after a change of flip may still hand over the
        // earlier orientation and the second brings the wanted one. The source never changes in
        // between, so the extra call adds no new picture.
        const int calls = buffering ? 2 : 1;
        // The seed depends only on format and width, for example 28 * 7 + 50 = 246 or 87 * 7 + 333
        // = 942. Buffering and route stay out of it, which is what lets their runs share digests.
        // A different seed means recording the table again.
        GLuint source = CreateTexture(f, width, height, MakeTexels(f, width, height, f.code * 7 + width));
        // The receiver's texture starts blank, so a receive that reports success but writes
        // nothing cannot pass for the sent picture. The cast widens the product before it can
        // overflow an int.
        const std::vector<uint8_t> zeros(size_t(width) * height * f.bytesPerPixel, 0);
        GLuint target = CreateTexture(f, width, height, zeros);
        // The settings and the hidden driver query must be in place before this object is made,
        // since they take effect on controllers created afterwards.
        Velto senderSide;
        EXPECT_TRUE(senderSide.CreateSender(name.c_str(), width, height, f.code));
        // Guards the meaning of the digests: without it, a sender that did not use the CPU copy
        // could still produce matching bytes.
        EXPECT_TRUE(senderSide.interop.cpuMode);
        // Only the hidden query has a predictable outcome: neither direction may swap to RGBA. In
        // the other case the driver decides, so nothing is asserted about the route.
        if (textureOrder) {
            EXPECT_FALSE(senderSide.interop.readsBgraAsRgba || senderSide.interop.uploadsBgraAsRgba);
        }
        // Made after the sender, so that the name it connects to already exists.
        Velto receiverSide;
        EXPECT_TRUE(receiverSide.pyCreateReceiver(name.c_str(), width, height, false));
        char receiveName[VELTO_NAME_BYTES] = {};
        std::snprintf(receiveName, sizeof(receiveName), "%s", name.c_str());
        // The order upright, then flipped matters. It leaves the flipped frame in the shared
        // texture, and everything received below is derived from that one.
        for (bool flip : {false, true}) {
            for (int call = 0; call < calls; ++call)
                EXPECT_TRUE(senderSide.SendTexture(source, GL_TEXTURE_2D, width, height, flip, 0));
            (flip ? outputs.sentFlipped : outputs.sent) =
                Digest(SharedTextureBytes(senderSide.interop.sharedHandle, f.bytesPerPixel));
        }
        // Nothing is sent during this loop. An upright receive therefore shows the flipped frame
        // and a flipped one undoes the flip: for code 28 at 50 x 30, received is
        // 0xcda189506b62f8c9, the same as sentFlipped, and receivedFlipped is 0xf1c674891efa907d,
        // the same as sent.
        for (bool flip : {false, true}) {
            for (int call = 0; call < calls; ++call)
                EXPECT_TRUE(receiverSide.ReceiveFrame(receiveName, width, height, target, GL_TEXTURE_2D, flip, 0));
            (flip ? outputs.receivedFlipped : outputs.received) = Digest(ReadTexels(target, f, width, height));
            // Always 4 bytes per pixel, whatever the texture holds: 50 x 30 takes 6000 bytes in
            // rows of 200, with no padding between them.
            std::vector<uint8_t> pixels(size_t(width) * height * 4);
            // Made once per pass in either mode, unlike the calls above, and the table still
            // expects the same pixels from buffered and direct runs.
            EXPECT_TRUE(receiverSide.interop.ReadFramePixels(pixels.data(), size_t(width) * 4, width, height, flip, 0));
            (flip ? outputs.pixelsFlipped : outputs.pixels) = Digest(pixels);
        }
        glDeleteTextures(1, &source);
        glDeleteTextures(1, &target);
        return outputs;
    }
};

// Covers every combination of format, size and buffering for one API and one route. The mismatches
// are non-fatal, so a single run reports all the combinations that changed.
TEST_P(CpuCopyBytes, EveryFormatLeavesAndTakesTheRecordedBytes) {
    const std::string api = std::get<0>(GetParam());
    const bool textureOrder = std::get<1>(GetParam());
    // Must outlive the loop below, because Run creates the engines that are to find the query
    // hidden.
    const DriverNotAsked notAsked(textureOrder);
    const bool dx9 = api == "dx9";
    WriteSetting("CPU", 1);
    // Written in both cases, so the dx11 runs do not depend on whatever value the setting had
    // before.
    WriteSetting("DX9", dx9 ? 1 : 0);
    if (!OpenContext(dx9)) {
        // An unavailable context skips the test; any other reason for not opening one is a
        // failure.
        if (gl->unavailable()) GTEST_SKIP() << gl->error();
        FAIL() << gl->error();
    }
    // 50 x 30 pads its rows; 333 x 241 is a large image (streamed copies) of an odd width.
    const int sizes[][2] = {{kWidth, kHeight}, {333, 241}};
    // Gives each combination its own sender name, so a receiver cannot connect to the sender of an
    // earlier one. The dx9 runs use bytes0 to bytes7: two formats, two sizes, two buffering modes.
    int round = 0;
    for (const TextureFormat& f : FormatsOf(api)) {
        for (const auto& size : sizes) {
            for (bool buffering : {false, true}) {
                SCOPED_TRACE(::testing::Message() << api << " format " << f.code << " " << size[0] << "x" << size[1]
                                                  << (buffering ? " buffered" : " direct"));
                // Has to precede Run, whose sender and receiver are both created under this value.
                WriteSetting("Buffering", buffering ? 1 : 0);
                const std::string name = "bytes" + std::to_string(round++);
                const Outputs got = Run(f, size[0], size[1], buffering, textureOrder, name);
                const Pinned* pinned = FindPinned(api, f.code, size[0], buffering);
                if (pinned == nullptr) {
                    // Prints the measured digests as a finished table row, ready to be added to
                    // kPinned for a new format or size. std::hex comes after the code and sizes so
                    // that those stay decimal.
                    ADD_FAILURE() << "no digests recorded: {\"" << api << "\", " << f.code << ", " << size[0] << ", "
                                  << size[1] << ", " << (buffering ? "true" : "false") << std::hex << ", {0x"
                                  << got.sent << "ull, 0x" << got.sentFlipped << "ull, 0x" << got.received << "ull, 0x"
                                  << got.receivedFlipped << "ull, 0x" << got.pixels << "ull, 0x" << got.pixelsFlipped
                                  << "ull}},";
                    // Leaves before the null row is used and goes on, so one run lists every
                    // missing row.
                    continue;
                }
                // Compared one by one, so the failing set points at the step: if only the two
                // pixel digests differ, the send and the texture receive still match and the read
                // into CPU memory is what changed.
                EXPECT_EQ(pinned->digests.sent, got.sent);
                EXPECT_EQ(pinned->digests.sentFlipped, got.sentFlipped);
                EXPECT_EQ(pinned->digests.received, got.received);
                EXPECT_EQ(pinned->digests.receivedFlipped, got.receivedFlipped);
                EXPECT_EQ(pinned->digests.pixels, got.pixels);
                EXPECT_EQ(pinned->digests.pixelsFlipped, got.pixelsFlipped);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Apis, CpuCopyBytes, ::testing::Combine(::testing::Values("dx11", "dx9"), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<BytesCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique: the four are dx11 and dx9, each with
                             // either suffix, such as dx11_driversOrder.
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_textureOrder" : "_driversOrder");
                         });

}  // namespace

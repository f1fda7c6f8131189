// The source "Velto sender". Where OBS draws with OpenGL, the sender's frame is received straight
// into the source's texture in OBS's own context (the sender's shared texture is linked there, so
// the frame stays on the GPU); otherwise, or when asked to, it is read into CPU memory in a
// headless context of the plugin's own and uploaded. The list of live senders is looked at once a
// second, and an open properties window is refreshed when it changed. Every call runs on OBS's
// graphics thread but create, update, destroy and the properties, which touch only settings.
#include "obs_sender_source.h"

// The library's headers first: they settle the calling-convention macros GL's headers share.
#include "egl_headless_context.h"
#include "gl_state_guard.h"
#include "obs_sender_list.h"
#include "obs_sender_receiver.h"

#include <graphics/graphics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char* const kId = "velto_sender_source";
const char* const kSender = "sender";
const char* const kTransparency = "transparency";
const char* const kPath = "path";
const char* const kShowing = "showing";
const float kListInterval = 1.0f;

enum class PathChoice { Auto = 0, Cpu = 1 };
enum class Path { None, Gpu, Cpu };

struct Settings {
    std::string sender;  // empty: the active sender
    bool transparency = false;
    PathChoice path = PathChoice::Auto;
};

struct SenderSource {
    obs_source_t* source = nullptr;

    std::mutex settingsLock;  // guards settings and showing
    Settings settings;
    std::string showing;

    // Graphics thread only.
    Settings taken;
    SenderReceiver gpu;                   // in OBS's context
    std::unique_ptr<SenderReceiver> cpu;  // in `own`
    EglHeadlessContext own;
    bool ownFailed = false;
    std::vector<unsigned char> pixels;  // the CPU path's last frame, waiting for the upload
    unsigned int pixelsWidth = 0, pixelsHeight = 0;
    bool pixelsWaiting = false;
    gs_texture_t* texture = nullptr;
    unsigned int textureWidth = 0, textureHeight = 0;
    bool textureDynamic = false;         // the CPU path's uploads need a dynamic texture
    bool gpuToRelease = false;           // the GPU path was left: let go of its sender in OBS's context
    unsigned int width = 0, height = 0;  // what the source shows
    bool receivedThisFrame = false;
    std::atomic<unsigned long long> framesRead{0};  // distinct frames taken from senders (read by any thread)
    bool gpuPossible = false, gpuChecked = false;
    Path path = Path::None;
    std::string pathSender;
    float sinceListLook = kListInterval;
    LiveSenders live;
};

const char* Text(const char* key) { return obs_module_text(key); }

Settings ReadSettings(obs_data_t* data) {
    Settings settings;
    settings.sender = obs_data_get_string(data, kSender);
    settings.transparency = obs_data_get_bool(data, kTransparency);
    settings.path =
        obs_data_get_int(data, kPath) == static_cast<long long>(PathChoice::Cpu) ? PathChoice::Cpu : PathChoice::Auto;
    return settings;
}

void SetShowing(SenderSource& self, const std::string& text) {
    {
        std::lock_guard<std::mutex> hold(self.settingsLock);
        if (self.showing == text) return;
        self.showing = text;
    }
    obs_source_update_properties(self.source);
}

// The receive path is logged once for every sender and path it takes.
void NotePath(SenderSource& self, Path path, const SenderReceiver& receiver, const char* why) {
    const std::string name = receiver.senderName();
    if (path == self.path && name == self.pathSender) return;
    self.path = path;
    self.pathSender = name;
    if (path == Path::None) {
        SetShowing(self, Text("VeltoSender.NoSender"));
        return;
    }
    blog(LOG_INFO, "[velto] source \"%s\": receiving \"%s\" (%ux%u) %s", obs_source_get_name(self.source), name.c_str(),
         receiver.width(), receiver.height(), why);
    SetShowing(self, name + " (" + (path == Path::Gpu ? "GPU" : "CPU") + ")");
}

// OBS's graphics can take the sender's texture when they are OpenGL in a context with a device
// context (the library opens its graphics side from it); asked once, in OBS's context.
bool GpuPossible(SenderSource& self) {
    if (!self.gpuChecked) {
        self.gpuChecked = true;
        self.gpuPossible = gs_get_device_type() == GS_DEVICE_OPENGL && wglGetCurrentDC() != nullptr;
        if (!self.gpuPossible)
            blog(LOG_INFO,
                 "[velto] source \"%s\": OBS's graphics are not an OpenGL context the library can use; "
                 "senders are received through CPU memory",
                 obs_source_get_name(self.source));
    }
    return self.gpuPossible;
}

bool UseGpu(SenderSource& self) { return self.taken.path == PathChoice::Auto && GpuPossible(self); }

// A texture of the sender's size; OBS's context current.
bool FitTexture(SenderSource& self, unsigned int width, unsigned int height, bool dynamic) {
    if (self.texture != nullptr && self.textureWidth == width && self.textureHeight == height &&
        self.textureDynamic == dynamic)
        return true;
    if (self.texture != nullptr) gs_texture_destroy(self.texture);
    self.texture = gs_texture_create(width, height, GS_RGBA_UNORM, 1, nullptr, dynamic ? GS_DYNAMIC : 0);
    self.textureWidth = self.texture != nullptr ? width : 0;
    self.textureHeight = self.texture != nullptr ? height : 0;
    self.textureDynamic = dynamic;
    return self.texture != nullptr;
}

// A new frame of the receiver's size is in the texture or the pixels.
void NoteFrame(SenderSource& self, const SenderReceiver& receiver) {
    if (self.width != 0 && (self.width != receiver.width() || self.height != receiver.height()))
        blog(LOG_INFO, "[velto] source \"%s\": \"%s\" is now %ux%u", obs_source_get_name(self.source),
             receiver.senderName(), receiver.width(), receiver.height());
    self.width = receiver.width();
    self.height = receiver.height();
    ++self.framesRead;
}

void ShowNothing(SenderSource& self) {
    self.width = self.height = 0;
    self.pixelsWaiting = false;
}

GLuint TextureName(gs_texture_t* texture) { return *static_cast<GLuint*>(gs_texture_get_obj(texture)); }

GLuint CurrentDrawFramebuffer() {
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    return static_cast<GLuint>(framebuffer);
}

// The GPU path, in OBS's context: the frame goes straight into the source's texture.
void ReceiveOnGpu(SenderSource& self) {
    GlStateGuard keep;  // OBS caches its own bindings: every binding the library changes is put back
    const GLuint host = CurrentDrawFramebuffer();
    SenderReceiver& receiver = self.gpu;
    receiver.Request(self.taken.sender);
    SenderReceiver::Look look = SenderReceiver::Look::Absent;
    // Before the sender's size is known, a placeholder the look can connect with.
    if (self.texture == nullptr && !FitTexture(self, 1, 1, false)) return;
    for (int attempt = 0; attempt < 2; ++attempt) {
        look = receiver.ReceiveTexture(TextureName(self.texture), self.textureWidth, self.textureHeight, host);
        if (look != SenderReceiver::Look::Connected) break;
        // A new connection or size: the texture follows it, and the frame is taken at once.
        if (!FitTexture(self, receiver.width(), receiver.height(), false)) break;
    }
    if (look == SenderReceiver::Look::Absent) {
        ShowNothing(self);
        NotePath(self, Path::None, receiver, "");
        return;
    }
    if (look != SenderReceiver::Look::Frame) return;  // the last frame stays
    NoteFrame(self, receiver);
    NotePath(self, receiver.textureLink() ? Path::Gpu : Path::Cpu, receiver,
             receiver.textureLink() ? "on the GPU: its shared texture is linked into OBS's OpenGL context"
                                    : "through CPU memory: the sender shares its frames in memory");
}

// The CPU path, in the plugin's own context: the frame is read into memory for the next upload.
void ReceiveIntoMemory(SenderSource& self) {
    if (self.ownFailed) return;
    std::string error;
    if (!self.own.Open(error)) {
        self.ownFailed = true;
        blog(LOG_ERROR, "[velto] source \"%s\": no OpenGL context for the CPU path: %s",
             obs_source_get_name(self.source), error.c_str());
        return;
    }
    EglHeadlessContext::Current current(self.own);
    if (!current.ok()) return;
    if (!self.cpu) self.cpu = std::make_unique<SenderReceiver>();
    SenderReceiver& receiver = *self.cpu;
    receiver.Request(self.taken.sender);
    SenderReceiver::Look look = SenderReceiver::Look::Absent;
    for (int attempt = 0; attempt < 2; ++attempt) {
        look = receiver.ReceivePixels(self.pixels.empty() ? nullptr : self.pixels.data(),
                                      static_cast<size_t>(self.pixelsWidth) * 4, self.pixelsWidth, self.pixelsHeight);
        if (look != SenderReceiver::Look::Connected) break;
        self.pixelsWidth = receiver.width();
        self.pixelsHeight = receiver.height();
        self.pixels.assign(static_cast<size_t>(self.pixelsWidth) * self.pixelsHeight * 4, 0);
        self.pixelsWaiting = false;
    }
    if (look == SenderReceiver::Look::Absent) {
        ShowNothing(self);
        NotePath(self, Path::None, receiver, "");
        return;
    }
    if (look != SenderReceiver::Look::Frame) return;
    NoteFrame(self, receiver);
    self.pixelsWaiting = true;
    NotePath(self, Path::Cpu, receiver, "through CPU memory, in a context of the plugin's own");
}

// The CPU path's frame into the texture; OBS's context current.
void UploadWaitingPixels(SenderSource& self) {
    if (!self.pixelsWaiting) return;
    self.pixelsWaiting = false;
    if (!FitTexture(self, self.pixelsWidth, self.pixelsHeight, true)) return;
    gs_texture_set_image(self.texture, self.pixels.data(), self.pixelsWidth * 4, false);
}

void ReleaseGpuSide(SenderSource& self) {
    obs_enter_graphics();
    {
        GlStateGuard keep;
        self.gpu.Release();
    }
    if (self.texture != nullptr) gs_texture_destroy(self.texture);
    self.texture = nullptr;
    self.textureWidth = self.textureHeight = 0;
    obs_leave_graphics();
}

void ReleaseCpuSide(SenderSource& self) {
    if (!self.cpu) return;
    EglHeadlessContext::Current current(self.own);
    self.cpu.reset();  // without the context only its GL names stay behind, with the context
}

// Settings come from the UI thread; the graphics thread takes them once a frame.
void TakeSettings(SenderSource& self) {
    Settings next;
    {
        std::lock_guard<std::mutex> hold(self.settingsLock);
        next = self.settings;
    }
    if (next.path != self.taken.path) {
        // The other path connects anew; this one lets go of its sender (the GPU path's at the next
        // draw, in OBS's context).
        if (self.taken.path == PathChoice::Cpu) ReleaseCpuSide(self);
        self.gpuToRelease = self.taken.path == PathChoice::Auto;
        ShowNothing(self);
        self.path = Path::None;
    }
    self.taken = next;
}

void LookAtSenderList(SenderSource& self, float seconds) {
    self.sinceListLook += seconds;
    if (self.sinceListLook < kListInterval) return;
    self.sinceListLook = 0;
    LiveSenders live = ReadSourceSenderList();
    if (live == self.live) return;
    self.live = std::move(live);
    obs_source_update_properties(self.source);
}

// What the properties window shows under "Showing", for scripts and tests: get_showing(out string showing).
void GetShowing(void* data, calldata_t* call) {
    auto* self = static_cast<SenderSource*>(data);
    std::lock_guard<std::mutex> hold(self->settingsLock);
    calldata_set_string(call, "showing", self->showing.c_str());
}

// The distinct frames the source took, for scripts and benchmarks: get_frames(out int read).
void GetFrames(void* data, calldata_t* call) {
    calldata_set_int(call, "read", static_cast<long long>(static_cast<SenderSource*>(data)->framesRead.load()));
}

void* Create(obs_data_t* settings, obs_source_t* source) {
    auto* self = new SenderSource;
    self->source = source;
    self->settings = ReadSettings(settings);
    self->showing = Text("VeltoSender.NoSender");
    proc_handler_t* procedures = obs_source_get_proc_handler(source);
    proc_handler_add(procedures, "void get_showing(out string showing)", GetShowing, self);
    proc_handler_add(procedures, "void get_frames(out int read)", GetFrames, self);
    return self;
}

void Destroy(void* data) {
    auto* self = static_cast<SenderSource*>(data);
    ReleaseGpuSide(*self);
    ReleaseCpuSide(*self);
    delete self;
}

void Update(void* data, obs_data_t* settings) {
    auto* self = static_cast<SenderSource*>(data);
    std::lock_guard<std::mutex> hold(self->settingsLock);
    self->settings = ReadSettings(settings);
}

void Tick(void* data, float seconds) {
    auto* self = static_cast<SenderSource*>(data);
    self->receivedThisFrame = false;
    TakeSettings(*self);
    LookAtSenderList(*self, seconds);
    // The GPU path takes frames only when OBS draws the source; the CPU path too.
    const bool cpuPath = self->taken.path == PathChoice::Cpu || (self->gpuChecked && !self->gpuPossible);
    if (cpuPath && obs_source_showing(self->source)) ReceiveIntoMemory(*self);
}

void Render(void* data, gs_effect_t*) {
    auto* self = static_cast<SenderSource*>(data);
    // Shown in several views (program, preview, projectors), the frame is still taken once.
    if (!self->receivedThisFrame) {
        self->receivedThisFrame = true;
        if (self->gpuToRelease) {
            GlStateGuard keep;
            self->gpu.Release();
            self->gpuToRelease = false;
        }
        if (UseGpu(*self))
            ReceiveOnGpu(*self);
        else
            UploadWaitingPixels(*self);
    }
    if (self->width == 0 || self->texture == nullptr) return;

    // Opaque unless asked: many programs leave the alpha of what they publish undefined.
    const bool transparency = self->taken.transparency;
    gs_effect_t* effect = obs_get_base_effect(transparency ? OBS_EFFECT_DEFAULT : OBS_EFFECT_OPAQUE);
    const bool previousSrgb = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(false);
    gs_blend_state_push();
    if (!transparency) gs_enable_blending(false);
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), self->texture);
    while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(self->texture, 0, self->width, self->height);
    gs_blend_state_pop();
    gs_enable_framebuffer_srgb(previousSrgb);
}

uint32_t Width(void* data) { return static_cast<SenderSource*>(data)->width; }
uint32_t Height(void* data) { return static_cast<SenderSource*>(data)->height; }

void Defaults(obs_data_t* settings) {
    obs_data_set_default_string(settings, kSender, "");
    obs_data_set_default_bool(settings, kTransparency, false);
    obs_data_set_default_int(settings, kPath, static_cast<long long>(PathChoice::Auto));
}

obs_properties_t* Properties(void* data) {
    auto* self = static_cast<SenderSource*>(data);
    obs_properties_t* properties = obs_properties_create();
    obs_property_t* list = obs_properties_add_list(properties, kSender, Text("VeltoSender.Sender"),
                                                   OBS_COMBO_TYPE_EDITABLE, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(list, Text("VeltoSender.ActiveSender"), "");
    const LiveSenders live = ReadSourceSenderList();
    for (const std::string& name : live.names) obs_property_list_add_string(list, name.c_str(), name.c_str());
    obs_properties_add_bool(properties, kTransparency, Text("VeltoSender.Transparency"));
    obs_property_t* path =
        obs_properties_add_list(properties, kPath, Text("VeltoSender.Path"), OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    obs_property_list_add_int(path, Text("VeltoSender.Path.Auto"), static_cast<long long>(PathChoice::Auto));
    obs_property_list_add_int(path, Text("VeltoSender.Path.Cpu"), static_cast<long long>(PathChoice::Cpu));
    std::string showing;
    if (self != nullptr) {
        std::lock_guard<std::mutex> hold(self->settingsLock);
        showing = self->showing;
    }
    const std::string line = std::string(Text("VeltoSender.Showing")) + ": " + showing;
    obs_properties_add_text(properties, kShowing, line.c_str(), OBS_TEXT_INFO);
    return properties;
}

const char* Name(void*) { return Text("VeltoSender"); }

}  // namespace

void RegisterSenderSource() {
    obs_source_info info = {};
    info.id = kId;
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.icon_type = OBS_ICON_TYPE_CUSTOM;
    info.get_name = Name;
    info.create = Create;
    info.destroy = Destroy;
    info.update = Update;
    info.get_defaults = Defaults;
    info.get_properties = Properties;
    info.video_tick = Tick;
    info.video_render = Render;
    info.get_width = Width;
    info.get_height = Height;
    obs_register_source(&info);
}

// The filter "Velto output". Each frame in which OBS draws the filtered source, the source is drawn
// once more into a texture of its size, which is published from OBS's own context; the source
// itself is drawn on unchanged. The sender's name is the filter's property (empty: the source's
// name); the name it was published under, "_1" appended when taken, is shown beside it.
#include "obs_output_filter.h"

// The library's headers first: they settle the calling-convention macros GL's headers share.
#include "obs_texture_sender.h"

#include <obs-module.h>
#include <graphics/graphics.h>
#include <graphics/vec4.h>

#include <mutex>
#include <string>

namespace {

const char* const kId = "velto_output_filter";
const char* const kSenderName = "sender_name";
const char* const kPublished = "published";

struct OutputFilter {
    obs_source_t* filter = nullptr;
    TextureSender sender;
    std::mutex namedLock;  // the property is set on OBS's UI thread, read on its graphics thread
    std::string named;
    gs_texrender_t* render = nullptr;  // graphics thread only, like the two below
    bool sentThisFrame = false;
    std::string shownPublished;
};

const char* Text(const char* key) { return obs_module_text(key); }

// The property, or the name of the source the filter is on.
std::string SenderNameFor(OutputFilter& self) {
    {
        std::lock_guard<std::mutex> hold(self.namedLock);
        if (!self.named.empty()) return self.named;
    }
    obs_source_t* parent = obs_filter_get_parent(self.filter);
    const char* name = parent != nullptr ? obs_source_get_name(parent) : nullptr;
    return name != nullptr ? name : "";
}

// The filtered picture drawn into the filter's texture, as the filters after this one would get it.
bool RenderTarget(OutputFilter& self, obs_source_t* target, uint32_t width, uint32_t height) {
    if (self.render == nullptr) self.render = gs_texrender_create(GS_RGBA_UNORM, GS_ZS_NONE);
    gs_texrender_reset(self.render);
    if (!gs_texrender_begin(self.render, width, height)) return false;
    vec4 clear;
    vec4_zero(&clear);
    gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
    gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
    // The source's own pixels, alpha included, rather than blended onto the clear colour.
    gs_blend_state_push();
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
    obs_source_video_render(target);
    gs_blend_state_pop();
    gs_texrender_end(self.render);
    return true;
}

void NotePublished(OutputFilter& self) {
    const std::string published = self.sender.publishedName();
    if (published == self.shownPublished) return;
    self.shownPublished = published;
    obs_source_update_properties(self.filter);
}

void Publish(OutputFilter& self) {
    obs_source_t* target = obs_filter_get_target(self.filter);
    if (target == nullptr || gs_get_device_type() != GS_DEVICE_OPENGL) return;
    const uint32_t width = obs_source_get_base_width(target);
    const uint32_t height = obs_source_get_base_height(target);
    if (width == 0 || height == 0) return;
    self.sender.Request(SenderNameFor(self));
    if (!RenderTarget(self, target, width, height)) return;
    gs_texture_t* texture = gs_texrender_get_texture(self.render);
    if (texture == nullptr) return;
    self.sender.Send(*static_cast<GLuint*>(gs_texture_get_obj(texture)), width, height);
    NotePublished(self);
}

void Render(void* data, gs_effect_t*) {
    auto* self = static_cast<OutputFilter*>(data);
    // Drawn in several views (program, preview, projectors), the frame is still published once.
    if (!self->sentThisFrame) {
        self->sentThisFrame = true;
        Publish(*self);
    }
    obs_source_skip_video_filter(self->filter);
}

void Tick(void* data, float) { static_cast<OutputFilter*>(data)->sentThisFrame = false; }

// The name published, for scripts and tests: get_published_name(out string name).
void GetPublishedName(void* data, calldata_t* call) {
    calldata_set_string(call, "name", static_cast<OutputFilter*>(data)->sender.publishedName().c_str());
}

void Update(void* data, obs_data_t* settings) {
    auto* self = static_cast<OutputFilter*>(data);
    std::lock_guard<std::mutex> hold(self->namedLock);
    self->named = obs_data_get_string(settings, kSenderName);
}

void EnabledChanged(void* data, calldata_t* call);

void* Create(obs_data_t* settings, obs_source_t* filter) {
    auto* self = new OutputFilter;
    self->filter = filter;
    Update(self, settings);
    proc_handler_add(obs_source_get_proc_handler(filter), "void get_published_name(out string name)", GetPublishedName,
                     self);
    signal_handler_connect(obs_source_get_signal_handler(filter), "enable", EnabledChanged, self);
    return self;
}

void Destroy(void* data) {
    auto* self = static_cast<OutputFilter*>(data);
    signal_handler_disconnect(obs_source_get_signal_handler(self->filter), "enable", EnabledChanged, self);
    obs_enter_graphics();
    self->sender.Withdraw();
    if (self->render != nullptr) gs_texrender_destroy(self->render);
    obs_leave_graphics();
    delete self;
}

// A filter switched off publishes nothing: its receivers see the sender go.
void Hidden(void* data) {
    auto* self = static_cast<OutputFilter*>(data);
    obs_enter_graphics();
    self->sender.Withdraw();
    obs_leave_graphics();
    obs_source_update_properties(self->filter);  // shownPublished stays the graphics thread's
}

void EnabledChanged(void* data, calldata_t* call) {
    if (!calldata_bool(call, "enabled")) Hidden(data);
}

obs_properties_t* Properties(void* data) {
    auto* self = static_cast<OutputFilter*>(data);
    obs_properties_t* properties = obs_properties_create();
    obs_properties_add_text(properties, kSenderName, Text("VeltoOutput.SenderName"), OBS_TEXT_DEFAULT);
    const std::string published = self != nullptr ? self->sender.publishedName() : std::string();
    const std::string failure = self != nullptr ? self->sender.failure() : std::string();
    const std::string line = std::string(Text("VeltoOutput.Published")) + ": " +
                             (!published.empty() ? published
                              : !failure.empty() ? failure
                                                 : Text("VeltoOutput.NotPublished"));
    obs_properties_add_text(properties, kPublished, line.c_str(), OBS_TEXT_INFO);
    return properties;
}

void Defaults(obs_data_t* settings) { obs_data_set_default_string(settings, kSenderName, ""); }

const char* Name(void*) { return Text("VeltoOutput"); }

void Removed(void* data, obs_source_t*) { Hidden(data); }

}  // namespace

void RegisterOutputFilter() {
    obs_source_info info = {};
    info.id = kId;
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_VIDEO;
    info.get_name = Name;
    info.create = Create;
    info.destroy = Destroy;
    info.update = Update;
    info.get_defaults = Defaults;
    info.get_properties = Properties;
    info.video_tick = Tick;
    info.video_render = Render;
    info.filter_remove = Removed;
    obs_register_source(&info);
}

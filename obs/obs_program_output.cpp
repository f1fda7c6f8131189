// The program output. OBS hands it every frame of the program feed converted to BGRA in CPU
// memory (as its virtual camera gets them); each is uploaded into a texture in OBS's context and
// published from there. Inside OBS's window a tools menu item opens its settings: on or off, the
// sender's name, and the name it was published under. They live in the plugin's config folder.
#include "obs_program_output.h"

// The library's headers first: they settle the calling-convention macros GL's headers share.
#include "obs_texture_sender.h"

#include <obs-module.h>
#include <graphics/graphics.h>
#include <media-io/video-io.h>
#include <util/platform.h>
#ifdef VELTO_OBS_FRONTEND
#include <obs-frontend-api.h>
#endif

#include <string>

namespace {

const char* const kOutputId = "velto_program_output";
const char* const kSettingsId = "velto_program_settings";
const char* const kSenderName = "sender_name";
const char* const kEnabled = "enabled";
const char* const kPublished = "published";
const char* const kDefaultName = "OBS Program";
const char* const kConfigFile = "program_output.json";

const char* Text(const char* key) { return obs_module_text(key); }

struct ProgramOutput {
    obs_output_t* output = nullptr;
    TextureSender sender;
    gs_texture_t* texture = nullptr;  // in OBS's context
    uint32_t width = 0, height = 0;
    std::string shownPublished;  // video thread only
    // The tools menu item's settings source, when it made this output: its open properties window
    // is refreshed when the published name changes. It outlives the output.
    obs_source_t* settingsSource = nullptr;
};

void NotePublished(ProgramOutput& self) {
    const std::string published = self.sender.publishedName();
    if (published == self.shownPublished) return;
    self.shownPublished = published;
    if (self.settingsSource != nullptr) obs_source_update_properties(self.settingsSource);
}

void ReleaseGraphics(ProgramOutput& self) {
    obs_enter_graphics();
    self.sender.Withdraw();
    if (self.texture != nullptr) gs_texture_destroy(self.texture);
    self.texture = nullptr;
    self.width = self.height = 0;
    obs_leave_graphics();
}

void Update(void* data, obs_data_t* settings) {
    std::string name = obs_data_get_string(settings, kSenderName);
    static_cast<ProgramOutput*>(data)->sender.Request(name.empty() ? kDefaultName : name);
}

void* Create(obs_data_t* settings, obs_output_t* output) {
    auto* self = new ProgramOutput;
    self->output = output;
    Update(self, settings);
    return self;
}

void Destroy(void* data) {
    auto* self = static_cast<ProgramOutput*>(data);
    ReleaseGraphics(*self);
    delete self;
}

bool Start(void* data) {
    auto* self = static_cast<ProgramOutput*>(data);
    video_t* video = obs_output_video(self->output);
    if (video == nullptr || !obs_output_can_begin_data_capture(self->output, 0)) return false;
    // BGRA, OBS's own "RGB" output format (its RGBA output gives no pixels in OBS 29).
    video_scale_info bgra = {};
    bgra.format = VIDEO_FORMAT_BGRA;
    bgra.width = video_output_get_width(video);
    bgra.height = video_output_get_height(video);
    bgra.range = VIDEO_RANGE_FULL;
    bgra.colorspace = VIDEO_CS_SRGB;
    obs_output_set_video_conversion(self->output, &bgra);
    return obs_output_begin_data_capture(self->output, 0);
}

void Stop(void* data, uint64_t) {
    auto* self = static_cast<ProgramOutput*>(data);
    obs_output_end_data_capture(self->output);
    ReleaseGraphics(*self);
}

// Runs on OBS's video output thread; the upload and the publication borrow OBS's context.
void RawVideo(void* data, video_data* frame) {
    auto* self = static_cast<ProgramOutput*>(data);
    video_t* video = obs_output_video(self->output);
    const uint32_t width = video_output_get_width(video), height = video_output_get_height(video);
    obs_enter_graphics();
    if (self->texture == nullptr || self->width != width || self->height != height) {
        if (self->texture != nullptr) gs_texture_destroy(self->texture);
        self->texture = gs_texture_create(width, height, GS_BGRA_UNORM, 1, nullptr, GS_DYNAMIC);
        self->width = self->texture != nullptr ? width : 0;
        self->height = self->texture != nullptr ? height : 0;
    }
    if (self->texture != nullptr) {
        gs_texture_set_image(self->texture, frame->data[0], frame->linesize[0], false);
        self->sender.Send(*static_cast<GLuint*>(gs_texture_get_obj(self->texture)), width, height);
    }
    obs_leave_graphics();
    NotePublished(*self);
}

void Defaults(obs_data_t* settings) {
    obs_data_set_default_string(settings, kSenderName, kDefaultName);
    obs_data_set_default_bool(settings, kEnabled, false);
}

std::string PublishedLine(obs_output_t* output) {
    std::string published;
    if (output != nullptr) {
        calldata_t call = {};
        if (proc_handler_call(obs_output_get_proc_handler(output), "get_published_name", &call)) {
            const char* name = calldata_string(&call, "name");
            published = name != nullptr ? name : "";
        }
        calldata_free(&call);
    }
    return std::string(Text("VeltoOutput.Published")) + ": " +
           (published.empty() ? Text("VeltoOutput.NotPublished") : published);
}

obs_properties_t* OutputProperties(void* data) {
    auto* self = static_cast<ProgramOutput*>(data);
    obs_properties_t* properties = obs_properties_create();
    obs_properties_add_text(properties, kSenderName, Text("VeltoOutput.SenderName"), OBS_TEXT_DEFAULT);
    obs_properties_add_text(properties, kPublished, PublishedLine(self != nullptr ? self->output : nullptr).c_str(),
                            OBS_TEXT_INFO);
    return properties;
}

// The name published, for scripts, tests and the settings: get_published_name(out string name).
void GetPublishedName(void* data, calldata_t* call) {
    calldata_set_string(call, "name", static_cast<ProgramOutput*>(data)->sender.publishedName().c_str());
}

void* CreateWithProc(obs_data_t* settings, obs_output_t* output) {
    void* self = Create(settings, output);
    proc_handler_add(obs_output_get_proc_handler(output), "void get_published_name(out string name)", GetPublishedName,
                     self);
    return self;
}

const char* OutputName(void*) { return Text("VeltoProgram"); }

// The settings window of the tools menu item: a private source of its own, so that OBS's own
// properties window shows them.
struct ProgramSettings {
    obs_source_t* source = nullptr;
    obs_output_t* output = nullptr;
};

obs_source_t* settingsSource = nullptr;  // the menu's, made when first opened

// Kept in the plugin's config folder (in OBS's: ~/.config/obs-studio/plugin_config/velto-obs).
void SaveProgramSettings(obs_data_t* settings) {
    char* folder = obs_module_config_path("");
    char* path = obs_module_config_path(kConfigFile);
    if (folder != nullptr && path != nullptr && os_mkdirs(folder) != MKDIR_ERROR)
        obs_data_save_json_safe(settings, path, "tmp", "bak");
    bfree(path);
    bfree(folder);
}

void ApplyProgramSettings(ProgramSettings& self, obs_data_t* settings) {
    if (self.output == nullptr) {
        self.output = obs_output_create(kOutputId, Text("VeltoProgram"), settings, nullptr);
        if (self.output == nullptr) return;
        static_cast<ProgramOutput*>(obs_obj_get_data(self.output))->settingsSource = self.source;
    }
    obs_output_update(self.output, settings);
    const bool enabled = obs_data_get_bool(settings, kEnabled);
    if (enabled && !obs_output_active(self.output)) {
        if (!obs_output_start(self.output)) blog(LOG_WARNING, "[velto] the program output did not start");
    } else if (!enabled && obs_output_active(self.output)) {
        obs_output_stop(self.output);
    }
    SaveProgramSettings(settings);
}

void* SettingsCreate(obs_data_t* settings, obs_source_t* source) {
    auto* self = new ProgramSettings;
    self->source = source;
    ApplyProgramSettings(*self, settings);
    return self;
}

void SettingsDestroy(void* data) {
    auto* self = static_cast<ProgramSettings*>(data);
    if (self->output != nullptr) {
        obs_output_stop(self->output);
        obs_output_release(self->output);
    }
    delete self;
}

void SettingsUpdate(void* data, obs_data_t* settings) {
    ApplyProgramSettings(*static_cast<ProgramSettings*>(data), settings);
}

obs_properties_t* SettingsProperties(void* data) {
    auto* self = static_cast<ProgramSettings*>(data);
    obs_properties_t* properties = obs_properties_create();
    obs_properties_add_bool(properties, kEnabled, Text("VeltoProgram.Enabled"));
    obs_properties_add_text(properties, kSenderName, Text("VeltoOutput.SenderName"), OBS_TEXT_DEFAULT);
    obs_properties_add_text(properties, kPublished, PublishedLine(self != nullptr ? self->output : nullptr).c_str(),
                            OBS_TEXT_INFO);
    return properties;
}

}  // namespace

void RegisterProgramOutput() {
    obs_output_info output = {};
    output.id = kOutputId;
    output.flags = OBS_OUTPUT_VIDEO;
    output.get_name = OutputName;
    output.create = CreateWithProc;
    output.destroy = Destroy;
    output.start = Start;
    output.stop = Stop;
    output.raw_video = RawVideo;
    output.update = Update;
    output.get_defaults = Defaults;
    output.get_properties = OutputProperties;
    obs_register_output(&output);

    obs_source_info settings = {};
    settings.id = kSettingsId;
    settings.type = OBS_SOURCE_TYPE_INPUT;
    settings.output_flags = OBS_SOURCE_CAP_DISABLED;
    settings.get_name = OutputName;
    settings.create = SettingsCreate;
    settings.destroy = SettingsDestroy;
    settings.update = SettingsUpdate;
    settings.get_defaults = Defaults;
    settings.get_properties = SettingsProperties;
    obs_register_source(&settings);
}

#ifdef VELTO_OBS_FRONTEND
namespace {

void OpenProgramSettings(void*) {
    if (settingsSource == nullptr) {
        char* path = obs_module_config_path(kConfigFile);
        obs_data_t* saved = path != nullptr ? obs_data_create_from_json_file_safe(path, "bak") : nullptr;
        bfree(path);
        settingsSource = obs_source_create_private(kSettingsId, Text("VeltoProgram"), saved);
        obs_data_release(saved);
    }
    if (settingsSource != nullptr) obs_frontend_open_source_properties(settingsSource);
}

// The output starts with OBS when it was on at the last exit, and stops before OBS's video ends.
void FrontendEvent(obs_frontend_event event, void*) {
    if (event == OBS_FRONTEND_EVENT_FINISHED_LOADING) {
        char* path = obs_module_config_path(kConfigFile);
        obs_data_t* saved = path != nullptr ? obs_data_create_from_json_file_safe(path, "bak") : nullptr;
        bfree(path);
        if (saved != nullptr && obs_data_get_bool(saved, kEnabled) && settingsSource == nullptr)
            settingsSource = obs_source_create_private(kSettingsId, Text("VeltoProgram"), saved);
        obs_data_release(saved);
    } else if (event == OBS_FRONTEND_EVENT_EXIT) {
        RemoveProgramOutputMenu();
    }
}

}  // namespace

void AddProgramOutputMenu() {
    obs_frontend_add_tools_menu_item(Text("VeltoProgram.Menu"), OpenProgramSettings, nullptr);
    obs_frontend_add_event_callback(FrontendEvent, nullptr);
}

void RemoveProgramOutputMenu() {
    obs_source_release(settingsSource);
    settingsSource = nullptr;
}
#else
void AddProgramOutputMenu() {}
void RemoveProgramOutputMenu() {}
#endif

// A program that runs libobs itself, without OBS's window, for the plugin's tests: its OpenGL
// renderer on the X server of $DISPLAY, the plugin loaded from the build, and a raw video callback
// on the canvas. Driven line by line; every command gets one answer line that starts with "= ".
//
//     velto_obs_host PLUGIN.so PLUGIN_DATA_FOLDER CONFIG_FOLDER
//
//     start W H [FPS]           libobs up with a W x H canvas (BGRA, kept as RGBA) at FPS frames a second
//                               (30 unless given): "= True", or "= False <why>"
//     source NAME gpu|cpu       a "Velto sender" source of that sender ("-": the active one) on channel 0
//     path gpu|cpu              switches the channel 0 source's receive path: "= True"
//     picture FILE W H          a source showing FILE's W x H RGBA rows (top first) on channel 0
//     filter NAME [SECONDS]     a "Velto output" filter publishing as NAME ("-": the source's name) on
//                               the picture; "= <published name>" once it published, "= -" when it did not
//                               within SECONDS (10)
//     filter_off                disables the last filter; "= True"
//     program NAME              the program output publishing as NAME; "= <published name>" or "= -"
//     program_settings NAME     the same through the settings of the tools menu item (switched on, NAME)
//     await FILE W H SECONDS    waits for a canvas frame whose top-left W x H rows are FILE's bytes:
//                               "= True", or "= False <canvas frames looked at>"
//     dump FILE                 writes the newest canvas frame's RGBA rows (top first) to FILE: "= W H"
//     ticks COUNT SECONDS       waits for COUNT more canvas frames: "= <frames that came>"
//     frames                    "= <distinct frames the channel 0 source took>" (its get_frames)
//     size                      "= W H" of the channel 0 source
//     showing                   "= <the source's Showing line>"
//     senders SECONDS COUNT     waits until the source's sender list holds COUNT names besides "active":
//                               "= <names, comma-separated>"
//     module PATH DATA          loads another OBS module (OBS's own image source, say): "= True"
//     image FILE                an OBS "image_source" of FILE on channel 0: "= True"
//     measure SECONDS           canvas frames, distinct frames the channel 0 source took (its get_frames; -1
//                               for a source without) and this process's CPU seconds over that long, the
//                               canvas left uncopied meanwhile: "= <canvas frames> <source frames> <cpu s>"
//     refreshes_above N SECONDS waits until the channel 0 source asked more than N times for its properties
//                               window to be refreshed (its "update_properties" signal): "= <times>"
//     log WORD                  "= <the plugin's log lines that hold WORD, joined by ' | '>" ("= -": none)
//     quit
#include <obs.h>
#include <obs-module.h>
#include <obs-nix-platform.h>
#include <graphics/graphics.h>
#include <util/base.h>

#include <X11/Xlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The canvas frames the raw callback hands over: the newest, numbered.
struct Canvas {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<unsigned char> rows;
    uint64_t number = 0;
    uint32_t width = 0, height = 0;
    bool counting = false;  // measuring: frames are counted, not copied
} canvas;

std::atomic<int> propertyRefreshes{0};

void CountRefresh(void*, calldata_t*) { ++propertyRefreshes; }

std::mutex logLock;
std::vector<std::string> pluginLog;

void LogHandler(int level, const char* format, va_list args, void*) {
    char line[4096];
    std::vsnprintf(line, sizeof line, format, args);
    std::fprintf(stderr, "obs[%d]: %s\n", level, line);
    if (std::strstr(line, "[velto]") != nullptr) {
        std::lock_guard<std::mutex> hold(logLock);
        pluginLog.emplace_back(line);
    }
}

void TakeFrame(void*, video_data* frame) {
    std::lock_guard<std::mutex> hold(canvas.lock);
    if (canvas.counting) {
        ++canvas.number;
        return;
    }
    const size_t rowBytes = static_cast<size_t>(canvas.width) * 4;
    canvas.rows.resize(rowBytes * canvas.height);
    // The canvas is BGRA (OBS's RGBA output gives no pixels); it is kept as RGBA.
    for (uint32_t y = 0; y < canvas.height; ++y) {
        const unsigned char* from = frame->data[0] + static_cast<size_t>(y) * frame->linesize[0];
        unsigned char* to = canvas.rows.data() + y * rowBytes;
        for (uint32_t x = 0; x < canvas.width; ++x, from += 4, to += 4) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
        }
    }
    ++canvas.number;
    canvas.arrived.notify_all();
}

bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// The test picture: a source that draws given RGBA rows as they are, blending off.
struct Picture {
    std::vector<unsigned char> bytes;
    uint32_t width = 0, height = 0;
    gs_texture_t* texture = nullptr;
};

void* PictureCreate(obs_data_t* settings, obs_source_t*) {
    auto* picture = new Picture;
    picture->width = static_cast<uint32_t>(obs_data_get_int(settings, "width"));
    picture->height = static_cast<uint32_t>(obs_data_get_int(settings, "height"));
    ReadFile(obs_data_get_string(settings, "file"), picture->bytes);
    if (picture->bytes.size() != static_cast<size_t>(picture->width) * picture->height * 4) picture->width = 0;
    return picture;
}

void PictureDestroy(void* data) {
    auto* picture = static_cast<Picture*>(data);
    obs_enter_graphics();
    if (picture->texture != nullptr) gs_texture_destroy(picture->texture);
    obs_leave_graphics();
    delete picture;
}

void PictureRender(void* data, gs_effect_t*) {
    auto* picture = static_cast<Picture*>(data);
    if (picture->width == 0) return;
    if (picture->texture == nullptr) {
        const uint8_t* planes[] = {picture->bytes.data()};
        picture->texture = gs_texture_create(picture->width, picture->height, GS_RGBA_UNORM, 1, planes, 0);
    }
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_blend_state_push();
    gs_enable_blending(false);
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), picture->texture);
    while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(picture->texture, 0, picture->width, picture->height);
    gs_blend_state_pop();
}

uint32_t PictureWidth(void* data) { return static_cast<Picture*>(data)->width; }
uint32_t PictureHeight(void* data) { return static_cast<Picture*>(data)->height; }
const char* PictureName(void*) { return "Test picture"; }

void RegisterPicture() {
    obs_source_info info = {};
    info.id = "velto_test_picture";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.get_name = PictureName;
    info.create = PictureCreate;
    info.destroy = PictureDestroy;
    info.video_render = PictureRender;
    info.get_width = PictureWidth;
    info.get_height = PictureHeight;
    obs_register_source(&info);
}

struct Host {
    std::string plugin, data, config;
    Display* display = nullptr;
    bool started = false;
    obs_source_t* channel = nullptr;  // what channel 0 shows
    obs_source_t* filter = nullptr;
    obs_output_t* program = nullptr;
    obs_source_t* programSettings = nullptr;
};

std::string Start(Host& host, uint32_t width, uint32_t height, uint32_t fps) {
    host.display = XOpenDisplay(nullptr);
    if (host.display == nullptr) return "False no X display";
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(host.display);
    if (!obs_startup("en-US", host.config.c_str(), nullptr)) return "False obs_startup";
    host.started = true;
    obs_video_info video = {};
    video.graphics_module = "libobs-opengl";
    video.fps_num = fps;
    video.fps_den = 1;
    video.base_width = video.output_width = width;
    video.base_height = video.output_height = height;
    video.output_format = VIDEO_FORMAT_BGRA;
    video.colorspace = VIDEO_CS_SRGB;
    video.range = VIDEO_RANGE_FULL;
    video.scale_type = OBS_SCALE_POINT;
    video.gpu_conversion = true;
    const int reset = obs_reset_video(&video);
    if (reset != OBS_VIDEO_SUCCESS) return "False obs_reset_video " + std::to_string(reset);
    obs_module_t* module = nullptr;
    if (obs_open_module(&module, host.plugin.c_str(), host.data.c_str()) != MODULE_SUCCESS) return "False open module";
    if (!obs_init_module(module)) return "False init module";
    obs_post_load_modules();
    RegisterPicture();
    {
        std::lock_guard<std::mutex> hold(canvas.lock);
        canvas.width = width;
        canvas.height = height;
    }
    obs_add_raw_video_callback(nullptr, TakeFrame, nullptr);
    return "True";
}

void Show(Host& host, obs_source_t* source) {
    obs_set_output_source(0, source);
    if (host.channel != nullptr) obs_source_release(host.channel);
    host.channel = source;
}

std::string Source(Host& host, const std::string& name, const std::string& path) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "sender", name == "-" ? "" : name.c_str());
    obs_data_set_int(settings, "path", path == "cpu" ? 1 : 0);
    obs_source_t* source = obs_source_create("velto_sender_source", "Velto sender", settings, nullptr);
    obs_data_release(settings);
    if (source == nullptr) return "False";
    signal_handler_connect(obs_source_get_signal_handler(source), "update_properties", CountRefresh, nullptr);
    Show(host, source);
    return "True";
}

std::string PictureCommand(Host& host, const std::string& file, int width, int height) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "file", file.c_str());
    obs_data_set_int(settings, "width", width);
    obs_data_set_int(settings, "height", height);
    obs_source_t* source = obs_source_create("velto_test_picture", "Picture", settings, nullptr);
    obs_data_release(settings);
    if (source == nullptr) return "False";
    Show(host, source);
    return "True";
}

std::string ProcString(proc_handler_t* handler, const char* call, const char* out) {
    calldata_t data = {};
    std::string value;
    if (proc_handler_call(handler, call, &data)) {
        const char* text = calldata_string(&data, out);
        value = text != nullptr ? text : "";
    }
    calldata_free(&data);
    return value;
}

// Bounded wait until a proc answers a non-empty string.
std::string AwaitProcString(proc_handler_t* handler, const char* call, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const std::string value = ProcString(handler, call, "name");
        if (!value.empty()) return value;
        if (Clock::now() > deadline) return "-";
        std::unique_lock<std::mutex> hold(canvas.lock);
        canvas.arrived.wait_for(hold, std::chrono::milliseconds(100));
    }
}

std::string Filter(Host& host, const std::string& name, double seconds) {
    if (host.channel == nullptr) return "-";
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "sender_name", name == "-" ? "" : name.c_str());
    const std::string filterName = "Velto output " + name;
    obs_source_t* filter = obs_source_create("velto_output_filter", filterName.c_str(), settings, nullptr);
    obs_data_release(settings);
    if (filter == nullptr) return "-";
    obs_source_filter_add(host.channel, filter);
    if (host.filter != nullptr) obs_source_release(host.filter);
    host.filter = filter;
    return AwaitProcString(obs_source_get_proc_handler(filter), "get_published_name", seconds);
}

std::string Program(Host& host, const std::string& name) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "sender_name", name.c_str());
    host.program = obs_output_create("velto_program_output", "Velto program", settings, nullptr);
    obs_data_release(settings);
    if (host.program == nullptr || !obs_output_start(host.program)) return "-";
    return AwaitProcString(obs_output_get_proc_handler(host.program), "get_published_name", 10);
}

// The menu item's settings source starts and names the output it owns; its name shows in its properties.
std::string ProgramSettings(Host& host, const std::string& name) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "sender_name", name.c_str());
    obs_data_set_bool(settings, "enabled", true);
    host.programSettings = obs_source_create_private("velto_program_settings", "Velto program", settings);
    obs_data_release(settings);
    if (host.programSettings == nullptr) return "-";
    const std::string prefix = "Published as: ";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        obs_properties_t* properties = obs_source_properties(host.programSettings);
        obs_property_t* published = obs_properties_get(properties, "published");
        const std::string line = published != nullptr ? obs_property_description(published) : "";
        obs_properties_destroy(properties);
        if (line.rfind(prefix, 0) == 0 && line != prefix + "not published") return line.substr(prefix.size());
        if (Clock::now() > deadline) return "-";
        std::unique_lock<std::mutex> hold(canvas.lock);
        canvas.arrived.wait_for(hold, std::chrono::milliseconds(100));
    }
}

bool RegionMatches(const std::vector<unsigned char>& expected, uint32_t width, uint32_t height) {
    if (width > canvas.width || height > canvas.height || canvas.rows.empty()) return false;
    const size_t rowBytes = static_cast<size_t>(width) * 4, canvasRow = static_cast<size_t>(canvas.width) * 4;
    for (uint32_t y = 0; y < height; ++y)
        if (std::memcmp(canvas.rows.data() + y * canvasRow, expected.data() + y * rowBytes, rowBytes) != 0)
            return false;
    return true;
}

std::string Await(const std::string& file, uint32_t width, uint32_t height, double seconds) {
    std::vector<unsigned char> expected;
    if (!ReadFile(file, expected) || expected.size() != static_cast<size_t>(width) * height * 4) return "False 0";
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock<std::mutex> hold(canvas.lock);
    uint64_t seen = canvas.number, looked = 0;
    for (;;) {
        if (!canvas.arrived.wait_until(hold, deadline, [&] { return canvas.number != seen; }))
            return "False " + std::to_string(looked);
        seen = canvas.number;
        ++looked;
        if (RegionMatches(expected, width, height)) return "True";
    }
}

std::string Ticks(size_t count, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock<std::mutex> hold(canvas.lock);
    const uint64_t first = canvas.number;
    canvas.arrived.wait_until(hold, deadline, [&] { return canvas.number - first >= count; });
    return std::to_string(canvas.number - first);
}

std::string FramesRead(Host& host) {
    if (host.channel == nullptr) return "-";
    calldata_t data = {};
    long long read = -1;
    if (proc_handler_call(obs_source_get_proc_handler(host.channel), "get_frames", &data))
        read = calldata_int(&data, "read");
    calldata_free(&data);
    return std::to_string(read);
}

std::string LoadModule(const std::string& path, const std::string& data) {
    obs_module_t* module = nullptr;
    if (obs_open_module(&module, path.c_str(), data.c_str()) != MODULE_SUCCESS) return "False open";
    return obs_init_module(module) ? "True" : "False init";
}

std::string Image(Host& host, const std::string& file) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "file", file.c_str());
    obs_source_t* source = obs_source_create("image_source", "Image", settings, nullptr);
    obs_data_release(settings);
    if (source == nullptr) return "False";
    Show(host, source);
    return "True";
}

double CpuSeconds() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string Measure(Host& host, double seconds) {
    {
        std::lock_guard<std::mutex> hold(canvas.lock);
        canvas.counting = true;
    }
    if (host.channel == nullptr) return "0 0 0";
    const long long sourceBefore = std::stoll(FramesRead(host));
    uint64_t canvasBefore;
    {
        std::lock_guard<std::mutex> hold(canvas.lock);
        canvasBefore = canvas.number;
    }
    const double cpuBefore = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = CpuSeconds() - cpuBefore;
    const long long sourceAfter = std::stoll(FramesRead(host));
    std::lock_guard<std::mutex> hold(canvas.lock);
    canvas.counting = false;
    const long long sourceFrames = sourceBefore < 0 ? -1 : sourceAfter - sourceBefore;
    char line[96];
    std::snprintf(line, sizeof line, "%llu %lld %.3f", static_cast<unsigned long long>(canvas.number - canvasBefore),
                  sourceFrames, cpu);
    return line;
}

std::string Senders(Host& host, double seconds, size_t count) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::string names;
    for (;;) {
        names.clear();
        size_t listed = 0;
        obs_properties_t* properties = host.channel != nullptr ? obs_source_properties(host.channel) : nullptr;
        obs_property_t* list = properties != nullptr ? obs_properties_get(properties, "sender") : nullptr;
        for (size_t i = 0; list != nullptr && i < obs_property_list_item_count(list); ++i) {
            const std::string value = obs_property_list_item_string(list, i);
            if (value.empty()) continue;  // the active sender's entry
            names += (listed++ ? "," : "") + value;
        }
        obs_properties_destroy(properties);
        if (listed == count || Clock::now() > deadline) return names.empty() ? "-" : names;
        std::unique_lock<std::mutex> hold(canvas.lock);
        canvas.arrived.wait_for(hold, std::chrono::milliseconds(100));
    }
}

std::string RefreshesAbove(int count, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (propertyRefreshes <= count && Clock::now() < deadline) {
        std::unique_lock<std::mutex> hold(canvas.lock);
        canvas.arrived.wait_for(hold, std::chrono::milliseconds(50));
    }
    return std::to_string(propertyRefreshes.load());
}

std::string Log(const std::string& word) {
    std::lock_guard<std::mutex> hold(logLock);
    std::string lines;
    for (const std::string& line : pluginLog)
        if (line.find(word) != std::string::npos) lines += (lines.empty() ? "" : " | ") + line;
    return lines.empty() ? "-" : lines;
}

void Shutdown(Host& host) {
    if (!host.started) return;
    obs_remove_raw_video_callback(TakeFrame, nullptr);
    if (host.program != nullptr) {
        obs_output_stop(host.program);
        obs_output_release(host.program);
    }
    if (host.programSettings != nullptr) obs_source_release(host.programSettings);
    obs_set_output_source(0, nullptr);
    if (host.filter != nullptr) {
        obs_source_filter_remove(host.channel, host.filter);
        obs_source_release(host.filter);
    }
    if (host.channel != nullptr) obs_source_release(host.channel);
    obs_shutdown();
    if (host.display != nullptr) XCloseDisplay(host.display);
}

std::string Run(Host& host, std::istringstream& words, const std::string& command) {
    if (command == "start") {
        uint32_t width = 0, height = 0, fps = 30;
        words >> width >> height;
        if (!(words >> fps) || fps == 0) fps = 30;
        return Start(host, width, height, fps);
    }
    if (!host.started) return "False not started";
    if (command == "source") {
        std::string name, path;
        words >> name >> path;
        return Source(host, name, path);
    }
    if (command == "path") {
        std::string path;
        words >> path;
        if (host.channel == nullptr) return "False";
        obs_data_t* settings = obs_data_create();
        obs_data_set_int(settings, "path", path == "cpu" ? 1 : 0);
        obs_source_update(host.channel, settings);
        obs_data_release(settings);
        return "True";
    }
    if (command == "picture") {
        std::string file;
        int width = 0, height = 0;
        words >> file >> width >> height;
        return PictureCommand(host, file, width, height);
    }
    if (command == "filter") {
        std::string name;
        double seconds = 10;
        words >> name;
        if (!(words >> seconds)) seconds = 10;
        return Filter(host, name, seconds);
    }
    if (command == "filter_off") {
        if (host.filter != nullptr) obs_source_set_enabled(host.filter, false);
        return "True";
    }
    if (command == "program") {
        std::string name;
        words >> name;
        return Program(host, name);
    }
    if (command == "program_settings") {
        std::string name;
        words >> name;
        return ProgramSettings(host, name);
    }
    if (command == "await") {
        std::string file;
        uint32_t width = 0, height = 0;
        double seconds = 0;
        words >> file >> width >> height >> seconds;
        return Await(file, width, height, seconds);
    }
    if (command == "dump") {
        std::string file;
        words >> file;
        std::lock_guard<std::mutex> hold(canvas.lock);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(canvas.rows.data()), static_cast<std::streamsize>(canvas.rows.size()));
        return std::to_string(canvas.width) + " " + std::to_string(canvas.height);
    }
    if (command == "ticks") {
        size_t count = 0;
        double seconds = 0;
        words >> count >> seconds;
        return Ticks(count, seconds);
    }
    if (command == "frames") return FramesRead(host);
    if (command == "size") {
        return host.channel == nullptr ? "0 0"
                                       : std::to_string(obs_source_get_width(host.channel)) + " " +
                                             std::to_string(obs_source_get_height(host.channel));
    }
    if (command == "showing") {
        if (host.channel == nullptr) return "-";
        return ProcString(obs_source_get_proc_handler(host.channel), "get_showing", "showing");
    }
    if (command == "senders") {
        double seconds = 0;
        size_t count = 0;
        words >> seconds >> count;
        return Senders(host, seconds, count);
    }
    if (command == "module") {
        std::string path, data;
        words >> path >> data;
        return LoadModule(path, data);
    }
    if (command == "image") {
        std::string file;
        words >> file;
        return Image(host, file);
    }
    if (command == "measure") {
        double seconds = 0;
        words >> seconds;
        return Measure(host, seconds);
    }
    if (command == "refreshes_above") {
        int count = 0;
        double seconds = 0;
        words >> count >> seconds;
        return RefreshesAbove(count, seconds);
    }
    if (command == "log") {
        std::string word;
        words >> word;
        return Log(word);
    }
    return "False unknown command " + command;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PLUGIN.so PLUGIN_DATA_FOLDER CONFIG_FOLDER\n", argv[0]);
        return 2;
    }
    base_set_log_handler(LogHandler, nullptr);
    Host host;
    host.plugin = argv[1];
    host.data = argv[2];
    host.config = argv[3];
    std::cout << "= ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command.empty()) continue;
        if (command == "quit") break;
        // The answer is made before its line starts: the library prints its own diagnostics on stdout.
        const std::string answer = Run(host, words, command);
        std::cout << "= " << answer << std::endl;
    }
    Shutdown(host);
    return 0;
}

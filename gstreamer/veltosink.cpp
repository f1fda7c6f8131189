// veltosink: each buffer is uploaded into the element's own GL texture and handed to a sender
// controller, which publishes it in whatever share mode the settings choose. The sender appears
// with the first frame, follows caps changes in size, and is withdrawn at EOS and when the element
// leaves PAUSED. Each frame is published with its buffer's time in the pipeline clock, so receivers
// see when it was made rather than when it was uploaded.
#include "veltosink.h"

// The library's headers first: they settle the calling-convention macros GL's headers share.
#include "controller/velto.h"
#include "egl_headless_context.h"
#include "gl_frame_texture.h"

#include <memory>
#include <mutex>
#include <string>

GST_DEBUG_CATEGORY_STATIC(velto_sink_debug);
#define GST_CAT_DEFAULT velto_sink_debug

#define DEFAULT_SENDER_NAME "veltosink"

namespace {

enum { PROP_0, PROP_SENDER, PROP_INVERT, PROP_PUBLISHED_NAME, PROP_RECEIVERS, PROP_FRAME };

// Everything the element owns besides its GObject parts. GL names and the controller are made and
// released with the element's context current.
struct SinkState {
    std::mutex propertyLock;  // guards the three property values below
    std::string requestedName = DEFAULT_SENDER_NAME;
    bool invert = false;
    std::string publishedName;

    EglHeadlessContext gl;
    GlFrameTexture texture;
    std::unique_ptr<Velto> sender;  // present while a sender is published
    GstVideoInfo info;
    bool haveInfo = false;
    // The preroll buffer published (a reference) until the next buffer is shown: a video sink
    // shows it once more as it starts playing, which must not become a second frame.
    GstBuffer* prerolled = nullptr;
    bool prerolling = false;  // the buffer being shown is the preroll one (streaming thread only)
};

}  // namespace

struct _GstVeltoSink {
    GstVideoSink parent;
    SinkState* state;
};

G_DEFINE_TYPE(GstVeltoSink, gst_velto_sink, GST_TYPE_VIDEO_SINK)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(VELTO_GL_UPLOAD_FORMATS)));

namespace {

void SetPublishedName(GstVeltoSink* self, const char* name) {
    {
        std::lock_guard<std::mutex> hold(self->state->propertyLock);
        if (self->state->publishedName == name) return;
        self->state->publishedName = name;
    }
    g_object_notify(G_OBJECT(self), "published-name");
}

// Withdraws the sender and gives back every GL name; the context must be current.
void WithdrawWithContext(GstVeltoSink* self) {
    SinkState& state = *self->state;
    if (state.sender) {
        state.sender->ReleaseSender(0);
        GST_INFO_OBJECT(self, "withdrew sender \"%s\"", state.sender->senderName);
        state.sender.reset();
    }
    state.texture.Release();
}

void Withdraw(GstVeltoSink* self) {
    SinkState& state = *self->state;
    if (!state.sender && state.texture.id() == 0) return;
    EglHeadlessContext::Current current(state.gl);
    if (!current.ok()) {
        // Without the context nothing GL can be released; the controller still unlists its name.
        GST_WARNING_OBJECT(self, "cannot make the GL context current to withdraw the sender");
    }
    WithdrawWithContext(self);
    SetPublishedName(self, "");
}

bool Publish(GstVeltoSink* self, unsigned int width, unsigned int height) {
    SinkState& state = *self->state;
    std::string name;
    {
        std::lock_guard<std::mutex> hold(state.propertyLock);
        name = state.requestedName;
    }
    auto sender = std::make_unique<Velto>();
    if (!sender->CreateSender(name.c_str(), width, height, 0)) {
        // The controller keeps its GL names; they go with it while the context is current.
        sender.reset();
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_WRITE,
                          ("Cannot publish sender \"%s\" (%ux%u).", name.c_str(), width, height),
                          ("the sender controller refused it: an empty or too long name, a full sender list, "
                           "or no OpenGL framebuffer support"));
        return false;
    }
    state.sender = std::move(sender);
    GST_INFO_OBJECT(self, "published sender \"%s\" (%ux%u)", state.sender->senderName, width, height);
    SetPublishedName(self, state.sender->senderName);
    return true;
}

// The published sender takes the size of the frames: SendTexture resizes it with the first frame of
// a new size (in memory-share mode under the block's mutex, so no receiver reads the old layout
// under the new size) and publishes that frame at once.
void NoteSizeChange(GstVeltoSink* self, unsigned int width, unsigned int height) {
    const Velto& sender = *self->state->sender;
    if (sender.width == width && sender.height == height) return;
    GST_INFO_OBJECT(self, "resizing sender \"%s\" from %ux%u to %ux%u", sender.senderName, sender.width, sender.height,
                    width, height);
}

gint64 TicksOf(gint64 nanoseconds, LONGLONG perSecond) {
    const guint64 magnitude = gst_util_uint64_scale(static_cast<guint64>(nanoseconds < 0 ? -nanoseconds : nanoseconds),
                                                    static_cast<guint64>(perSecond), GST_SECOND);
    return nanoseconds < 0 ? -static_cast<gint64>(magnitude) : static_cast<gint64>(magnitude);
}

// Ticks of the performance counter a clock's time is, when the clock reads that counter itself:
// GStreamer's system clock of the monotonic type reads CLOCK_MONOTONIC on Linux (which the
// stand-in's QueryPerformanceCounter reads) and the performance counter on Windows. Its internal
// time is taken back from any calibration, then scaled from nanoseconds. -1 for another clock.
gint64 MonotonicClockTicks(GstClock* clock, GstClockTime time, LONGLONG perSecond) {
    if (!GST_IS_SYSTEM_CLOCK(clock)) return -1;
    GstClockType type = GST_CLOCK_TYPE_REALTIME;
    g_object_get(clock, "clock-type", &type, nullptr);
    if (type != GST_CLOCK_TYPE_MONOTONIC) return -1;
    GstClockTime internal, external, rateNumerator, rateDenominator;
    gst_clock_get_calibration(clock, &internal, &external, &rateNumerator, &rateDenominator);
    const GstClockTime own =
        gst_clock_unadjust_with_calibration(clock, time, internal, external, rateNumerator, rateDenominator);
    return TicksOf(static_cast<gint64>(own), perSecond);
}

// When the buffer is to be shown, as a publish time in QueryPerformanceCounter ticks: its running
// time plus the base time is the pipeline clock's time for it. A clock that does not read the
// counter (a network clock, an audio device's) is carried over through the offset between it and
// the counter, read back to back now: the same offset for every frame while the two run at one rate.
// 0 (the moment of the publish) for a buffer without a time or a pipeline without a clock, and for
// the preroll buffer: until the pipeline plays, no base time says when its buffers are shown.
LONGLONG BufferPublishTicks(GstVeltoSink* self, GstBuffer* buffer) {
    if (!GST_BUFFER_PTS_IS_VALID(buffer) || self->state->prerolling) return 0;
    const GstClockTime running =
        gst_segment_to_running_time(&GST_BASE_SINK(self)->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (!GST_CLOCK_TIME_IS_VALID(running) || clock == nullptr) {
        if (clock != nullptr) gst_object_unref(clock);
        return 0;
    }
    const GstClockTime shown = gst_element_get_base_time(GST_ELEMENT(self)) + running;
    LARGE_INTEGER frequency = {}, counter = {};
    QueryPerformanceFrequency(&frequency);
    gint64 ticks = MonotonicClockTicks(clock, shown, frequency.QuadPart);
    if (ticks < 0) {
        const GstClockTime clockNow = gst_clock_get_time(clock);
        QueryPerformanceCounter(&counter);
        // Nanoseconds from now to the buffer's time, on the counter from now.
        ticks = counter.QuadPart + TicksOf(GST_CLOCK_DIFF(clockNow, shown), frequency.QuadPart);
    }
    gst_object_unref(clock);
    return ticks > 0 ? ticks : 0;
}

void ForgetPrerolled(SinkState& state) {
    if (state.prerolled != nullptr) gst_buffer_unref(state.prerolled);
    state.prerolled = nullptr;
}

GstFlowReturn ShowFrame(GstVeltoSink* self, GstBuffer* buffer) {
    SinkState& state = *self->state;
    if (!state.haveInfo) return GST_FLOW_NOT_NEGOTIATED;
    const bool shownInPreroll = !state.prerolling && buffer == state.prerolled && state.sender;
    ForgetPrerolled(state);
    if (shownInPreroll) return GST_FLOW_OK;
    const unsigned int width = GST_VIDEO_INFO_WIDTH(&state.info);
    const unsigned int height = GST_VIDEO_INFO_HEIGHT(&state.info);

    EglHeadlessContext::Current current(state.gl);
    if (!current.ok()) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot make the element's OpenGL context current."), (nullptr));
        return GST_FLOW_ERROR;
    }
    if (!state.sender && !Publish(self, width, height)) return GST_FLOW_ERROR;
    NoteSizeChange(self, width, height);

    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &state.info, buffer, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Cannot read a video buffer."), (nullptr));
        return GST_FLOW_ERROR;
    }
    const bool uploaded =
        state.texture.Fit(width, height, GST_VIDEO_INFO_FORMAT(&state.info)) && state.texture.Upload(frame);
    gst_video_frame_unmap(&frame);
    if (!uploaded) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
                          ("Cannot upload a %ux%u frame into an OpenGL texture.", width, height), (nullptr));
        return GST_FLOW_ERROR;
    }

    bool invert;
    {
        std::lock_guard<std::mutex> hold(state.propertyLock);
        invert = state.invert;
    }
    // The upload made the texture upright as GL holds pictures; invert flips once more.
    // A frame the controller cannot hand over (its lock wait ran out, or the sender could not take the
    // new size) is dropped; the next one tries again.
    state.sender->SetNextFrameTime(BufferPublishTicks(self, buffer));
    if (!state.sender->SendTexture(state.texture.id(), GL_TEXTURE_2D, width, height, invert, 0)) {
        GST_DEBUG_OBJECT(self, "%ux%u frame not published", width, height);
        return GST_FLOW_OK;
    }
    if (state.prerolling) state.prerolled = gst_buffer_ref(buffer);
    return GST_FLOW_OK;
}

}  // namespace

static GstFlowReturn gst_velto_sink_show_frame(GstVideoSink* sink, GstBuffer* buffer) {
    return ShowFrame(GST_VELTO_SINK(sink), buffer);
}

static GstFlowReturn gst_velto_sink_preroll(GstBaseSink* sink, GstBuffer* buffer) {
    SinkState& state = *GST_VELTO_SINK(sink)->state;
    state.prerolling = true;
    const GstFlowReturn result = GST_BASE_SINK_CLASS(gst_velto_sink_parent_class)->preroll(sink, buffer);
    state.prerolling = false;
    return result;
}

static gboolean gst_velto_sink_set_caps(GstBaseSink* sink, GstCaps* caps) {
    GstVeltoSink* self = GST_VELTO_SINK(sink);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) return FALSE;
    self->state->info = info;
    self->state->haveInfo = true;
    return GST_BASE_SINK_CLASS(gst_velto_sink_parent_class)->set_caps(sink, caps);
}

static gboolean gst_velto_sink_start(GstBaseSink* sink) {
    GstVeltoSink* self = GST_VELTO_SINK(sink);
    std::string error;
    if (!self->state->gl.Open(error)) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot create a headless OpenGL context."), ("%s", error.c_str()));
        return FALSE;
    }
    return TRUE;
}

static gboolean gst_velto_sink_stop(GstBaseSink* sink) {
    GstVeltoSink* self = GST_VELTO_SINK(sink);
    Withdraw(self);
    ForgetPrerolled(*self->state);
    self->state->haveInfo = false;
    return TRUE;
}

static gboolean gst_velto_sink_event(GstBaseSink* sink, GstEvent* event) {
    GstVeltoSink* self = GST_VELTO_SINK(sink);
    // The stream is over: receivers see the sender go instead of a frozen last frame.
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) Withdraw(self);
    return GST_BASE_SINK_CLASS(gst_velto_sink_parent_class)->event(sink, event);
}

static void gst_velto_sink_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    SinkState& state = *GST_VELTO_SINK(object)->state;
    std::lock_guard<std::mutex> hold(state.propertyLock);
    switch (id) {
    case PROP_SENDER: {
        const char* name = g_value_get_string(value);
        state.requestedName = name ? name : "";
        break;
    }
    case PROP_INVERT:
        state.invert = g_value_get_boolean(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// The published sender's frame block, read by its name: any thread may ask while the streaming
// thread publishes, and a withdrawn sender reads as nothing.
SenderFrameStatus PublishedFrames(SinkState& state) {
    SenderFrameStatus status = {};
    std::string name;
    {
        std::lock_guard<std::mutex> hold(state.propertyLock);
        name = state.publishedName;
    }
    if (name.empty() || !ReadSenderFrames(name.c_str(), status) || status.closed) status = SenderFrameStatus{};
    return status;
}

static void gst_velto_sink_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    SinkState& state = *GST_VELTO_SINK(object)->state;
    if (id == PROP_RECEIVERS || id == PROP_FRAME) {
        const SenderFrameStatus status = PublishedFrames(state);
        if (id == PROP_RECEIVERS)
            g_value_set_uint(value, status.receivers);
        else
            g_value_set_uint64(value, status.frame);
        return;
    }
    std::lock_guard<std::mutex> hold(state.propertyLock);
    switch (id) {
    case PROP_SENDER:
        g_value_set_string(value, state.requestedName.c_str());
        break;
    case PROP_INVERT:
        g_value_set_boolean(value, state.invert);
        break;
    case PROP_PUBLISHED_NAME:
        g_value_set_string(value, state.publishedName.c_str());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void gst_velto_sink_finalize(GObject* object) {
    GstVeltoSink* self = GST_VELTO_SINK(object);
    Withdraw(self);
    ForgetPrerolled(*self->state);
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(gst_velto_sink_parent_class)->finalize(object);
}

static void gst_velto_sink_init(GstVeltoSink* self) { self->state = new SinkState; }

static void gst_velto_sink_class_init(GstVeltoSinkClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseSinkClass* baseSinkClass = GST_BASE_SINK_CLASS(klass);
    GstVideoSinkClass* videoSinkClass = GST_VIDEO_SINK_CLASS(klass);

    objectClass->set_property = gst_velto_sink_set_property;
    objectClass->get_property = gst_velto_sink_get_property;
    objectClass->finalize = gst_velto_sink_finalize;

    g_object_class_install_property(
        objectClass, PROP_SENDER,
        g_param_spec_string("sender", "Sender name",
                            "Name to publish the video under (at most 242 bytes of UTF-8). When a sender of that "
                            "name exists already, \"_1\" (then \"_2\", ...) is appended: read published-name for "
                            "the name receivers see. Takes effect when the sink next publishes",
                            DEFAULT_SENDER_NAME,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                     GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(objectClass, PROP_INVERT,
                                    g_param_spec_boolean("invert", "Invert",
                                                         "Flip every frame vertically as it is published", FALSE,
                                                         static_cast<GParamFlags>(G_PARAM_READWRITE |
                                                                                  G_PARAM_STATIC_STRINGS |
                                                                                  GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        objectClass, PROP_PUBLISHED_NAME,
        g_param_spec_string("published-name", "Published name",
                            "Name under which the sender is published: sender, or sender with \"_1\", \"_2\", ... "
                            "appended when that name was taken; empty while nothing is published",
                            "", static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    g_object_class_install_property(
        objectClass, PROP_RECEIVERS,
        g_param_spec_uint("receivers", "Receivers",
                          "Receivers taking the published sender's frames now (one that died no longer counts); "
                          "0 while nothing is published",
                          0, G_MAXUINT, 0, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, PROP_FRAME,
        g_param_spec_uint64("frame", "Frame",
                            "Number of the frame published last (the first is 1; a size change does not reset "
                            "it); 0 before the first, and while nothing is published",
                            0, G_MAXUINT64, 0, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    gst_element_class_set_static_metadata(elementClass, "Velto sender sink", "Sink/Video",
                                          "Publishes video as a sender that other programs on this machine receive",
                                          "VeltoSDK");
    gst_element_class_add_static_pad_template(elementClass, &sink_template);

    baseSinkClass->set_caps = gst_velto_sink_set_caps;
    baseSinkClass->preroll = gst_velto_sink_preroll;
    baseSinkClass->start = gst_velto_sink_start;
    baseSinkClass->stop = gst_velto_sink_stop;
    baseSinkClass->event = gst_velto_sink_event;
    videoSinkClass->show_frame = gst_velto_sink_show_frame;

    GST_DEBUG_CATEGORY_INIT(velto_sink_debug, "veltosink", 0, "Velto sender sink");
}

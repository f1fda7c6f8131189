// veltosrc: a live source. At every tick of its frame rate it asks a receiver controller for the
// sender's current frame and has it read straight into a pooled buffer. The caps are the sender's size in RGBA and follow it; a sender that goes away is
// waited for (or, with a timeout, turned into an error), and the bus hears of both.
#include "veltosrc.h"
#include "veltosrc_uri_handler.h"

// The library's headers first: they settle the calling-convention macros GL's headers share.
#include "controller/velto.h"
#include "egl_headless_context.h"
#include "registry/shared_pixel_block.h"

#include <gst/video/video.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

GST_DEBUG_CATEGORY_STATIC(velto_src_debug);
#define GST_CAT_DEFAULT velto_src_debug

#define DEFAULT_FRAMERATE_N 30
#define DEFAULT_FRAMERATE_D 1
#define DEFAULT_TIMEOUT 0
// How often a source without a frame rate looks for its sender while it waits.
#define WAIT_POLL_INTERVAL (100 * GST_MSECOND)

namespace {

enum { PROP_0, PROP_SENDER, PROP_INVERT, PROP_FRAMERATE, PROP_TIMEOUT, PROP_CONNECTED_NAME };

enum class Presence { Unknown, Waiting, Connected, Lost };

struct Settings {
    std::string requestedName;
    bool invert = false;
    gint framerateN = DEFAULT_FRAMERATE_N;
    gint framerateD = DEFAULT_FRAMERATE_D;
    guint64 timeout = DEFAULT_TIMEOUT;
};

// Everything the element owns besides its GObject parts. The controller and GL names are made and
// released with the element's context current, on whichever thread runs the call.
struct SrcState {
    std::mutex propertyLock;  // guards settings and connectedName
    Settings settings;
    std::string connectedName;

    std::mutex clockLock;  // guards the two below, shared with unlock()
    GstClockID pendingWait = nullptr;
    bool flushing = false;

    EglHeadlessContext gl;
    std::unique_ptr<Velto> receiver;
    char name[VELTO_NAME_BYTES] = {};  // the name polled: the connected sender's, else the requested one
    unsigned int width = 0, height = 0;  // size of the negotiated caps; 0 before the first sender
    Settings stream;  // settings taken when the stream started
    GstClockTime nextTick = GST_CLOCK_TIME_NONE;  // running time of the next frame
    GstClockTime waitingSince = GST_CLOCK_TIME_NONE;
    Presence presence = Presence::Unknown;
};

GstClockTime FramePeriod(const Settings& settings) {
    if (settings.framerateN <= 0) return GST_CLOCK_TIME_NONE;
    return gst_util_uint64_scale_int(GST_SECOND, settings.framerateD, settings.framerateN);
}

}  // namespace

struct _GstVeltoSrc {
    GstPushSrc parent;
    SrcState* state;
};

G_DEFINE_TYPE_WITH_CODE(GstVeltoSrc, gst_velto_src, GST_TYPE_PUSH_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, gst_velto_src_uri_handler_init))

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("RGBA")));

namespace {

GstClockTime RunningTimeNow(GstElement* element) {
    GstClock* clock = gst_element_get_clock(element);
    if (clock == nullptr) return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    return now > base ? now - base : 0;
}

// Waits on the pipeline clock until the running time given; false when unlock() ended the wait
// (a flush or a state change), true otherwise (also when there is no clock to wait on).
bool WaitUntil(GstVeltoSrc* self, GstClockTime runningTime) {
    SrcState& state = *self->state;
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (clock == nullptr) return true;
    GstClockID id = gst_clock_new_single_shot_id(clock, gst_element_get_base_time(GST_ELEMENT(self)) + runningTime);
    gst_object_unref(clock);
    {
        std::lock_guard<std::mutex> hold(state.clockLock);
        if (state.flushing) {
            gst_clock_id_unref(id);
            return false;
        }
        state.pendingWait = id;
    }
    const GstClockReturn result = gst_clock_id_wait(id, nullptr);
    {
        std::lock_guard<std::mutex> hold(state.clockLock);
        state.pendingWait = nullptr;
    }
    gst_clock_id_unref(id);
    return result != GST_CLOCK_UNSCHEDULED;
}

bool Flushing(GstVeltoSrc* self) {
    std::lock_guard<std::mutex> hold(self->state->clockLock);
    return self->state->flushing;
}

void SetConnectedName(GstVeltoSrc* self, const char* name) {
    {
        std::lock_guard<std::mutex> hold(self->state->propertyLock);
        if (self->state->connectedName == name) return;
        self->state->connectedName = name;
    }
    g_object_notify(G_OBJECT(self), "connected-name");
}

// Applications follow the sender through element messages named "velto-sender":
// status "waiting", "connected" or "lost", the sender's name, and its size once connected.
void PostPresence(GstVeltoSrc* self, Presence presence, const char* name) {
    SrcState& state = *self->state;
    if (state.presence == presence) return;
    const Presence before = state.presence;
    state.presence = presence;
    static const char* const kStatus[] = {"unknown", "waiting", "connected", "lost"};
    GstStructure* details = gst_structure_new("velto-sender", "status", G_TYPE_STRING,
                                              kStatus[static_cast<int>(presence)], "name", G_TYPE_STRING, name,
                                              nullptr);
    if (presence == Presence::Connected)
        gst_structure_set(details, "width", G_TYPE_UINT, state.width, "height", G_TYPE_UINT, state.height, nullptr);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), details));

    if (presence == Presence::Lost) {
        GST_ELEMENT_WARNING(self, RESOURCE, NOT_FOUND, ("Sender \"%s\" went away; waiting for it to return.", name),
                            (nullptr));
    } else if (presence == Presence::Connected && before == Presence::Lost) {
        GST_ELEMENT_INFO(self, RESOURCE, NOT_FOUND, ("Sender \"%s\" is back.", name), (nullptr));
    }
}

const char* RequestedDescription(const SrcState& state) {
    return state.stream.requestedName.empty() ? "(the active sender)" : state.stream.requestedName.c_str();
}

// Builds the caps of the sender's size; 0 x 0 (no sender seen yet) gives the template caps.
GstCaps* CurrentCaps(GstVeltoSrc* self) {
    SrcState& state = *self->state;
    if (state.width == 0 || state.height == 0)
        return gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(GST_BASE_SRC(self)));
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_RGBA, state.width, state.height);
    const bool paced = state.stream.framerateN > 0;
    GST_VIDEO_INFO_FPS_N(&info) = paced ? state.stream.framerateN : 0;
    GST_VIDEO_INFO_FPS_D(&info) = paced ? state.stream.framerateD : 1;
    return gst_video_info_to_caps(&info);
}

enum class Look { Absent, Connected, Frame, Unfitted, Unmapped };

// A pooled buffer of the negotiated caps, taken before a look: waiting for one (downstream may hold
// them all) never happens while the sender's block is held. None before the first caps.
GstFlowReturn TakeBuffer(GstVeltoSrc* self, GstBuffer*& buffer) {
    const SrcState& state = *self->state;
    if (buffer != nullptr || state.width == 0 || state.height == 0) return GST_FLOW_OK;
    return GST_BASE_SRC_CLASS(gst_velto_src_parent_class)->alloc(GST_BASE_SRC(self), 0, 0, &buffer);
}

void DropBuffer(GstBuffer*& buffer) {
    if (buffer != nullptr) gst_buffer_unref(buffer);
    buffer = nullptr;
}

// The sender's frame read into the buffer (of the caps' size); Connected when it was not there to read.
Look ReadIntoBuffer(SrcState& state, GstBuffer* buffer) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_RGBA, state.width, state.height);
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) return Look::Unmapped;
    unsigned char* pixels = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const size_t stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    // GL's row 0 is the bottom of the picture, a buffer's row 0 its top: read flipped (invert: once more).
    const bool read =
        state.receiver->interop.ReadFramePixels(pixels, stride, state.width, state.height, !state.stream.invert, 0);
    gst_video_frame_unmap(&frame);
    return read ? Look::Frame : Look::Connected;
}

// One look at the sender: absent; connected (a new or renewed connection, or a read that did not
// happen); a frame read into the buffer; a sender of another size than the caps (or no buffer yet),
// whose frame was not read; or a buffer that cannot be written.
Look LookAtSender(GstVeltoSrc* self, GstBuffer* buffer) {
    SrcState& state = *self->state;
    Velto& receiver = *state.receiver;
    unsigned int width = receiver.width, height = receiver.height;
    bool connected = false;
    // A memory-share sender changes its record and its block's layout together under the block's
    // mutex: held from the look to the read, the frame read has the size looked at.
    PixelBlockHold hold(PixelBlockMutexName(receiver.initialized && !receiver.interopActive ? receiver.senderName
                                                                                            : nullptr));
    if (!receiver.PollReceiver(state.name, width, height, connected)) return connected ? Look::Connected : Look::Absent;
    // Same sender, same size: the frame can be read now, into a buffer of caps of that size.
    if (buffer == nullptr || width != state.width || height != state.height) return Look::Unfitted;
    if (hold.Refused()) return Look::Connected;  // the sender holds its block past the wait: no frame now
    // The memory-share read gives the block back as soon as it has copied it.
    receiver.interop.blockHold = &hold;
    const Look look = ReadIntoBuffer(state, buffer);
    receiver.interop.blockHold = nullptr;
    return look;
}

// The receiver is not connected: say so once, give up when the timeout has passed.
GstFlowReturn NoteAbsence(GstVeltoSrc* self, GstClockTime now) {
    SrcState& state = *self->state;
    const Presence next = state.presence == Presence::Connected || state.presence == Presence::Lost ? Presence::Lost
                                                                                                     : Presence::Waiting;
    const char* lostName = state.name[0] != '\0' ? state.name : RequestedDescription(state);
    if (state.presence != next) {
        state.waitingSince = now;
        // The property is cleared before the bus hears of the loss, so a listener reads it cleared.
        const std::string name = next == Presence::Lost ? state.connectedName : lostName;
        SetConnectedName(self, "");
        PostPresence(self, next, name.c_str());
    }
    // A vanished sender is looked for again by the name asked for (empty: whichever is active).
    g_strlcpy(state.name, state.stream.requestedName.c_str(), sizeof state.name);
    if (state.stream.timeout > 0 && GST_CLOCK_TIME_IS_VALID(now) && GST_CLOCK_TIME_IS_VALID(state.waitingSince) &&
        now - state.waitingSince >= state.stream.timeout) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
                          ("No sender %s for %" GST_TIME_FORMAT ".", RequestedDescription(state),
                           GST_TIME_ARGS(state.stream.timeout)),
                          ("property timeout"));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

// The connected sender has a size other than the caps: the caps follow it.
bool FollowSize(GstVeltoSrc* self) {
    SrcState& state = *self->state;
    const unsigned int width = state.receiver->width, height = state.receiver->height;
    if (width == state.width && height == state.height) return true;
    GST_INFO_OBJECT(self, "sender \"%s\" is %ux%u: renegotiating", state.receiver->senderName, width, height);
    state.width = width;
    state.height = height;
    return gst_base_src_negotiate(GST_BASE_SRC(self));
}

// Waits for the next tick, then polls until a frame is in the buffer. GST_FLOW_OK with the frame
// read, else why not (the caller drops the buffer).
GstFlowReturn ReceiveNextFrame(GstVeltoSrc* self, GstClockTime& timestamp, GstBuffer*& buffer) {
    SrcState& state = *self->state;
    const GstClockTime period = FramePeriod(state.stream);
    for (;;) {
        GstClockTime now = RunningTimeNow(GST_ELEMENT(self));
        if (GST_CLOCK_TIME_IS_VALID(period) && GST_CLOCK_TIME_IS_VALID(now)) {
            // A source that fell behind (it waited for its sender, or downstream was slow) starts again from now
            // instead of producing a burst of late frames.
            if (!GST_CLOCK_TIME_IS_VALID(state.nextTick) || state.nextTick + period < now) state.nextTick = now;
            if (!WaitUntil(self, state.nextTick)) return GST_FLOW_FLUSHING;
            timestamp = state.nextTick;
            state.nextTick += period;
            now = timestamp;
        } else {
            timestamp = now;
        }
        if (Flushing(self)) return GST_FLOW_FLUSHING;
        GstFlowReturn taken = TakeBuffer(self, buffer);
        if (taken != GST_FLOW_OK) return taken;

        EglHeadlessContext::Current current(state.gl);
        if (!current.ok()) {
            GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot make the element's OpenGL context current."),
                              (nullptr));
            return GST_FLOW_ERROR;
        }
        // A new connection (or a renewed one after a change) reads no frame: look once more at once.
        Look look = LookAtSender(self, buffer);
        if (look == Look::Connected) look = LookAtSender(self, buffer);
        if (look == Look::Unfitted) {
            // The caps follow the sender first; its frame is then read into a buffer of the new size.
            if (!FollowSize(self)) return GST_FLOW_NOT_NEGOTIATED;
            DropBuffer(buffer);
            taken = TakeBuffer(self, buffer);
            if (taken != GST_FLOW_OK) return taken;
            look = LookAtSender(self, buffer);
            if (look == Look::Unfitted) look = Look::Connected;  // it changed again meanwhile: at the next tick
        }
        if (look == Look::Unmapped) {
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Cannot read a received %ux%u frame.", state.width, state.height),
                              (nullptr));
            return GST_FLOW_ERROR;
        }
        if (look == Look::Absent) {
            GstFlowReturn absence = NoteAbsence(self, now);
            if (absence != GST_FLOW_OK) return absence;
            // Without a frame rate the source would spin: it looks again after a pause.
            if (!GST_CLOCK_TIME_IS_VALID(period) && GST_CLOCK_TIME_IS_VALID(now) &&
                !WaitUntil(self, now + WAIT_POLL_INTERVAL))
                return GST_FLOW_FLUSHING;
            continue;
        }
        if (!FollowSize(self)) return GST_FLOW_NOT_NEGOTIATED;
        SetConnectedName(self, state.receiver->senderName);
        PostPresence(self, Presence::Connected, state.receiver->senderName);
        if (look == Look::Frame) return GST_FLOW_OK;
        GST_DEBUG_OBJECT(self, "no frame from \"%s\" at this tick", state.receiver->senderName);
    }
}

GstFlowReturn Create(GstVeltoSrc* self, GstBuffer** out) {
    SrcState& state = *self->state;
    GstClockTime timestamp = GST_CLOCK_TIME_NONE;
    GstBuffer* buffer = nullptr;
    const GstFlowReturn result = ReceiveNextFrame(self, timestamp, buffer);
    if (result != GST_FLOW_OK) {
        DropBuffer(buffer);
        return result;
    }
    GST_BUFFER_PTS(buffer) = timestamp;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = FramePeriod(state.stream);
    *out = buffer;
    return GST_FLOW_OK;
}

void ReleaseReceiver(GstVeltoSrc* self) {
    SrcState& state = *self->state;
    if (!state.receiver) return;
    EglHeadlessContext::Current current(state.gl);
    if (!current.ok()) GST_WARNING_OBJECT(self, "cannot make the GL context current to release the receiver");
    // Destroying the controller releases its connection without the pause of ReleaseReceiver.
    state.receiver.reset();
}

}  // namespace

static GstFlowReturn gst_velto_src_create(GstPushSrc* src, GstBuffer** out) { return Create(GST_VELTO_SRC(src), out); }

static gboolean gst_velto_src_start(GstBaseSrc* src) {
    GstVeltoSrc* self = GST_VELTO_SRC(src);
    SrcState& state = *self->state;
    std::string error;
    if (!state.gl.Open(error)) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot create a headless OpenGL context."), ("%s", error.c_str()));
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> hold(state.propertyLock);
        state.stream = state.settings;
    }
    if (state.stream.requestedName.size() >= VELTO_NAME_BYTES) {
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("Sender name is longer than %d bytes.", VELTO_NAME_BYTES - 1),
                          (nullptr));
        return FALSE;
    }
    state.receiver = std::make_unique<Velto>();
    g_strlcpy(state.name, state.stream.requestedName.c_str(), sizeof state.name);
    state.width = state.height = 0;
    state.nextTick = GST_CLOCK_TIME_NONE;
    state.waitingSince = GST_CLOCK_TIME_NONE;
    state.presence = Presence::Unknown;
    return TRUE;
}

static gboolean gst_velto_src_stop(GstBaseSrc* src) {
    GstVeltoSrc* self = GST_VELTO_SRC(src);
    ReleaseReceiver(self);
    SetConnectedName(self, "");
    return TRUE;
}

static GstCaps* gst_velto_src_get_caps(GstBaseSrc* src, GstCaps* filter) {
    GstCaps* caps = CurrentCaps(GST_VELTO_SRC(src));
    if (filter == nullptr) return caps;
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    return both;
}

// Caps wait for the first sender: its size is the only size the source can give.
static gboolean gst_velto_src_negotiate(GstBaseSrc* src) {
    GstVeltoSrc* self = GST_VELTO_SRC(src);
    if (self->state->width == 0) return TRUE;
    return GST_BASE_SRC_CLASS(gst_velto_src_parent_class)->negotiate(src);
}

static gboolean gst_velto_src_decide_allocation(GstBaseSrc* src, GstQuery* query) {
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo info;
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return TRUE;

    GstBufferPool* pool = nullptr;
    guint size = 0, minimum = 0, maximum = 0;
    const bool offered = gst_query_get_n_allocation_pools(query) > 0;
    if (offered) gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &minimum, &maximum);
    if (pool == nullptr) {
        pool = gst_video_buffer_pool_new();
        minimum = maximum = 0;
    }
    size = MAX(size, static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)));
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, minimum, maximum);
    if (gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_buffer_pool_set_config(pool, config);
    if (offered)
        gst_query_set_nth_allocation_pool(query, 0, pool, size, minimum, maximum);
    else
        gst_query_add_allocation_pool(query, pool, size, minimum, maximum);
    gst_object_unref(pool);
    return GST_BASE_SRC_CLASS(gst_velto_src_parent_class)->decide_allocation(src, query);
}

static gboolean gst_velto_src_query(GstBaseSrc* src, GstQuery* query) {
    GstVeltoSrc* self = GST_VELTO_SRC(src);
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        // A frame is taken at its tick: one frame period late at most.
        Settings settings;
        {
            std::lock_guard<std::mutex> hold(self->state->propertyLock);
            settings = self->state->settings;
        }
        const GstClockTime period = FramePeriod(settings);
        gst_query_set_latency(query, TRUE, GST_CLOCK_TIME_IS_VALID(period) ? period : 0,
                              GST_CLOCK_TIME_IS_VALID(period) ? period : GST_CLOCK_TIME_NONE);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(gst_velto_src_parent_class)->query(src, query);
}

static gboolean gst_velto_src_unlock(GstBaseSrc* src) {
    SrcState& state = *GST_VELTO_SRC(src)->state;
    std::lock_guard<std::mutex> hold(state.clockLock);
    state.flushing = true;
    if (state.pendingWait != nullptr) gst_clock_id_unschedule(state.pendingWait);
    return TRUE;
}

static gboolean gst_velto_src_unlock_stop(GstBaseSrc* src) {
    SrcState& state = *GST_VELTO_SRC(src)->state;
    std::lock_guard<std::mutex> hold(state.clockLock);
    state.flushing = false;
    return TRUE;
}

static void gst_velto_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    SrcState& state = *GST_VELTO_SRC(object)->state;
    std::lock_guard<std::mutex> hold(state.propertyLock);
    switch (id) {
        case PROP_SENDER: {
            const char* name = g_value_get_string(value);
            state.settings.requestedName = name ? name : "";
            break;
        }
        case PROP_INVERT:
            state.settings.invert = g_value_get_boolean(value);
            break;
        case PROP_FRAMERATE:
            state.settings.framerateN = gst_value_get_fraction_numerator(value);
            state.settings.framerateD = gst_value_get_fraction_denominator(value);
            break;
        case PROP_TIMEOUT:
            state.settings.timeout = g_value_get_uint64(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void gst_velto_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    SrcState& state = *GST_VELTO_SRC(object)->state;
    std::lock_guard<std::mutex> hold(state.propertyLock);
    switch (id) {
        case PROP_SENDER:
            g_value_set_string(value, state.settings.requestedName.c_str());
            break;
        case PROP_INVERT:
            g_value_set_boolean(value, state.settings.invert);
            break;
        case PROP_FRAMERATE:
            gst_value_set_fraction(value, state.settings.framerateN, state.settings.framerateD);
            break;
        case PROP_TIMEOUT:
            g_value_set_uint64(value, state.settings.timeout);
            break;
        case PROP_CONNECTED_NAME:
            g_value_set_string(value, state.connectedName.c_str());
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void gst_velto_src_finalize(GObject* object) {
    GstVeltoSrc* self = GST_VELTO_SRC(object);
    ReleaseReceiver(self);
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(gst_velto_src_parent_class)->finalize(object);
}

static void gst_velto_src_init(GstVeltoSrc* self) {
    self->state = new SrcState;
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

static void gst_velto_src_class_init(GstVeltoSrcClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* baseSrcClass = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass* pushSrcClass = GST_PUSH_SRC_CLASS(klass);

    objectClass->set_property = gst_velto_src_set_property;
    objectClass->get_property = gst_velto_src_get_property;
    objectClass->finalize = gst_velto_src_finalize;

    const GParamFlags readyFlags =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        objectClass, PROP_SENDER,
        g_param_spec_string("sender", "Sender name",
                            "Name of the sender to receive; empty: the active sender (the one connected first is "
                            "then followed by name)",
                            "", readyFlags));
    g_object_class_install_property(
        objectClass, PROP_INVERT,
        g_param_spec_boolean("invert", "Invert", "Flip every received frame vertically", FALSE, readyFlags));
    g_object_class_install_property(
        objectClass, PROP_FRAMERATE,
        gst_param_spec_fraction("framerate", "Frame rate",
                                "Rate at which the sender's current frame is taken (senders do not announce "
                                "theirs); 0/1: as fast as downstream takes frames, with variable-rate caps",
                                0, 1, G_MAXINT, 1, DEFAULT_FRAMERATE_N, DEFAULT_FRAMERATE_D, readyFlags));
    g_object_class_install_property(
        objectClass, PROP_TIMEOUT,
        g_param_spec_uint64("timeout", "Timeout",
                            "Nanoseconds to wait for a missing or vanished sender before posting an error; "
                            "0: wait for it as long as it takes (the bus hears \"velto-sender\" element "
                            "messages and a warning when a sender goes away)",
                            0, G_MAXUINT64, DEFAULT_TIMEOUT, readyFlags));
    g_object_class_install_property(
        objectClass, PROP_CONNECTED_NAME,
        g_param_spec_string("connected-name", "Connected name",
                            "Name of the sender being received; empty while none is", "",
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    gst_element_class_set_static_metadata(elementClass, "Velto sender source", "Source/Video",
                                          "Receives the frames of a sender published by any program on this machine",
                                          "VeltoSDK");
    gst_element_class_add_static_pad_template(elementClass, &src_template);

    baseSrcClass->start = gst_velto_src_start;
    baseSrcClass->stop = gst_velto_src_stop;
    baseSrcClass->get_caps = gst_velto_src_get_caps;
    baseSrcClass->negotiate = gst_velto_src_negotiate;
    baseSrcClass->decide_allocation = gst_velto_src_decide_allocation;
    baseSrcClass->query = gst_velto_src_query;
    baseSrcClass->unlock = gst_velto_src_unlock;
    baseSrcClass->unlock_stop = gst_velto_src_unlock_stop;
    pushSrcClass->create = gst_velto_src_create;

    GST_DEBUG_CATEGORY_INIT(velto_src_debug, "veltosrc", 0, "Velto sender source");
}

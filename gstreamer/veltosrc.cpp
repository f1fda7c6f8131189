// veltosrc: a live source that pushes each of its sender's frames once. It waits for the sender's
// next frame (without spinning), has it read straight into a pooled buffer, and stamps the buffer
// with the frame's publish time in the pipeline clock and its frame number (the buffer's offset);
// frames it missed are counted and mark the next buffer DISCONT. A frame rate, from the property or
// fixed by downstream caps, caps how often it pushes. The caps are the sender's size in RGBA and
// follow it; a sender that goes away is waited for (or, with a timeout, turned into an error), and
// the bus hears of both.
#include "veltosrc.h"
#include "veltosrc_uri_handler.h"

// The library's headers first: they settle the calling-convention macros GL's headers share.
#include "controller/velto.h"
#include "egl_headless_context.h"

#include <gst/video/video.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

GST_DEBUG_CATEGORY_STATIC(velto_src_debug);
#define GST_CAT_DEFAULT velto_src_debug

#define DEFAULT_FRAMERATE_N 0
#define DEFAULT_FRAMERATE_D 1
#define DEFAULT_TIMEOUT 0
// How often the source looks for its sender while there is none.
#define WAIT_POLL_INTERVAL (100 * GST_MSECOND)
// A wait for the next frame is made of waits this long, so that a flush or a state change ends it soon.
#define FRAME_WAIT_SLICE_MS 50
// A sender that has a frame but lets none be read now (busy, or its frame incomplete) is looked at again after this.
#define BUSY_RETRY_MS 1
// A frame reaches downstream this long after its publish at most, as a rule: the wait's wake-up and one copy.
#define RECEIVE_LATENCY (30 * GST_MSECOND)

namespace {

enum { PROP_0, PROP_SENDER, PROP_INVERT, PROP_FRAMERATE, PROP_TIMEOUT, PROP_CONNECTED_NAME, PROP_FRAME, PROP_DROPPED };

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
    std::mutex propertyLock;  // guards settings, connectedName and the two counts
    Settings settings;
    std::string connectedName;
    guint64 lastFrame = 0;  // number of the frame pushed last; 0: none, or a sender without numbers
    guint64 dropped = 0;    // frames the sender published that were never pushed (without a rate cap)

    std::mutex clockLock;  // guards the two below, shared with unlock()
    GstClockID pendingWait = nullptr;
    bool flushing = false;

    EglHeadlessContext gl;
    std::unique_ptr<Velto> receiver;
    char name[VELTO_NAME_BYTES] = {};               // the name polled: the connected sender's, else the requested one
    unsigned int width = 0, height = 0;             // size of the negotiated caps; 0 before the first sender
    Settings stream;                                // settings taken when the stream started
    GstClockTime capPeriod = GST_CLOCK_TIME_NONE;   // least time between two frames: the negotiated rate's
    GstClockTime lastPushed = GST_CLOCK_TIME_NONE;  // running time at which the last frame was taken
    GstClockTime lastTimestamp = GST_CLOCK_TIME_NONE;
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
    GstStructure* details =
        gst_structure_new("velto-sender", "status", G_TYPE_STRING, kStatus[static_cast<int>(presence)], "name",
                          G_TYPE_STRING, name, nullptr);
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
    const bool capped = state.stream.framerateN > 0;
    GST_VIDEO_INFO_FPS_N(&info) = capped ? state.stream.framerateN : 0;
    GST_VIDEO_INFO_FPS_D(&info) = capped ? state.stream.framerateD : 1;
    GstCaps* caps = gst_video_info_to_caps(&info);
    // Without a cap of its own the source pushes at the sender's rate (0/1: variable), or at most at
    // a rate downstream fixes.
    if (!capped) gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, nullptr);
    return caps;
}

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

enum class Take { Frame, NotNew, Resized, NoFrame, Unmapped };

// The sender's frame, when it is new, read into the buffer (of the caps' size). Resized: a new
// connection, or a sender of another size than the caps (or no buffer yet): the receiver's size is
// the sender's then, and nothing was read.
Take TakeNewFrame(GstVeltoSrc* self, GstBuffer* buffer) {
    SrcState& state = *self->state;
    unsigned int width = state.width, height = state.height;
    unsigned char none[4];
    if (buffer == nullptr) {
        // Without a buffer the look only connects, or tells the sender's size.
        width = height = 0;
        const VeltoReceive got = state.receiver->ReceivePixels(state.name, width, height, none, 0, false, 0, true);
        return got == VeltoReceive::kNoFrame ? Take::NoFrame : Take::Resized;
    }
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_RGBA, state.width, state.height);
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) return Take::Unmapped;
    unsigned char* pixels = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const size_t stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    // GL's row 0 is the bottom of the picture, a buffer's row 0 its top: read flipped (invert: once more).
    VeltoReceive got =
        state.receiver->ReceivePixels(state.name, width, height, pixels, stride, !state.stream.invert, 0, true);
    // A new connection to a sender of the caps' size reads its frame at once.
    if (got == VeltoReceive::kResized && width == state.width && height == state.height)
        got = state.receiver->ReceivePixels(state.name, width, height, pixels, stride, !state.stream.invert, 0, true);
    gst_video_frame_unmap(&frame);
    switch (got) {
    case VeltoReceive::kFrame:
        return Take::Frame;
    case VeltoReceive::kNotNew:
        return Take::NotNew;
    case VeltoReceive::kResized:
        return Take::Resized;
    case VeltoReceive::kNoFrame:
        break;
    }
    return Take::NoFrame;
}

// The receiver is not connected: say so once, give up when the timeout has passed.
GstFlowReturn NoteAbsence(GstVeltoSrc* self, GstClockTime now) {
    SrcState& state = *self->state;
    const Presence next =
        state.presence == Presence::Connected || state.presence == Presence::Lost ? Presence::Lost : Presence::Waiting;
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

// Blocks until the connected sender publishes a frame newer than the one last pushed, changes or
// goes away; FLUSHING when a flush or a state change came first.
GstFlowReturn WaitForNewFrame(GstVeltoSrc* self) {
    Velto& receiver = *self->state->receiver;
    for (;;) {
        if (Flushing(self)) return GST_FLOW_FLUSHING;
        if (receiver.WaitFrame(FRAME_WAIT_SLICE_MS) != VeltoWait::kTimeout) return GST_FLOW_OK;
    }
}

// Running time of the publish of the frame last taken: its stamp carried into the pipeline clock
// through the age of the frame now (the clocks may differ in epoch, not in rate). Now, for a sender
// without frame times. Never earlier than the previous buffer's.
GstClockTime PublishRunningTime(GstVeltoSrc* self) {
    SrcState& state = *self->state;
    GstClockTime running = RunningTimeNow(GST_ELEMENT(self));
    const LONGLONG stamp = state.receiver->FrameTakenTime();
    const LONGLONG perSecond = state.receiver->FrameTicksPerSecond();
    LARGE_INTEGER now = {};
    if (GST_CLOCK_TIME_IS_VALID(running) && stamp != 0 && perSecond > 0 && QueryPerformanceCounter(&now) &&
        now.QuadPart > stamp) {
        const GstClockTime age = gst_util_uint64_scale(static_cast<guint64>(now.QuadPart - stamp), GST_SECOND,
                                                       static_cast<guint64>(perSecond));
        running = running > age ? running - age : 0;
    }
    if (GST_CLOCK_TIME_IS_VALID(running) && GST_CLOCK_TIME_IS_VALID(state.lastTimestamp) &&
        running <= state.lastTimestamp)
        running = state.lastTimestamp + 1;
    return running;
}

// Waits until a frame may be pushed (the cap's period after the last), then until one is new, and
// reads it into the buffer. GST_FLOW_OK with the frame read, else why not (the caller drops the buffer).
GstFlowReturn ReceiveNextFrame(GstVeltoSrc* self, GstBuffer*& buffer) {
    SrcState& state = *self->state;
    for (;;) {
        if (Flushing(self)) return GST_FLOW_FLUSHING;
        if (GST_CLOCK_TIME_IS_VALID(state.capPeriod) && GST_CLOCK_TIME_IS_VALID(state.lastPushed) &&
            !WaitUntil(self, state.lastPushed + state.capPeriod))
            return GST_FLOW_FLUSHING;
        // A sender without frame numbers gives a frame at every look: after a frame, the source
        // waits the short pause its wait makes instead of pushing the same frame back to back.
        if (GST_CLOCK_TIME_IS_VALID(state.lastPushed) && state.receiver->initialized &&
            !state.receiver->FrameNumbersKnown()) {
            const GstFlowReturn paused = WaitForNewFrame(self);
            if (paused != GST_FLOW_OK) return paused;
        }
        GstFlowReturn taken = TakeBuffer(self, buffer);
        if (taken != GST_FLOW_OK) return taken;
        Take take;
        {
            EglHeadlessContext::Current current(state.gl);
            if (!current.ok()) {
                GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot make the element's OpenGL context current."),
                                  (nullptr));
                return GST_FLOW_ERROR;
            }
            take = TakeNewFrame(self, buffer);
        }
        const GstClockTime now = RunningTimeNow(GST_ELEMENT(self));
        switch (take) {
        case Take::Unmapped:
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Cannot read a received %ux%u frame.", state.width, state.height),
                              (nullptr));
            return GST_FLOW_ERROR;
        case Take::Resized:
            // The caps follow the sender first; its frame is then read into a buffer of the new size.
            if (!FollowSize(self)) return GST_FLOW_NOT_NEGOTIATED;
            DropBuffer(buffer);
            continue;
        case Take::NoFrame:
            if (!state.receiver->initialized) {
                const GstFlowReturn absence = NoteAbsence(self, now);
                if (absence != GST_FLOW_OK) return absence;
                if (GST_CLOCK_TIME_IS_VALID(now) && !WaitUntil(self, now + WAIT_POLL_INTERVAL))
                    return GST_FLOW_FLUSHING;
            } else {
                g_usleep(BUSY_RETRY_MS * 1000);  // connected, but its frame cannot be read just now
            }
            continue;
        case Take::NotNew: {
            SetConnectedName(self, state.receiver->senderName);
            PostPresence(self, Presence::Connected, state.receiver->senderName);
            const GstFlowReturn waited = WaitForNewFrame(self);
            if (waited != GST_FLOW_OK) return waited;
            continue;
        }
        case Take::Frame:
            SetConnectedName(self, state.receiver->senderName);
            PostPresence(self, Presence::Connected, state.receiver->senderName);
            state.lastPushed = now;
            return GST_FLOW_OK;
        }
    }
}

// The frame's identity on the buffer: its number as the offset, its publish time, and DISCONT with
// a counted drop when frames between it and the one pushed before were missed.
void StampBuffer(GstVeltoSrc* self, GstBuffer* buffer) {
    SrcState& state = *self->state;
    const GstClockTime timestamp = PublishRunningTime(self);
    state.lastTimestamp = timestamp;
    GST_BUFFER_PTS(buffer) = timestamp;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = state.capPeriod;
    const guint64 frame = state.receiver->FrameNumbersKnown() ? state.receiver->FrameTaken() : 0;
    guint64 missed = 0;
    {
        std::lock_guard<std::mutex> hold(state.propertyLock);
        if (frame != 0 && state.lastFrame != 0 && frame > state.lastFrame + 1) missed = frame - state.lastFrame - 1;
        // Under a rate cap, frames are skipped on purpose.
        if (GST_CLOCK_TIME_IS_VALID(state.capPeriod)) missed = 0;
        state.dropped += missed;
        state.lastFrame = frame;
    }
    if (frame != 0) {
        GST_BUFFER_OFFSET(buffer) = frame;
        GST_BUFFER_OFFSET_END(buffer) = frame + 1;
    }
    if (missed != 0) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        GST_DEBUG_OBJECT(self, "missed %" G_GUINT64_FORMAT " frames before frame %" G_GUINT64_FORMAT, missed, frame);
    }
}

GstFlowReturn Create(GstVeltoSrc* self, GstBuffer** out) {
    GstBuffer* buffer = nullptr;
    const GstFlowReturn result = ReceiveNextFrame(self, buffer);
    if (result != GST_FLOW_OK) {
        DropBuffer(buffer);
        return result;
    }
    StampBuffer(self, buffer);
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
    state.capPeriod = FramePeriod(state.stream);
    state.lastPushed = GST_CLOCK_TIME_NONE;
    state.lastTimestamp = GST_CLOCK_TIME_NONE;
    {
        std::lock_guard<std::mutex> hold(state.propertyLock);
        state.lastFrame = 0;
        state.dropped = 0;
    }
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

// A rate fixed by the caps (the property's, or downstream's) caps how often frames are pushed.
static gboolean gst_velto_src_set_caps(GstBaseSrc* src, GstCaps* caps) {
    SrcState& state = *GST_VELTO_SRC(src)->state;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) return FALSE;
    const gint numerator = GST_VIDEO_INFO_FPS_N(&info), denominator = GST_VIDEO_INFO_FPS_D(&info);
    state.capPeriod =
        numerator > 0 ? gst_util_uint64_scale_int(GST_SECOND, denominator, numerator) : GST_CLOCK_TIME_NONE;
    return TRUE;
}

// Caps wait for the first sender: its size is the only size the source can give.
static gboolean gst_velto_src_negotiate(GstBaseSrc* src) {
    GstVeltoSrc* self = GST_VELTO_SRC(src);
    if (self->state->width == 0) return TRUE;
    return GST_BASE_SRC_CLASS(gst_velto_src_parent_class)->negotiate(src);
}

namespace {

// Gives the pool the caps and sizes; a pool may refuse them, or change them on its way (then they
// are read back and taken when they still give buffers of this size). False when it will not do.
bool ConfigurePool(GstBufferPool* pool, GstCaps* caps, guint size, guint minimum, guint maximum, bool videoMeta) {
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, minimum, maximum);
    if (videoMeta) gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    if (gst_buffer_pool_set_config(pool, config)) return true;
    config = gst_buffer_pool_get_config(pool);
    const bool acceptable = gst_buffer_pool_config_validate_params(config, caps, size, minimum, maximum);
    if (!acceptable) {
        gst_structure_free(config);
        return false;
    }
    return gst_buffer_pool_set_config(pool, config);
}

void RemoveOfferedPools(GstQuery* query) {
    while (gst_query_get_n_allocation_pools(query) > 0) gst_query_remove_nth_allocation_pool(query, 0);
}

}  // namespace

// The pool downstream offers, configured for the caps; a video pool of the source's own when none is
// offered or the one offered refuses the configuration (as a sink's pool may, for caps it cannot
// map). The base class then takes the pool configured here as it is.
static gboolean gst_velto_src_decide_allocation(GstBaseSrc* src, GstQuery* query) {
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo info;
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) {
        // Before the first sender there are no caps, and nothing to allocate: a pool offered now
        // could not be configured, and the base class would fail to activate it.
        RemoveOfferedPools(query);
        return TRUE;
    }

    GstBufferPool* pool = nullptr;
    guint size = 0, minimum = 0, maximum = 0;
    if (gst_query_get_n_allocation_pools(query) > 0)
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &minimum, &maximum);
    size = MAX(size, static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)));
    const bool videoMeta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    if (pool != nullptr && !ConfigurePool(pool, caps, size, minimum, maximum, videoMeta)) {
        GST_DEBUG_OBJECT(src, "the pool downstream offers refuses %" GST_PTR_FORMAT ": using one of our own", caps);
        gst_object_unref(pool);
        pool = nullptr;
    }
    if (pool == nullptr) {
        pool = gst_video_buffer_pool_new();
        size = static_cast<guint>(GST_VIDEO_INFO_SIZE(&info));
        minimum = maximum = 0;
        if (!ConfigurePool(pool, caps, size, minimum, maximum, videoMeta)) {
            gst_object_unref(pool);
            GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS,
                              ("Cannot configure a buffer pool for %dx%d frames.", GST_VIDEO_INFO_WIDTH(&info),
                               GST_VIDEO_INFO_HEIGHT(&info)),
                              (nullptr));
            return FALSE;
        }
    }
    RemoveOfferedPools(query);
    gst_query_add_allocation_pool(query, pool, size, minimum, maximum);
    gst_object_unref(pool);
    return GST_BASE_SRC_CLASS(gst_velto_src_parent_class)->decide_allocation(src, query);
}

static gboolean gst_velto_src_query(GstBaseSrc* src, GstQuery* query) {
    GstVeltoSrc* self = GST_VELTO_SRC(src);
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        // Buffers carry their frame's publish time and leave after a wake-up and one copy; the
        // source keeps no frames of its own, so downstream may wait for it as long as it likes.
        (void)self;
        gst_query_set_latency(query, TRUE, RECEIVE_LATENCY, GST_CLOCK_TIME_NONE);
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
    case PROP_FRAME:
        g_value_set_uint64(value, state.lastFrame);
        break;
    case PROP_DROPPED:
        g_value_set_uint64(value, state.dropped);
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
    g_object_class_install_property(objectClass, PROP_INVERT,
                                    g_param_spec_boolean("invert", "Invert", "Flip every received frame vertically",
                                                         FALSE, readyFlags));
    g_object_class_install_property(
        objectClass, PROP_FRAMERATE,
        gst_param_spec_fraction("framerate", "Frame rate",
                                "Most frames a second to push (frames in between are skipped); 0/1: each of the "
                                "sender's frames, at the sender's rate, or at most the rate downstream caps fix",
                                0, 1, G_MAXINT, 1, DEFAULT_FRAMERATE_N, DEFAULT_FRAMERATE_D, readyFlags));
    g_object_class_install_property(
        objectClass, PROP_TIMEOUT,
        g_param_spec_uint64("timeout", "Timeout",
                            "Nanoseconds to wait for a missing or vanished sender before posting an error; "
                            "0: wait for it as long as it takes (the bus hears \"velto-sender\" element "
                            "messages and a warning when a sender goes away)",
                            0, G_MAXUINT64, DEFAULT_TIMEOUT, readyFlags));
    g_object_class_install_property(objectClass, PROP_CONNECTED_NAME,
                                    g_param_spec_string("connected-name", "Connected name",
                                                        "Name of the sender being received; empty while none is", "",
                                                        static_cast<GParamFlags>(G_PARAM_READABLE |
                                                                                 G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, PROP_FRAME,
        g_param_spec_uint64("frame", "Frame",
                            "Number of the sender's frame pushed last (also the buffer's offset); "
                            "0 before the first, and for a sender that does not number its frames",
                            0, G_MAXUINT64, 0, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, PROP_DROPPED,
        g_param_spec_uint64("dropped", "Dropped",
                            "Frames the sender published that were never pushed (downstream "
                            "or the source fell behind; not the frames a framerate cap skips)",
                            0, G_MAXUINT64, 0, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    gst_element_class_set_static_metadata(elementClass, "Velto sender source", "Source/Video",
                                          "Receives the frames of a sender published by any program on this machine",
                                          "VeltoSDK");
    gst_element_class_add_static_pad_template(elementClass, &src_template);

    baseSrcClass->start = gst_velto_src_start;
    baseSrcClass->stop = gst_velto_src_stop;
    baseSrcClass->get_caps = gst_velto_src_get_caps;
    baseSrcClass->negotiate = gst_velto_src_negotiate;
    baseSrcClass->set_caps = gst_velto_src_set_caps;
    baseSrcClass->decide_allocation = gst_velto_src_decide_allocation;
    baseSrcClass->query = gst_velto_src_query;
    baseSrcClass->unlock = gst_velto_src_unlock;
    baseSrcClass->unlock_stop = gst_velto_src_unlock_stop;
    pushSrcClass->create = gst_velto_src_create;

    GST_DEBUG_CATEGORY_INIT(velto_src_debug, "veltosrc", 0, "Velto sender source");
}

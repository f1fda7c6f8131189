/*
 * Turns the list of live senders into GStreamer devices, either once for a probe or continuously
 * while the provider is started. Each look reduces the list to comparable rows keyed by name, and
 * the difference from the previous look becomes device add, change and remove calls. Start makes
 * the first look itself and then hands over to a thread that polls; stop joins that thread before
 * it removes what is left. The previous rows and the devices made from them sit in one monitor
 * object, guarded by its mutex while the thread runs. A device keeps just its sender's name, which
 * it sets on the veltosrc it creates or reconfigures.
 */
#include "velto_device_provider.h"

#include <gst/video/video.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/velto_sender_list.h"

namespace {

// Senders announce nothing when they come or go: the monitor looks at the list this often.
constexpr std::chrono::milliseconds kMonitorInterval(250);

// The part of a sender's record whose change is reported. A difference in any one field, host
// included, makes the monitor replace the sender's device.
struct SenderRow {
    unsigned int width = 0, height = 0, format = 0;
    std::string host;
    bool operator==(const SenderRow& other) const {
        return width == other.width && height == other.height && format == other.format && host == other.host;
    }
};

using SenderRows = std::map<std::string, SenderRow>;

// The live senders as a receiver sees them.
SenderRows LiveSenderRows() {
    SenderRows rows;
    std::vector<LiveSender> senders;
    ReadLiveSenders(senders);
    // Keyed by name, so of two entries with the same name the later one wins, and devices come out
    // in name order.
    for (const LiveSender& sender : senders) {
        const SenderInfo& record = sender.record;
        rows[sender.name] = SenderRow{record.width, record.height, record.format, record.hostPath};
    }
    return rows;
}

}  // namespace

// ---------------------------------------------------------------------------------------- device

struct _GstVeltoDevice {
    GstDevice parent;
    gchar* senderName;
};

G_DEFINE_TYPE(GstVeltoDevice, gst_velto_device, GST_TYPE_DEVICE)

static GstElement* gst_velto_device_create_element(GstDevice* device, const gchar* name) {
    GstElement* source = gst_element_factory_make("veltosrc", name);
    // Without the veltosrc factory the element is null and goes back to the caller as such.
    if (source != nullptr) g_object_set(source, "sender", GST_VELTO_DEVICE(device)->senderName, nullptr);
    return source;
}

// Points an existing element at this device's sender through the same property that creation sets.
static gboolean gst_velto_device_reconfigure_element(GstDevice* device, GstElement* element) {
    g_object_set(element, "sender", GST_VELTO_DEVICE(device)->senderName, nullptr);
    return TRUE;
}

static void gst_velto_device_finalize(GObject* object) {
    // Freed before chaining up, because the parent's finalize ends the life of the instance.
    // g_free accepts null, so a device that never got its name is fine here.
    g_free(GST_VELTO_DEVICE(object)->senderName);
    G_OBJECT_CLASS(gst_velto_device_parent_class)->finalize(object);
}

static void gst_velto_device_init(GstVeltoDevice*) {}

static void gst_velto_device_class_init(GstVeltoDeviceClass* klass) {
    GST_DEVICE_CLASS(klass)->create_element = gst_velto_device_create_element;
    GST_DEVICE_CLASS(klass)->reconfigure_element = gst_velto_device_reconfigure_element;
    G_OBJECT_CLASS(klass)->finalize = gst_velto_device_finalize;
}

namespace {

// What veltosrc gives for the sender: RGBA at its size, at the rate its "framerate" asks for.
GstCaps* SenderCaps(const SenderRow& row) {
    // The casts matter: a variadic call reads plain ints for G_TYPE_INT, and the fraction range
    // takes four of them, here 0/1 to G_MAXINT/1.
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT,
                               static_cast<int>(row.width), "height", G_TYPE_INT, static_cast<int>(row.height),
                               "framerate", GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, nullptr);
}

// The new device's reference is still floating: whoever takes the device sinks it, and a caller
// that also keeps the device adds its own. The caps and properties built here are released once
// the object holds them.
GstDevice* MakeDevice(const std::string& name, const SenderRow& row) {
    GstCaps* caps = SenderCaps(row);
    GstStructure* properties = gst_structure_new("velto-sender-properties", "velto.sender.name", G_TYPE_STRING,
                                                 name.c_str(), "velto.sender.format", G_TYPE_UINT, row.format,
                                                 "velto.sender.host-path", G_TYPE_STRING, row.host.c_str(), nullptr);
    auto* device =
        static_cast<GstVeltoDevice*>(g_object_new(GST_TYPE_VELTO_DEVICE, "display-name", name.c_str(), "device-class",
                                                  "Video/Source", "caps", caps, "properties", properties, nullptr));
    device->senderName = g_strdup(name.c_str());
    gst_caps_unref(caps);
    gst_structure_free(properties);
    return GST_DEVICE(device);
}

}  // namespace

// ------------------------------------------------------------------------------------- provider

namespace {

// The monitor thread and what it last saw, from start to stop.
struct Monitor {
    // Guards stopping, seen and devices while the thread runs; it stays held while changes are
    // posted.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
    // Has the same names as devices after each look, which is what lets the comparison look up the
    // old row by a device's name.
    SenderRows seen;
    std::map<std::string, GstDevice*> devices;  // one reference each, the provider's
};

}  // namespace

struct _GstVeltoDeviceProvider {
    GstDeviceProvider parent;
    // Held by pointer because GObject allocates the instance as raw memory and runs no C++
    // constructors for its members.
    Monitor* monitor;
};

G_DEFINE_TYPE(GstVeltoDeviceProvider, gst_velto_device_provider, GST_TYPE_DEVICE_PROVIDER)

static GList* gst_velto_device_provider_probe(GstDeviceProvider*) {
    // A fresh snapshot with devices of its own; the monitor's state is neither read nor changed.
    GList* devices = nullptr;
    for (const auto& [name, row] : LiveSenderRows()) devices = g_list_append(devices, MakeDevice(name, row));
    return devices;
}

namespace {

// Tells the monitor's listeners what changed since the last look.
void PostChanges(GstDeviceProvider* provider, Monitor& monitor, const SenderRows& now) {
    // Known devices first, new names afterwards. With A at 640x480 and B seen before, and A at
    // 1280x720 and C live now, A is changed, B removed and C added. The iterator advances inside
    // the body because erase already returns the next entry.
    for (auto seen = monitor.devices.begin(); seen != monitor.devices.end();) {
        const auto current = now.find(seen->first);
        if (current != now.end() && current->second == monitor.seen[seen->first]) {
            ++seen;
            continue;
        }
        if (current != now.end()) {  // the same sender with a new size or format
            GstDevice* changed = MakeDevice(current->first, current->second);
            gst_device_provider_device_changed(provider, changed, seen->second);
            // The old device is released only after the change call, which needs it to say what
            // was replaced.
            gst_object_unref(seen->second);
            seen->second = GST_DEVICE(gst_object_ref(changed));
            ++seen;
            continue;
        }
        gst_device_provider_device_remove(provider, seen->second);
        gst_object_unref(seen->second);
        seen = monitor.devices.erase(seen);
    }
    for (const auto& [name, row] : now) {
        if (monitor.devices.count(name) != 0) continue;
        GstDevice* device = MakeDevice(name, row);
        // The map takes its own reference before the add call sinks the floating one, so the
        // device outlives its later removal from the provider until the map lets go.
        monitor.devices[name] = GST_DEVICE(gst_object_ref(device));
        gst_device_provider_device_add(provider, device);
    }
    // Must come last: the loop above compares against the old rows.
    monitor.seen = now;
}

// Looks at once, then after each interval, until stopping is set. A sender that comes and goes
// between two looks is not noticed, nor is one that returns with an identical row.
void RunMonitor(GstDeviceProvider* provider, Monitor& monitor) {
    std::unique_lock<std::mutex> lock(monitor.mutex);
    while (!monitor.stopping) {
        // The list is read without the lock, so stop can set its flag meanwhile. The flag is then
        // checked again, so that nothing is posted once a stop has been asked for.
        lock.unlock();
        const SenderRows now = LiveSenderRows();
        lock.lock();
        if (monitor.stopping) break;
        PostChanges(provider, monitor, now);
        // The predicate ends the wait early on stop and ignores spurious wakeups; otherwise the
        // full interval passes.
        monitor.wake.wait_for(lock, kMonitorInterval, [&] { return monitor.stopping; });
    }
}

}  // namespace

static gboolean gst_velto_device_provider_start(GstDeviceProvider* provider) {
    Monitor& monitor = *GST_VELTO_DEVICE_PROVIDER(provider)->monitor;
    {
        std::lock_guard<std::mutex> lock(monitor.mutex);
        // Cleared so that a provider can be started again after a stop.
        monitor.stopping = false;
        // The senders of now are there when start returns, as a monitor's first look expects.
        PostChanges(provider, monitor, LiveSenderRows());
    }
    // Started after the lock is released and the first look is recorded, so the thread's own first
    // look posts only what has changed since.
    monitor.thread = std::thread(RunMonitor, provider, std::ref(monitor));
    return TRUE;
}

static void gst_velto_device_provider_stop(GstDeviceProvider* provider) {
    Monitor& monitor = *GST_VELTO_DEVICE_PROVIDER(provider)->monitor;
    {
        // Set under the mutex so the thread cannot miss it between testing the flag and going to
        // sleep. The lock must be gone before the join, since the thread needs it to leave its
        // loop.
        std::lock_guard<std::mutex> lock(monitor.mutex);
        monitor.stopping = true;
    }
    monitor.wake.notify_all();
    if (monitor.thread.joinable()) monitor.thread.join();
    // The thread has ended, so the map needs no lock here. Emptying both maps makes the next start
    // report every live sender as new.
    for (auto& [name, device] : monitor.devices) {
        gst_device_provider_device_remove(provider, device);
        gst_object_unref(device);
    }
    monitor.devices.clear();
    monitor.seen.clear();
}

static void gst_velto_device_provider_finalize(GObject* object) {
    // The thread must have been joined by stop: destroying a joinable std::thread terminates the
    // process.
    delete GST_VELTO_DEVICE_PROVIDER(object)->monitor;
    G_OBJECT_CLASS(gst_velto_device_provider_parent_class)->finalize(object);
}

static void gst_velto_device_provider_init(GstVeltoDeviceProvider* self) { self->monitor = new Monitor; }

static void gst_velto_device_provider_class_init(GstVeltoDeviceProviderClass* klass) {
    GstDeviceProviderClass* providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
    providerClass->probe = gst_velto_device_provider_probe;
    providerClass->start = gst_velto_device_provider_start;
    providerClass->stop = gst_velto_device_provider_stop;
    G_OBJECT_CLASS(klass)->finalize = gst_velto_device_provider_finalize;
    gst_device_provider_class_set_static_metadata(providerClass, "Velto sender device provider", "Source/Video",
                                                  "Lists the live senders of this machine as video sources",
                                                  "VeltoSDK");
}

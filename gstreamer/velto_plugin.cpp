// The GStreamer plugin "velto": veltosink and veltosrc.
#include <gst/gst.h>

#include "velto_device_provider.h"
#include "veltosink.h"
#include "veltosrc.h"

// Each feature has its registration function (gst_element_register_veltosrc, ...), so a static
// build or an application can register it alone. veltosrc and the device provider rank marginal:
// URI lookups (velto:// in playbin and uridecodebin) and device monitors take nothing below that,
// and a camera source of primary rank still wins any automatic choice of a video source.
GST_ELEMENT_REGISTER_DEFINE(veltosink, "veltosink", GST_RANK_NONE, GST_TYPE_VELTO_SINK);
GST_ELEMENT_REGISTER_DEFINE(veltosrc, "veltosrc", GST_RANK_NONE, GST_TYPE_VELTO_SRC);
GST_DEVICE_PROVIDER_REGISTER_DEFINE(veltodeviceprovider, "veltodeviceprovider", GST_RANK_MARGINAL,
                                    GST_TYPE_VELTO_DEVICE_PROVIDER);

static gboolean plugin_init(GstPlugin* plugin) {
    return GST_ELEMENT_REGISTER(veltosink, plugin) && GST_ELEMENT_REGISTER(veltosrc, plugin) &&
           GST_DEVICE_PROVIDER_REGISTER(veltodeviceprovider, plugin);
}

// GStreamer names the package a plugin belongs to through this macro. Version, license and package
// are the project's (pyproject.toml's, through the build); the origin is the project itself.
#define PACKAGE VELTO_PLUGIN_PACKAGE
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, velto,
                  "Publishes video as senders and receives senders as video, between processes of one machine",
                  plugin_init, VELTO_PLUGIN_VERSION, VELTO_PLUGIN_LICENSE, VELTO_PLUGIN_PACKAGE, VELTO_PLUGIN_PACKAGE)

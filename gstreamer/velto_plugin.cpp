// The GStreamer plugin "velto": veltosink and veltosrc.
#include <gst/gst.h>

#include "veltosink.h"
#include "veltosrc.h"

static gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "veltosink", GST_RANK_NONE, GST_TYPE_VELTO_SINK) &&
           gst_element_register(plugin, "veltosrc", GST_RANK_NONE, GST_TYPE_VELTO_SRC);
}

// GStreamer names the package a plugin belongs to through this macro. Version, license and package
// are the project's (pyproject.toml's, through the build); the origin is the project itself.
#define PACKAGE VELTO_PLUGIN_PACKAGE
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, velto,
                  "Publishes video as senders and receives senders as video, between processes of one machine",
                  plugin_init, VELTO_PLUGIN_VERSION, VELTO_PLUGIN_LICENSE, VELTO_PLUGIN_PACKAGE, VELTO_PLUGIN_PACKAGE)

// velto://NAME for veltosrc: playbin, uridecodebin and gst-play-1.0 make a veltosrc of a sender's
// name (the name percent-encoded where it needs it; velto:// alone: the active sender).
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

// The GstURIHandler interface of veltosrc; it reads and writes the element's "sender" property.
void gst_velto_src_uri_handler_init(gpointer iface, gpointer data);

G_END_DECLS

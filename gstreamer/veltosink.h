// veltosink: publishes every video frame it renders as a sender.
#pragma once

#include <gst/video/gstvideosink.h>

G_BEGIN_DECLS

#define GST_TYPE_VELTO_SINK (gst_velto_sink_get_type())
G_DECLARE_FINAL_TYPE(GstVeltoSink, gst_velto_sink, GST, VELTO_SINK, GstVideoSink)

G_END_DECLS

// veltosrc: a live source that receives a sender's frames.
#pragma once

#include <gst/base/gstpushsrc.h>

G_BEGIN_DECLS

#define GST_TYPE_VELTO_SRC (gst_velto_src_get_type())
G_DECLARE_FINAL_TYPE(GstVeltoSrc, gst_velto_src, GST, VELTO_SRC, GstPushSrc)

G_END_DECLS

// The device provider "veltodeviceprovider": every live sender as a Video/Source device with its
// caps, added and removed as senders come and go (gst-device-monitor-1.0 Video/Source); a device
// makes a veltosrc of its sender.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_VELTO_DEVICE_PROVIDER (gst_velto_device_provider_get_type())
G_DECLARE_FINAL_TYPE(GstVeltoDeviceProvider, gst_velto_device_provider, GST, VELTO_DEVICE_PROVIDER, GstDeviceProvider)

#define GST_TYPE_VELTO_DEVICE (gst_velto_device_get_type())
G_DECLARE_FINAL_TYPE(GstVeltoDevice, gst_velto_device, GST, VELTO_DEVICE, GstDevice)

G_END_DECLS

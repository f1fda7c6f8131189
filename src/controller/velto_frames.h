// The results of the controller's frame operations (Velto::ReceiveTexture, ReceivePixels,
// WaitFrame): the one receive operation that the VeltoSDK module, the velto package's native
// module and the GStreamer source call.
#pragma once

enum class VeltoReceive {
    kFrame,    // a frame was copied into the caller's texture or memory
    kNotNew,   // connected, but the newest whole frame is the one last taken (onlyNew): nothing copied
    kResized,  // connected anew or to a new size or format: width and height now hold the sender's;
               // make the destination that size and call again
    kNoFrame,  // no sender, the sender is busy, or its frame is incomplete: nothing copied
};

enum class VeltoWait {
    kNewFrame,       // a frame newer than the last one taken is ready (for a sender without frame
                     // numbers: a possibly new frame, after a short pause)
    kTimeout,        // none came within the timeout
    kSenderGone,     // the sender withdrew or its process died (or there is no connection)
    kSenderChanged,  // the sender's size or format changed: receive once to follow it
};

"""Which GStreamer elements this machine has, for tests that skip without them."""


def missing_elements(*factories):
    import gi

    gi.require_version("Gst", "1.0")
    from gi.repository import Gst

    Gst.init(None)
    return [factory for factory in factories if Gst.ElementFactory.find(factory) is None]

"""Which GStreamer elements this machine has, for tests that skip without them, and the fixture
that finds the project's plugin (and hands it to the processes a test starts)."""
import os

import pytest


def missing_elements(*factories):
    import gi

    gi.require_version("Gst", "1.0")
    from gi.repository import Gst

    Gst.init(None)
    return [factory for factory in factories if Gst.ElementFactory.find(factory) is None]


@pytest.fixture
def plugin_dir(build_dir, monkeypatch):
    folder = os.path.join(build_dir, "gstreamer")
    if not os.path.exists(os.path.join(folder, "libgstvelto.so")):
        pytest.skip("the GStreamer plugin was not built (no GStreamer development files)")
    monkeypatch.setenv("GST_PLUGIN_PATH", folder)
    return folder

"""How GStreamer programs find senders: the plugin's metadata as gst-inspect-1.0 shows it, the device
provider under gst-device-monitor-1.0 (a sender listed with its caps, then its removal), and
velto://NAME in uridecodebin and urisourcebin (what playbin and gst-play-1.0 use) receiving exact
frames."""
import hashlib
import os
import shutil
import subprocess

import numpy as np
import pytest

import gl_support
import velto

from programs.running_program import RunningProgram
from test_gstreamer import PipelineProcess, eventually, plugin_dir  # noqa: F401 - plugin_dir is a fixture

W, H = 48, 32


def gst_environment(plugin_dir):
    return dict(os.environ, GST_PLUGIN_PATH=plugin_dir)


def needs(tool):
    if shutil.which(tool) is None:
        pytest.skip("%s is not installed (Debian: gstreamer1.0-plugins-base-apps)" % tool)


def published(name, seed=1):
    sender = velto.Sender(name, W, H)
    assert eventually(lambda: sender.send_array(gl_support.pattern(W, H, seed)), True)
    return sender


def test_the_plugin_tells_the_projects_version_license_and_features(plugin_dir):
    shown = subprocess.run(["gst-inspect-1.0", "velto"], env=gst_environment(plugin_dir), capture_output=True,
                           text=True, timeout=60)
    fields = {line.split(None, 1)[0]: line.split(None, 1)[1].strip() for line in shown.stdout.splitlines()
              if line.startswith("  ") and len(line.split(None, 1)) == 2}
    assert (fields["Version"], fields["License"], fields["Source"]) == (velto.__version__, "Proprietary",
                                                                          "module            VeltoSDK")
    for feature in ("veltosink:", "veltosrc:", "veltodeviceprovider:"):
        assert feature in shown.stdout, feature


def test_the_device_monitor_lists_a_sender_with_its_caps_and_sees_it_go(plugin_dir):
    needs("gst-device-monitor-1.0")
    sender = published("Monitored")
    with RunningProgram(["gst-device-monitor-1.0", "--follow", "Video/Source"], env=gst_environment(plugin_dir)) \
            as monitor:
        assert monitor.wait_for("\tname  :").split(":", 1)[1].strip() == "Monitored"
        assert monitor.wait_for("\tcaps  :").split(":", 1)[1].strip() == \
            "video/x-raw, format=RGBA, width=%d, height=%d, framerate=[ 0/1, 2147483647/1 ]" % (W, H)
        assert monitor.wait_for("\tgst-launch-1.0").strip() == "gst-launch-1.0 veltosrc sender=Monitored ! ..."
        sender.close()
        monitor.wait_for("Device removed:")
        assert monitor.wait_for("\tname  :").split(":", 1)[1].strip() == "Monitored"
        later = published("Later")
        try:
            monitor.wait_for("Device found:")
            assert monitor.wait_for("\tname  :").split(":", 1)[1].strip() == "Later"
        finally:
            later.close()


@pytest.mark.parametrize("description, name", [
    ("uridecodebin uri=velto://UriCam ! appsink name=out sync=false", "UriCam"),
    ("uridecodebin uri=velto://Cam%20One ! appsink name=out sync=false", "Cam One"),
    ("urisourcebin uri=velto://Sourced ! appsink name=out sync=false", "Sourced"),
], ids=["uridecodebin", "an escaped name", "urisourcebin"])
def test_velto_uris_receive_exact_frames(isolated_environment, plugin_dir, description, name):
    sender = published(name, seed=4)
    try:
        with PipelineProcess(plugin_dir, description) as pipeline:
            picture = np.ascontiguousarray(gl_support.pattern(W, H, 4))
            want = (W, H, hashlib.sha256(picture.tobytes()).hexdigest())
            assert eventually(lambda: pipeline.pull(1), want) == want
    finally:
        sender.close()

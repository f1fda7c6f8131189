"""velto pipewire against a private PipeWire daemon: an exported sender is a video source node of
the sender's size whose frames a pipewiresrc pipeline receives exactly, through a resize; a
PipeWire video stream imported is a sender with the stream's pixels. Every process a test starts
is ended by it; every wait is bounded."""
import hashlib
import os
import sys
import time

import pytest

from gst_elements import missing_elements, plugin_dir  # noqa: F401 (a fixture)
from mode_peer import LineProcess
from pipewire_daemon import PipeWireDaemon, missing_programs
from velto_command import VeltoCommand

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture
def daemon(plugin_dir, tmp_path, monkeypatch):
    missing = missing_programs()
    if missing:
        pytest.skip("PipeWire is not installed (missing %s)" % ", ".join(missing))
    if missing_elements("pipewiresink", "pipewiresrc"):
        pytest.skip("GStreamer's PipeWire elements are missing (gstreamer1.0-pipewire)")
    started = PipeWireDaemon(tmp_path)
    for name in ("XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS"):
        monkeypatch.setenv(name, started.environment[name])
    monkeypatch.delenv("PIPEWIRE_REMOTE", raising=False)
    yield started
    started.close()


class Pipeline(LineProcess):
    """A pipeline of the test's own in another process (gst_peer.py)."""

    def __init__(self, description, ready=True):
        super().__init__([sys.executable, os.path.join(HERE, "gst_peer.py"), description],
                         dict(os.environ, PYTHONUNBUFFERED="1"))
        if ready:
            self.await_ready(30, "the pipeline")

    def pull(self, seconds=10):
        answer = self.call("pull", seconds, timeout=seconds + 10)
        if answer == "none":
            return None
        width, height, digest = answer.split()
        return int(width), int(height), digest


def texture_digest(picture):
    """The digest of a picture of send_array or receive_array (top row first) in the texture's row
    order, its row 0 (the picture's last row) first."""
    return hashlib.sha256(picture[::-1].tobytes()).hexdigest()


def picture_digest(picture):
    """The digest of the picture itself, top row first (what an inverting veltosrc gives)."""
    return hashlib.sha256(picture.tobytes()).hexdigest()


def eventually(probe, wanted, seconds=15):
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value == wanted or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def taken(daemon, node, wanted, resend):
    """Whether a pipewiresrc pipeline linked to the node receives the frame wanted (W, H, digest).
    resend() sends the frame again while it waits: a node passes a frame only to consumers linked at
    the time, and a source that takes each frame once takes no frame twice."""
    # A pipewiresrc starts playing once it is linked.
    with Pipeline(TAKER, ready=False) as taker:
        daemon.link(node, "test-taker")
        taker.await_ready(30, "the pipewiresrc pipeline")
        deadline = time.monotonic() + 20
        while True:
            resend()
            got = taker.pull(0.5)
            if got == wanted or time.monotonic() > deadline:
                break
        assert got == wanted
        return True


TAKER = "pipewiresrc client-name=velto-test stream-properties=props,node.name=test-taker " \
        "! video/x-raw,format=RGBA ! appsink name=out sync=false max-buffers=2 drop=true"


@pytest.fixture
def upright(plugin_dir):
    """Whether veltosrc gives a sender's picture top row first (as receive_array does) or the texture's
    row 0 first: the bridges carry whatever it gives, and veltosink takes the same way round."""
    from velto import Sender, pattern

    picture = pattern.frame_array(3, 16, 8)
    with Sender("Orientation", 16, 8) as sender, \
            Pipeline("veltosrc sender=Orientation framerate=100/1 ! appsink name=out sync=false") as source:
        assert sender.send_array(picture)
        ways = (picture_digest(picture), texture_digest(picture))
        deadline = time.monotonic() + 20
        while True:
            sender.send_array(picture)
            got = source.pull(0.5)
            # Before the sender's first frame arrives, veltosrc may give its blank texture.
            if got is not None and got[2] in ways or time.monotonic() > deadline:
                break
    assert got is not None and got[2] in ways
    return got[2] == ways[0]


@pytest.mark.parametrize("invert", [False, True])
def test_export_offers_the_senders_size_and_exact_frames_through_a_resize(daemon, upright, invert):
    from velto import Sender, pattern

    # The node gives what veltosrc gives; --invert flips it once more.
    digest = picture_digest if upright != invert else texture_digest
    flags = ["--invert"] if invert else []
    with Sender("PwCamera", 64, 48) as sender, \
            VeltoCommand("pipewire", "export", "PwCamera", "--fps", "60", *flags) as export:
        first = pattern.frame_array(7, 64, 48)
        assert sender.send_array(first)
        export.wait_for("node 'PwCamera' 64x48", resend=lambda: sender.send_array(first))
        assert eventually(lambda: daemon.node_sizes("PwCamera"), [(64, 48)]) == [(64, 48)]
        props = daemon.node("PwCamera")["info"]["props"]
        assert props["media.class"] == "Video/Source"

        assert taken(daemon, "PwCamera", (64, 48, digest(first)), lambda: sender.send_array(first))

        # The node keeps the format it agreed on: a resized sender is a new node of the new size.
        sender.resize(96, 40)
        second = pattern.frame_array(9, 96, 40)
        assert sender.send_array(second)
        export.wait_for("node 'PwCamera' 96x40", resend=lambda: sender.send_array(second))
        assert eventually(lambda: daemon.node_sizes("PwCamera"), [(96, 40)]) == [(96, 40)]
        assert taken(daemon, "PwCamera", (96, 40, digest(second)), lambda: sender.send_array(second))
    assert export.status == 0


def test_import_publishes_a_pipewire_stream_as_a_sender(daemon, upright):
    from velto import Receiver

    caps = "video/x-raw,format=RGBA,width=64,height=48"
    with Pipeline("videotestsrc pattern=colors num-buffers=1 ! %s ! appsink name=out" % caps) as reference:
        _, _, still = reference.pull()
    source = "videotestsrc pattern=colors is-live=true ! %s,framerate=30/1 ! pipewiresink mode=provide " \
             "stream-properties=props,node.name=TestCard,media.class=Video/Source sync=false" % caps
    with Pipeline(source), VeltoCommand("pipewire", "import", "TestCard", "--name", "Imported card") as imported:
        imported.wait_for("importing PipeWire node 'TestCard'")
        daemon.link("TestCard", "velto-import")
        imported.wait_for("publishing 'Imported card' 64x48")
        with Receiver("Imported card") as receiver:
            def seen():
                picture = receiver.receive_array()
                if picture is None:
                    return None
                return picture.shape, picture_digest(picture) if upright else texture_digest(picture)
            assert eventually(seen, ((48, 64, 4), still)) == ((48, 64, 4), still)
    assert imported.status == 0


@pytest.mark.parametrize("arguments, message", [
    (("export", ""), "the sender name is empty"),
    (("export", "x" * 243), "at most 242 fit"),
    (("export", "Cam", "--node", ""), "the node name is empty"),
    (("import", "", "--name", "Cam"), "the node name is empty"),
])
def test_bad_names_are_refused_with_their_reason(plugin_dir, arguments, message):
    command = VeltoCommand("pipewire", *arguments)
    output = "\n".join(command.finished())
    assert command.status == 2
    assert message in output


def test_veltosrc_feeds_pipewiresink_through_its_pool(daemon, upright):
    from velto import Sender, pattern

    # pipewiresink offers its pool before veltosrc has caps (no sender yet): the source must not take
    # it unconfigured, and later configures whichever pool it uses for the sender's size.
    source = "veltosrc sender=PwDirect ! pipewiresink mode=provide sync=false " \
             "stream-properties=props,node.name=PwDirect,media.class=Video/Source"
    picture = pattern.frame_array(5, 64, 48)
    digest = picture_digest if upright else texture_digest
    with Pipeline(source) as pipeline, Sender("PwDirect", 64, 48) as sender:
        assert sender.send_array(picture)
        assert taken(daemon, "PwDirect", (64, 48, digest(picture)), lambda: sender.send_array(picture))
        assert pipeline.call("bus", "error", 0) == "none"

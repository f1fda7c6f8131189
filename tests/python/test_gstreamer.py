"""The GStreamer plugin in real pipelines: veltosink seen by a VeltoSDK receiver process, and a
VeltoSDK sender process seen through veltosrc, pixel for pixel; sizes that change both ways; names
that are taken; senders that go away and return. Every pipeline runs in a process of its own
(gst_peer.py), every wait is bounded."""
import hashlib
import os
import shlex
import subprocess
import sys
import time

import numpy as np
import pytest

from mode_peer import LineProcess, PeerProcess, blank_digest, expected_digest, write_settings
import gl_support

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 50, 30  # rows of 200 bytes, which Direct3D pads to 256


@pytest.fixture
def plugin_dir(build_dir):
    folder = os.path.join(build_dir, "gstreamer")
    if not os.path.exists(os.path.join(folder, "libgstvelto.so")):
        pytest.skip("the GStreamer plugin was not built (no GStreamer development files)")
    return folder


class PipelineProcess(LineProcess):
    def __init__(self, plugin_dir, description, settings_path=None, settings=None, timeout=30):
        environment = dict(os.environ, GST_PLUGIN_PATH=plugin_dir, PYTHONUNBUFFERED="1")
        if settings_path is not None:
            write_settings(settings_path, settings or {})
            environment["VELTO_REGISTRY"] = str(settings_path)
        super().__init__([sys.executable, os.path.join(HERE, "gst_peer.py"), description], environment)
        self.await_ready(timeout, "the pipeline")

    def pull(self, seconds=5):
        answer = self.call("pull", seconds, timeout=seconds + 10)
        if answer == "none":
            return None
        width, height, digest = answer.split()
        return int(width), int(height), digest

    def message(self, status, seconds=10):
        answer = self.call("message", status, seconds, timeout=seconds + 10)
        return None if answer == "none" else answer

    def bus(self, kind, seconds=10):
        answer = self.call("bus", kind, seconds, timeout=seconds + 10)
        return None if answer == "none" else answer


def opaque_digest(width, height, seed, flipped=False):
    image = gl_support.pattern(width, height, seed)
    image[..., 3] = 255
    return hashlib.sha256((image[::-1] if flipped else image).tobytes()).hexdigest()


def eventually(probe, wanted, seconds=10):
    """Calls probe until it returns wanted or the time is up; returns what it returned last."""
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value == wanted or time.monotonic() > deadline:
            return value


def sent(sender, *words):
    """SendTexture until it takes the frame: on a busy machine a frame may meet a receiver that
    holds the texture past the sender's lock wait, and SendTexture then refuses it."""
    return eventually(lambda: sender.call("send", *words), "True")


def pushed_and_seen(sink, frame, probe, wanted, seconds=10):
    """Pushes the frame into the sink, again each half second, until probe() returns wanted: the
    sink drops a frame whose lock wait ran out instead of holding up the pipeline."""
    deadline = time.monotonic() + seconds
    while True:
        assert sink.call("push", *frame) == "True"
        value = eventually(probe, wanted, seconds=0.5)
        if value == wanted or time.monotonic() > deadline:
            return value


def received(receiver, name, width, height):
    return lambda: receiver.receive(name, width, height)[1]


def sink_pipeline(plugin_dir, name, extra="", **settings):
    return PipelineProcess(plugin_dir, "appsrc name=in format=time ! veltosink name=sink sender=%s sync=false %s"
                           % (name, extra), **settings)


def source_pipeline(plugin_dir, name, extra="framerate=200/1", **settings):
    return PipelineProcess(plugin_dir, "veltosrc name=src sender=%s %s ! appsink name=out sync=false"
                           % (name, extra), **settings)


@pytest.mark.parametrize("video_format", ["RGBA", "BGRA", "RGBx", "BGRx"])
def test_sink_frames_reach_a_receiver(isolated_environment, plugin_dir, video_format):
    digest_of = opaque_digest if video_format.endswith("x") else expected_digest
    with sink_pipeline(plugin_dir, "GstSink") as sink, \
            PeerProcess(isolated_environment / "receiver.reg") as receiver:
        receiver.call("receiver")
        for seed in (1, 2, 3):
            frame = (W, H, seed, video_format)
            if seed == 1:
                assert sink.call("push", *frame) == "True"
                assert eventually(lambda: receiver.call("size", "GstSink"), "%d %d" % (W, H)) == "%d %d" % (W, H)
                assert receiver.call("create", "GstSink", W, H, 0) == "True"
            want = digest_of(W, H, seed, flipped=True)  # the buffer's top row is the texture's top, GL's last
            assert pushed_and_seen(sink, frame, received(receiver, "GstSink", W, H), want) == want
        assert sink.call("get", "sink", "published-name") == "GstSink"


def test_sink_flips_on_request(isolated_environment, plugin_dir):
    with sink_pipeline(plugin_dir, "GstFlip", "invert=true") as sink, \
            PeerProcess(isolated_environment / "receiver.reg") as receiver:
        receiver.call("receiver")
        frame = (W, H, 4, "RGBA")
        assert sink.call("push", *frame) == "True"
        assert eventually(lambda: receiver.call("size", "GstFlip"), "%d %d" % (W, H)) == "%d %d" % (W, H)
        as_pushed = expected_digest(W, H, 4)
        assert pushed_and_seen(sink, frame, received(receiver, "GstFlip", W, H), as_pushed) == as_pushed


def test_videotestsrc_is_published(isolated_environment, plugin_dir):
    # Colour bars are the same in every frame (SMPTE bars carry noise).
    caps = "video/x-raw,format=RGBA,width=64,height=48"
    # The texture holds GL's rows, the bottom row first.
    with PipelineProcess(plugin_dir, "videotestsrc pattern=colors num-buffers=1 ! %s ! videoflip video-direction=vert "
                         "! appsink name=out" % caps) as reference:
        _, _, still = reference.pull()
    with PipelineProcess(plugin_dir, "videotestsrc pattern=colors is-live=true ! %s ! veltosink sender=TestCard" % caps), \
            PeerProcess(isolated_environment / "receiver.reg") as receiver:
        receiver.call("receiver")
        assert eventually(lambda: receiver.call("size", "TestCard"), "64 48") == "64 48"
        assert receiver.call("create", "TestCard", 64, 48, 0) == "True"
        assert eventually(received(receiver, "TestCard", 64, 48), still) == still


def test_sink_follows_caps_both_ways_and_takes_a_free_name(isolated_environment, plugin_dir):
    with PeerProcess(isolated_environment / "sender.reg") as holder, \
            sink_pipeline(plugin_dir, "GstSize") as sink, \
            PeerProcess(isolated_environment / "receiver.reg") as receiver:
        assert holder.call("sender", "GstSize", 8, 8) == "True"
        receiver.call("receiver")
        for seed, (width, height) in enumerate([(W, H), (96, 64), (20, 10)], start=1):
            frame = (width, height, seed, "RGBA")
            assert sink.call("push", *frame) == "True"
            size = "%d %d" % (width, height)
            assert eventually(lambda: receiver.call("size", "GstSize_1"), size) == size
            want = expected_digest(width, height, seed, flipped=True)
            assert pushed_and_seen(sink, frame, received(receiver, "GstSize_1", width, height), want) == want, \
                (width, height)
        assert sink.call("get", "sink", "published-name") == "GstSize_1"


@pytest.mark.parametrize("ending", ["eos", "null"])
def test_sink_withdraws_its_sender(isolated_environment, plugin_dir, ending):
    with sink_pipeline(plugin_dir, "GstEnd") as sink, \
            PeerProcess(isolated_environment / "receiver.reg") as receiver:
        receiver.call("receiver")
        assert sink.call("push", W, H, 1, "RGBA") == "True"
        assert eventually(lambda: receiver.call("size", "GstEnd"), "%d %d" % (W, H)) == "%d %d" % (W, H)
        if ending == "eos":
            assert sink.call("eos") == "True"
            assert sink.bus("eos") == "eos"
        else:
            assert sink.call("state", "null") == "success"
        assert eventually(lambda: receiver.call("size", "GstEnd"), "0 0") == "0 0"
        assert sink.call("get", "sink", "published-name") == ""


def test_source_delivers_numbered_frames_exactly(isolated_environment, plugin_dir):
    with PeerProcess(isolated_environment / "sender.reg") as sender, source_pipeline(plugin_dir, "GstNumbers") as source:
        assert sender.call("sender", "GstNumbers", W, H) == "True"
        assert sent(sender, 1, 0) == "True"
        assert source.message("connected") == "GstNumbers %d %d" % (W, H)
        assert source.call("get", "src", "connected-name") == "GstNumbers"
        previous = blank_digest(W, H)  # what a sender shows before its first frame
        for seed in range(1, 8):
            if seed > 1:
                assert sent(sender, seed, 0) == "True"
            want = expected_digest(W, H, seed, flipped=True)
            while True:
                sample = source.pull()
                assert sample is not None, seed
                # Each buffer is a whole frame: the one just sent, or the one before it.
                assert sample[:2] == (W, H) and sample[2] in (want, previous), seed
                if sample[2] == want:
                    break
            previous = want


def test_source_lends_its_buffers_from_one_pool(isolated_environment, plugin_dir):
    # No buffer is made per frame: each comes from the pool negotiated for the sender's size.
    with PeerProcess(isolated_environment / "sender.reg") as sender, source_pipeline(plugin_dir, "GstPool") as source:
        assert sender.call("sender", "GstPool", W, H) == "True"
        assert sent(sender, 1, 0) == "True"
        assert source.message("connected") == "GstPool %d %d" % (W, H)
        # The source pushes each frame once: frames are sent until it has pulled 60.
        source.command("pools", 60, 20)
        seed = 1
        while source.lines.empty():  # until the answer (or the end of the 20 s it waits at most)
            seed = seed % 250 + 1
            assert sent(sender, seed, 0) == "True"
        pooled, pools = source.answer(timeout=20).split()
        assert pooled == "60" and len(pools.split(",")) == 1


def test_source_to_filesink_holds_every_numbered_frame_in_order(isolated_environment, plugin_dir):
    path = isolated_environment / "frames.rgba"
    frame_bytes = W * H * 4
    digests = {expected_digest(W, H, seed, flipped=True): seed for seed in range(1, 6)}

    def last_frame():
        data = path.read_bytes() if path.exists() else b""
        whole = len(data) // frame_bytes * frame_bytes
        return hashlib.sha256(data[whole - frame_bytes:whole]).hexdigest() if whole else None

    with PeerProcess(isolated_environment / "sender.reg") as sender, PipelineProcess(
            plugin_dir, "veltosrc sender=GstFile framerate=200/1 ! filesink buffer-mode=unbuffered location=%s"
            % path):
        assert sender.call("sender", "GstFile", W, H) == "True"
        for seed in range(1, 6):
            assert sent(sender, seed, 0) == "True"
            want = expected_digest(W, H, seed, flipped=True)
            assert eventually(last_frame, want) == want, seed
    data = path.read_bytes()
    frames = [hashlib.sha256(data[at:at + frame_bytes]).hexdigest() for at in range(0, len(data), frame_bytes)]
    # Whole frames only, each one sent (or the blank texture before the first), in the order sent.
    assert len(data) % frame_bytes == 0
    while frames and frames[0] == blank_digest(W, H):
        frames.pop(0)
    seen = [digests.get(frame) for frame in frames]
    assert sorted(set(seen)) == [1, 2, 3, 4, 5] and sorted(seen) == seen


def test_source_follows_the_size_both_ways(isolated_environment, plugin_dir):
    with PeerProcess(isolated_environment / "sender.reg") as sender, source_pipeline(plugin_dir, "GstGrow") as source:
        assert sender.call("sender", "GstGrow", W, H) == "True"
        for seed, (width, height) in enumerate([(W, H), (96, 64), (20, 10)], start=1):
            # The first frame of a new size resizes the sender and publishes nothing.
            assert sent(sender, seed, 0, width, height) == "True"
            assert sent(sender, seed, 0, width, height) == "True"
            want = (width, height, expected_digest(width, height, seed, flipped=True))
            assert eventually(lambda: source.pull(), want) == want


def test_source_waits_for_a_sender_that_comes_and_goes(isolated_environment, plugin_dir):
    with PeerProcess(isolated_environment / "sender.reg") as sender, \
            source_pipeline(plugin_dir, "GstAway", "framerate=100/1") as source:
        assert source.message("waiting") == "GstAway 0 0"
        for round_ in (1, 2):
            assert sender.call("sender", "GstAway", W, H) == "True"
            assert sent(sender, round_, 0) == "True"
            assert source.message("connected") == "GstAway %d %d" % (W, H)
            want = (W, H, expected_digest(W, H, round_, flipped=True))
            assert eventually(lambda: source.pull(), want) == want
            assert sender.call("release_sender") == "True"
            assert source.message("lost") == "GstAway 0 0"
            assert "GstAway" in source.bus("warning")
            assert source.call("get", "src", "connected-name") == ""
        assert source.bus("error", seconds=0.5) is None


def test_source_flips_on_request(isolated_environment, plugin_dir):
    with PeerProcess(isolated_environment / "sender.reg") as sender, \
            source_pipeline(plugin_dir, "GstFlipped", "framerate=200/1 invert=true") as source:
        assert sender.call("sender", "GstFlipped", W, H) == "True"
        # The source's first flipped copy compiles the driver's blit (a few hundred ms on a
        # software GL) under the access mutex; a send in that time is refused, as every frame
        # of a sender may be, and the next one gets through.
        assert sent(sender, 5, 0) == "True"
        want = (W, H, expected_digest(W, H, 5))  # flipped twice
        assert eventually(lambda: source.pull(), want) == want


def test_source_without_a_name_takes_the_active_sender(isolated_environment, plugin_dir):
    with PeerProcess(isolated_environment / "sender.reg") as sender, \
            PipelineProcess(plugin_dir, "veltosrc name=src framerate=100/1 ! appsink name=out sync=false") as source:
        assert sender.call("sender", "GstActive", W, H) == "True"
        assert sent(sender, 9, 0) == "True"
        want = (W, H, expected_digest(W, H, 9, flipped=True))
        assert eventually(lambda: source.pull(), want) == want
        assert source.call("get", "src", "connected-name") == "GstActive"


def test_source_timeout_is_an_error(isolated_environment, plugin_dir):
    with source_pipeline(plugin_dir, "Nobody", "timeout=300000000") as source:
        started = time.monotonic()
        error = source.bus("error")
        assert error is not None and "Nobody" in error
        assert time.monotonic() - started < 5


@pytest.mark.parametrize("settings", [{}, {"CPU": 1}, {"MemoryShare": 1}, {"CPU": 1, "Buffering": 1}],
                         ids=["interop", "cpu", "memory", "cpu-buffered"])
def test_sink_to_source_in_each_share_mode(isolated_environment, plugin_dir, settings):
    with sink_pipeline(plugin_dir, "GstChain", settings_path=isolated_environment / "sink.reg", settings=settings) \
            as sink, source_pipeline(plugin_dir, "GstChain", settings_path=isolated_environment / "source.reg",
                                     settings=settings) as source:
        # Two frames of one size, then sizes up and down: both elements follow in every mode.
        for seed, (width, height) in enumerate([(W, H), (W, H), (96, 64), (20, 10)], start=3):
            # Pushed again and again: with pixel buffers a CPU-copy sender publishes each frame one call late.
            want = (width, height, expected_digest(width, height, seed))
            # A memory-share receiver takes a grown sender's frames once the sender has made its block
            # anew, which takes a frame after the receiver let go of the old one: short pulls, pushes again.
            assert pushed_and_seen(sink, (width, height, seed, "BGRA"), lambda: source.pull(0.25), want) == want


@pytest.mark.parametrize("settings", [{}, {"CPU": 1}, {"MemoryShare": 1}], ids=["interop", "cpu", "memory"])
def test_flipping_source_follows_the_size_in_each_share_mode(isolated_environment, plugin_dir, settings):
    with sink_pipeline(plugin_dir, "GstTurned", settings_path=isolated_environment / "sink.reg", settings=settings) \
            as sink, source_pipeline(plugin_dir, "GstTurned", "framerate=200/1 invert=true",
                                     settings_path=isolated_environment / "source.reg", settings=settings) as source:
        for seed, (width, height) in enumerate([(W, H), (97, 61), (W, H)], start=6):
            want = (width, height, expected_digest(width, height, seed, flipped=True))
            assert pushed_and_seen(sink, (width, height, seed, "BGRA"), lambda: source.pull(0.25), want) == want


class SinkSide:
    """veltosink fed with the picture as GStreamer buffers, the top row first."""

    def __init__(self, plugin_dir, name, environment):
        self.pipeline = sink_pipeline(plugin_dir, name)

    def send(self, seed):
        assert self.pipeline.call("push", W, H, seed, "RGBA") == "True"

    def close(self):
        self.pipeline.close()


class PackageSenderSide:
    """velto.Sender.send_array with the picture as an array, the top row first."""

    def __init__(self, plugin_dir, name, environment):
        import velto
        self.sender = velto.Sender(name, W, H)

    def send(self, seed):
        self.sender.send_array(gl_support.pattern(W, H, seed))

    def close(self):
        self.sender.close()


class GLSenderSide:
    """A VeltoSDK sender whose texture holds the pattern from GL's row 0: the picture it shows is the
    pattern upside down."""
    upside_down = True

    def __init__(self, plugin_dir, name, environment):
        self.peer = PeerProcess(environment / "sender.reg")
        assert self.peer.call("sender", name, W, H) == "True"

    def send(self, seed):
        self.peer.call("send", seed, 0)

    def close(self):
        self.peer.close()


class SourceSide:
    """veltosrc's buffers, the top row first."""

    def __init__(self, plugin_dir, name):
        self.pipeline = source_pipeline(plugin_dir, name)

    def picture_digest(self):
        sample = self.pipeline.pull(0.25)
        return sample[2] if sample is not None and sample[:2] == (W, H) else None

    def close(self):
        self.pipeline.close()


class PackageReceiverSide:
    """velto.Receiver.receive_array, the top row first."""

    def __init__(self, plugin_dir, name):
        import velto
        self.receiver = velto.Receiver(name)

    def picture_digest(self):
        picture = self.receiver.receive_array()
        return None if picture is None else hashlib.sha256(picture.tobytes()).hexdigest()

    def close(self):
        self.receiver.close()


@pytest.mark.parametrize("sender_side, receiver_side", [
    (SinkSide, PackageReceiverSide), (PackageSenderSide, SourceSide), (SinkSide, SourceSide),
    (GLSenderSide, SourceSide), (GLSenderSide, PackageReceiverSide), (PackageSenderSide, PackageReceiverSide),
], ids=["veltosink-package", "package-veltosrc", "veltosink-veltosrc", "gl-veltosrc", "gl-package",
        "package-package"])
def test_every_pair_shows_the_picture_upright(isolated_environment, plugin_dir, sender_side, receiver_side):
    # Arrays and buffers hold the top row first, GL textures the bottom row first; with default
    # properties every pair hands over the picture the right way up (the pattern's rows all differ).
    name = "Upright"
    sender = sender_side(plugin_dir, name, isolated_environment)
    try:
        receiver = receiver_side(plugin_dir, name)
        try:
            picture = gl_support.pattern(W, H, 7)
            if getattr(sender_side, "upside_down", False):
                picture = picture[::-1]
            want = hashlib.sha256(np.ascontiguousarray(picture).tobytes()).hexdigest()
            deadline = time.monotonic() + 10
            while True:
                sender.send(7)
                seen = eventually(receiver.picture_digest, want, seconds=0.5)
                if seen == want or time.monotonic() > deadline:
                    break
            assert seen == want
        finally:
            receiver.close()
    finally:
        sender.close()


def readme_pipelines():
    """The gst-launch-1.0 lines of the README's GStreamer section, each joined across its continuations."""
    with open(os.path.join(HERE, "..", "..", "README.md")) as readme:
        text = readme.read()
    section = text[text.index("## GStreamer"):]
    section = section[:section.index("\n## ", 1)]
    lines = section.replace("\\\n", " ").splitlines()
    return [line.strip() for line in lines if line.strip().startswith("gst-launch-1.0 ")]


def pipeline_words(line):
    words = shlex.split(line.replace("OTHER-HOST", "127.0.0.1"))[1:]
    return [word for word in words if not word.startswith("-")]


PARSE_PIPELINE = """
import sys
import gi
gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst
Gst.init(None)
try:
    Gst.parse_launchv(sys.argv[1:])
except GLib.Error as error:
    print("missing" if error.matches(Gst.parse_error_quark(), Gst.ParseError.NO_SUCH_ELEMENT) else "error",
          error.message)
    sys.exit(1)
print("parsed")
"""


def first_and_last_element(line):
    words = pipeline_words(line)
    return "%s-%s" % (words[0], words[len(words) - 1 - words[::-1].index("!") + 1])


@pytest.mark.parametrize("line", readme_pipelines(), ids=first_and_last_element)
def test_readme_pipelines_parse(plugin_dir, line):
    # Every recipe of the README builds as written (elements, properties, caps); recipes whose
    # elements this machine lacks are skipped by name.
    result = subprocess.run([sys.executable, "-c", PARSE_PIPELINE] + pipeline_words(line), capture_output=True,
                            text=True, timeout=60, env=dict(os.environ, GST_PLUGIN_PATH=plugin_dir))
    answer = result.stdout.strip()
    if answer.startswith("missing") and "velto" not in answer:
        pytest.skip(answer)
    assert answer == "parsed", (answer, result.stderr)

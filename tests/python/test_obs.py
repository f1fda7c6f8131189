"""The OBS Studio plugin inside libobs itself, without OBS's window: velto_obs_host runs libobs with
its OpenGL renderer on the private X server, loads the plugin from the build and reads the canvas
back through a raw video callback. A "Velto sender" source on channel 0 shows a sender of another
process pixel for pixel, on the GPU and through CPU memory, through a resize; its list follows
senders as they come and go; the "Velto output" filter and the program output are seen exactly by
a VeltoSDK receiver in another process. Every wait is bounded and every process is ended."""
import hashlib
import os
import time

import numpy as np
import pytest

from mode_peer import LineProcess, PeerProcess
import gl_support

CANVAS = (48, 32)


@pytest.fixture
def obs_build(build_dir):
    program = os.path.join(build_dir, "bin", "velto_obs_host")
    plugin = os.path.join(build_dir, "obs", "velto-obs.so")
    if not (os.path.exists(program) and os.path.exists(plugin)):
        pytest.skip("the OBS plugin was not built (no libobs development files: Debian's libobs-dev)")
    if not os.environ.get("VELTO_TEST_XDISPLAY"):
        pytest.skip("libobs's OpenGL renderer needs the private X server (tools/xvfb.sh)")
    return program, plugin


class ObsHost(LineProcess):
    """libobs with the plugin loaded, in a process of its own; its OBS settings stay in tmp_path."""

    def __init__(self, obs_build, tmp_path, canvas=CANVAS):
        program, plugin = obs_build
        data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "obs", "data")
        environment = dict(os.environ, DISPLAY=os.environ["VELTO_TEST_XDISPLAY"], HOME=str(tmp_path),
                           XDG_CONFIG_HOME=str(tmp_path / "config"))
        super().__init__([program, plugin, os.path.abspath(data), str(tmp_path / "obs")], environment)
        self.await_ready(20, "the OBS host")
        started = self.call("start", *canvas, timeout=60)
        if started != "True":
            self.close()
            raise RuntimeError("libobs did not start: %s (%s)" % (started, "".join(self.output)))

    def shows(self, tmp_path, picture, seconds=10):
        """Whether a canvas frame shows picture (rows top first) in its top-left corner."""
        path = tmp_path / ("expected-%d.rgba" % time.monotonic_ns())
        path.write_bytes(np.ascontiguousarray(picture).tobytes())
        height, width = picture.shape[:2]
        return self.call("await", path, width, height, seconds, timeout=seconds + 10)

    def size(self):
        return tuple(int(value) for value in self.call("size").split())


@pytest.fixture
def host(obs_build, tmp_path):
    process = ObsHost(obs_build, tmp_path)
    yield process
    process.close()


@pytest.fixture
def peers(tmp_path):
    """Sender and receiver processes, all ended at the end of the test; the settings they are given
    are the host's too (one settings file)."""
    started = []

    def start(settings=None):
        started.append(PeerProcess(tmp_path / "user.reg", settings))
        return started[-1]
    yield start
    for peer in started:
        peer.close()


def as_obs_shows(width, height, seed):
    """A sender's picture as the source shows it: opaque, and the sender's row 0 is its bottom, OBS's its top."""
    picture = gl_support.pattern(width, height, seed)[::-1].copy()
    picture[..., 3] = 255
    return picture


def opaque_pattern(width, height, seed):
    picture = gl_support.pattern(width, height, seed)
    picture[..., 3] = 255
    return picture


def shown_sender(host, peers, tmp_path, name, width, height, path="gpu", settings=None):
    """A sender of another process with one frame (seed 1) out, shown by a source on channel 0."""
    sender = peers(settings)
    assert sender.call("sender", name, width, height) == "True"
    assert sender.call("send", 1, 0) == "True"
    assert host.call("source", name, path) == "True"
    assert host.shows(tmp_path, as_obs_shows(width, height, 1)) == "True"
    return sender


def received_digest(peer, name, width, height, seconds=10):
    """The digest of the first frame a VeltoSDK receiver gets from name at that size (None: none came)."""
    peer.call("receiver")
    peer.call("create", name, width, height, 0)
    deadline = time.monotonic() + seconds
    digests = []
    while time.monotonic() < deadline:
        result, digest, _ = peer.receive(name, width, height)
        if result:
            digests.append(digest)
            if len(digests) >= 2 and digests[-1] == digests[-2]:
                return digest
    return digests[-1] if digests else None


@pytest.mark.parametrize("path, settings, log_word", [
    ("gpu", {}, "on the GPU: its shared texture is linked into OBS's OpenGL context"),
    ("gpu", {"MemoryShare": 1}, "through CPU memory: the sender shares its frames in memory"),
    ("cpu", {}, "through CPU memory, in a context of the plugin's own"),
], ids=["gpu", "memory-share-sender", "cpu"])
def test_source_shows_a_sender_exactly_through_a_resize(host, peers, tmp_path, path, settings, log_word):
    sender = shown_sender(host, peers, tmp_path, "Camera", 40, 24, path, settings)
    assert host.size() == (40, 24)
    assert log_word in host.call("log", "Camera")
    assert host.call("showing") == "Camera (%s)" % ("CPU" if "CPU" in log_word else "GPU")

    # The sender grows wider and shorter: the source follows, and shows the new frame exactly.
    assert sender.call("send", 5, 0, 46, 12) == "True"
    assert host.shows(tmp_path, as_obs_shows(46, 12, 5)) == "True"
    assert host.size() == (46, 12)
    # A new frame of the same size is shown too.
    assert sender.call("send", 6, 0) == "True"
    assert host.shows(tmp_path, as_obs_shows(46, 12, 6)) == "True"


@pytest.mark.parametrize("path", ["gpu", "cpu"])
def test_source_takes_each_new_frame_once(host, peers, tmp_path, path):
    sender = shown_sender(host, peers, tmp_path, "Counted", 24, 16, path)
    taken = int(host.call("frames"))
    assert taken >= 1
    # OBS draws on at its own rate; a frame already taken is not taken again.
    assert host.call("ticks", 10, 10, timeout=20) == "10"
    assert int(host.call("frames")) == taken
    for seed in (2, 3, 4):
        assert sender.call("send", seed, 0) == "True"
        assert host.shows(tmp_path, as_obs_shows(24, 16, seed)) == "True"
        assert host.call("ticks", 3, 10, timeout=20) == "3"
        taken += 1
        assert int(host.call("frames")) == taken


def test_source_switches_paths_while_it_shows_a_sender(host, peers, tmp_path):
    sender = shown_sender(host, peers, tmp_path, "Switched", 32, 20)
    for seed, path in ((2, "cpu"), (3, "gpu"), (4, "cpu")):
        assert host.call("path", path) == "True"
        assert sender.call("send", seed, 0) == "True"
        assert host.shows(tmp_path, as_obs_shows(32, 20, seed)) == "True"
        assert host.call("showing") == "Switched (%s)" % path.upper()


def test_source_follows_the_active_sender_and_lists_senders_as_they_come_and_go(host, peers, tmp_path):
    first = peers()
    assert first.call("sender", "First", 20, 10) == "True"
    assert first.call("send", 1, 0) == "True"
    assert host.call("source", "-", "gpu") == "True"
    assert host.shows(tmp_path, as_obs_shows(20, 10, 1)) == "True"
    assert host.call("senders", 10, 1) == "First"

    # An open properties window is told to refresh its list when a sender comes and when one goes.
    refreshes = int(host.call("refreshes_above", 0, 0))
    second = peers()
    assert second.call("sender", "Second", 16, 8) == "True"
    assert host.call("senders", 10, 2, timeout=20) == "First,Second"
    came = int(host.call("refreshes_above", refreshes, 10, timeout=20))
    assert came > refreshes
    second.close()
    assert host.call("senders", 10, 1, timeout=20) == "First"
    assert int(host.call("refreshes_above", came, 10, timeout=20)) > came

    # The active sender went away: the source shows nothing until one returns.
    first.call("release_sender")
    deadline = time.monotonic() + 10
    while host.size() != (0, 0) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert host.size() == (0, 0)
    assert host.call("showing") == "no sender"


def picture_file(tmp_path, picture):
    path = tmp_path / "picture.rgba"
    path.write_bytes(np.ascontiguousarray(picture).tobytes())
    return path


def test_filter_publishes_its_source_exactly_under_a_free_name(host, peers, tmp_path):
    picture = gl_support.pattern(40, 24, 7)
    taken = peers()
    assert taken.call("sender", "OBS_Out", 8, 8) == "True"
    assert host.call("picture", picture_file(tmp_path, picture), 40, 24) == "True"
    assert host.call("filter", "OBS_Out", timeout=20) == "OBS_Out_1"

    receiver = peers()
    expected = hashlib.sha256(picture[::-1].tobytes()).hexdigest()
    assert received_digest(receiver, "OBS_Out_1", 40, 24) == expected

    # Switched off, the filter withdraws its sender.
    assert host.call("filter_off") == "True"
    deadline = time.monotonic() + 10
    while receiver.receive("OBS_Out_1", 40, 24)[0] and time.monotonic() < deadline:
        pass
    assert not receiver.receive("OBS_Out_1", 40, 24)[0]


def test_filter_says_once_why_a_name_cannot_be_published(host, tmp_path):
    # The sender list's own block name is refused to senders.
    assert host.call("picture", picture_file(tmp_path, gl_support.pattern(8, 8, 1)), 8, 8) == "True"
    assert host.call("filter", "VeltoSenderNames", 5, timeout=20) == "-"
    said = host.call("log", "cannot publish").split(" | ")
    assert len(said) == 1 and '"VeltoSenderNames"' in said[0]


@pytest.mark.parametrize("command", ["program", "program_settings"], ids=["output", "tools-menu-settings"])
def test_program_output_publishes_the_canvas_exactly(host, peers, tmp_path, command):
    # Opaque: OBS's canvas output divides colours by alpha.
    picture = opaque_pattern(*CANVAS, 9)
    assert host.call("picture", picture_file(tmp_path, picture), *CANVAS) == "True"
    assert host.call(command, "Program", timeout=20) == "Program"
    receiver = peers()
    assert received_digest(receiver, "Program", *CANVAS) == hashlib.sha256(picture[::-1].tobytes()).hexdigest()

"""velto bridge over 127.0.0.1 between two "machines" of one host (each an objects folder and
registry of its own): the sender's frames arrive exactly and in order under the sender's name,
resizes are followed, either side may restart, and the receiving side prints what it measured.
Every process is ended by its test; every wait is bounded."""
import contextlib
import hashlib
import os
import socket
import time

import pytest

from gst_elements import missing_elements, plugin_dir  # noqa: F401 (a fixture)
from mode_peer import PeerProcess, expected_digest
from velto_command import VeltoCommand

W, H = 50, 30


TRANSPORT_ELEMENTS = {"srt": ("srtsink", "srtsrc", "gdppay", "gdpdepay"),
                      "rtp": ("rtpgstpay", "rtpgstdepay", "udpsink", "udpsrc", "rtpjitterbuffer")}


def require(*factories):
    missing = missing_elements(*factories)
    if missing:
        pytest.skip("GStreamer lacks %s" % ", ".join(missing))


@pytest.fixture
def near(isolated_environment, plugin_dir):
    """Starts processes of the sending machine: an objects folder and registry apart from the test's."""
    objects = isolated_environment / "near-objects"
    objects.mkdir(mode=0o700)

    @contextlib.contextmanager
    def machine():
        kept = os.environ["VELTO_OBJECTS_DIR"], os.environ["VELTO_REGISTRY"]
        os.environ["VELTO_OBJECTS_DIR"], os.environ["VELTO_REGISTRY"] = str(objects), str(
            isolated_environment / "near.reg")
        try:
            yield
        finally:
            os.environ["VELTO_OBJECTS_DIR"], os.environ["VELTO_REGISTRY"] = kept
    return machine


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def texture_digest(picture):
    """receive_array's picture as the sender's texture rows (GStreamer carries them in that order)."""
    return hashlib.sha256(picture[::-1].tobytes()).hexdigest()


def sent(sender, *words):
    deadline = time.monotonic() + 10
    while sender.call("send", *words) != "True":
        assert time.monotonic() < deadline, "SendTexture kept refusing"


class FarView:
    """What a receiver on the far machine sees of a sender: digests, one look at a time."""

    def __init__(self, name):
        from velto import Receiver

        self.receiver = Receiver(name)

    def look(self):
        picture = self.receiver.receive_array()
        return None if picture is None else (picture.shape[1], picture.shape[0], texture_digest(picture))

    def wait_for(self, wanted, allowed=(), seconds=20, resend=None):
        """Looks until wanted is seen; every other look must be one of allowed (or nothing yet).
        resend() is called every quarter second: a bridge that connects after a frame was sent, or a
        source that takes each frame once, carries only frames sent from then on."""
        deadline = time.monotonic() + seconds
        resent = 0.0
        while True:
            if resend is not None and time.monotonic() - resent > 0.25:
                resend()
                resent = time.monotonic()
            seen = self.look()
            if seen == wanted:
                return
            assert seen is None or seen in allowed, "an unexpected frame while waiting for %s" % (wanted[:2],)
            assert time.monotonic() < deadline, "%s never arrived" % (wanted[:2],)
            time.sleep(0.01)

    def close(self):
        self.receiver.close()


def frame(width, height, seed):
    return width, height, expected_digest(width, height, seed)


def bridge_receive(port, *extra):
    command = VeltoCommand("bridge", "receive", port, *extra, "--bind", "127.0.0.1")
    command.wait_for("listening on 127.0.0.1 port %d" % port)
    return command


def near_sender(near, stack, name):
    """A sender on the near machine showing frame 1."""
    with near():
        sender = stack.enter_context(PeerProcess(os.environ["VELTO_REGISTRY"]))
    assert sender.call("sender", name, W, H) == "True"
    sent(sender, 1, 0)
    return sender


def bridge_send(near, name, port, *extra):
    with near():
        # Raw frames, which arrive exactly (a later --codec in extra wins).
        return VeltoCommand("bridge", "send", name, "127.0.0.1:%d" % port, "--fps", "100", "--codec", "raw", *extra)


def far_sees(name, wanted, allowed=(), resend=None):
    far = FarView(name)
    try:
        far.wait_for(wanted, allowed, resend=resend)
    finally:
        far.close()


# A name of pipeline text and structure syntax: it must arrive as a name and nothing else.
STUDIO = 'Studio!fakesink,a="b";{c}'


@pytest.mark.parametrize("transport", ["srt", "rtp"])
def test_frames_arrive_exactly_in_order_under_the_senders_name_through_resizes(near, transport):
    require(*TRANSPORT_ELEMENTS[transport])
    port = free_port()
    with contextlib.ExitStack() as stack:
        sender = near_sender(near, stack, STUDIO)
        sending = stack.enter_context(bridge_send(near, STUDIO, port, "--transport", transport))
        receiving = stack.enter_context(bridge_receive(port, "--transport", transport))
        far = FarView(STUDIO)
        stack.callback(far.close)
        far.wait_for(frame(W, H, 1), resend=lambda: sent(sender, 1, 0))
        receiving.wait_for("publishing %r %dx%d" % (STUDIO, W, H))
        for seed in range(2, 12):
            # Each frame is the one just sent or the one before it: none comes back from earlier.
            sent(sender, seed, 0)
            far.wait_for(frame(W, H, seed), allowed=[frame(W, H, seed - 1)], resend=lambda: sent(sender, seed, 0))
        previous = frame(W, H, 11)
        for seed, (width, height) in enumerate([(96, 64), (20, 10)], start=12):
            sent(sender, seed, 0, width, height)
            far.wait_for(frame(width, height, seed), allowed=[previous],
                         resend=lambda: sent(sender, seed, 0, width, height))
            receiving.wait_for("publishing %r %dx%d" % (STUDIO, width, height))
            previous = frame(width, height, seed)
    summary = receiving.lines[-1]
    assert summary.startswith("received ") and "0 out of order" in summary and "latency median" in summary, \
        receiving.lines
    assert sending.lines[-1].startswith("sent ") and "Mbit/s" in sending.lines[-1], sending.lines
    assert receiving.status == 0 and sending.status == 0


def test_h264_follows_resizes(near):
    from velto import Receiver

    require(*TRANSPORT_ELEMENTS["srt"])
    if len(missing_elements("x264enc", "openh264enc")) == 2:
        pytest.skip("no H.264 encoder (openh264enc or x264enc)")
    port = free_port()
    with contextlib.ExitStack() as stack:
        sender = near_sender(near, stack, "Encoded")
        sending = stack.enter_context(bridge_send(near, "Encoded", port, "--codec", "h264"))
        receiving = stack.enter_context(bridge_receive(port))
        with Receiver("Encoded") as receiver:
            for seed, (width, height) in enumerate([(W, H), (96, 64), (32, 16)], start=2):
                # Resent until it arrives: the encoder holds the first frames of a new size.
                deadline = time.monotonic() + 20
                while (receiver.receive_array() is None or (receiver.width, receiver.height) != (width, height)) \
                        and time.monotonic() < deadline:
                    sent(sender, seed, 0, width, height)
                    time.sleep(0.1)
                assert (receiver.width, receiver.height) == (width, height)
                receiving.wait_for("publishing 'Encoded' %dx%d" % (width, height))
    assert "0 out of order" in receiving.lines[-1], receiving.lines
    assert sending.status == 0 and receiving.status == 0


def test_either_side_may_restart(near):
    require(*TRANSPORT_ELEMENTS["srt"])
    port = free_port()
    with contextlib.ExitStack() as stack:
        sender = near_sender(near, stack, "Roaming")
        with bridge_send(near, "Roaming", port) as sending:
            for seed in (2, 3):
                # The receiving side goes away and comes back: the sending side finds it again.
                with bridge_receive(port, "Arrived") as receiving:
                    far_sees("Arrived", frame(W, H, seed), allowed=[frame(W, H, seed - 1)],
                             resend=lambda: sent(sender, seed, 0))
                assert receiving.status == 0
        assert sending.status == 0
        # The sending side goes away and comes back: the receiving side takes the new stream.
        with bridge_receive(port, "Arrived") as receiving:
            for seed in (4, 5):
                with bridge_send(near, "Roaming", port):
                    far_sees("Arrived", frame(W, H, seed), allowed=[frame(W, H, seed - 1)],
                             resend=lambda: sent(sender, seed, 0))
        assert receiving.status == 0


def test_a_passphrase_lets_in_only_who_knows_it(near, monkeypatch):
    require(*TRANSPORT_ELEMENTS["srt"])
    port = free_port()
    with contextlib.ExitStack() as stack:
        sender = near_sender(near, stack, "Secret")
        monkeypatch.setenv("VELTO_BRIDGE_PASSPHRASE", "correct horse battery")
        receiving = stack.enter_context(bridge_receive(port))
        monkeypatch.setenv("VELTO_BRIDGE_PASSPHRASE", "wrong passphrase")
        with bridge_send(near, "Secret", port) as stranger:
            stranger.wait_for("starting again")
        assert not [line for line in receiving.printed() if line.startswith("publishing")]
        monkeypatch.setenv("VELTO_BRIDGE_PASSPHRASE", "correct horse battery")
        stack.enter_context(bridge_send(near, "Secret", port))
        far_sees("Secret", frame(W, H, 2), allowed=[frame(W, H, 1)], resend=lambda: sent(sender, 2, 0))
        receiving.wait_for("publishing 'Secret' %dx%d" % (W, H))


def test_a_passphrase_is_not_sent_in_the_clear(plugin_dir, monkeypatch):
    monkeypatch.setenv("VELTO_BRIDGE_PASSPHRASE", "correct horse battery")
    command = VeltoCommand("bridge", "send", "Studio", "127.0.0.1:5000", "--transport", "rtp")
    output = "\n".join(command.finished())
    assert command.status == 2 and "only SRT encrypts" in output, output


@pytest.mark.parametrize("address", ["127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", ":5000", "::1:5000",
                                     "bad_host:5000", "a/b:5000", "host:50x0", "host-:5000"])
def test_bad_addresses_are_refused(plugin_dir, address):
    command = VeltoCommand("bridge", "send", "Studio", address)
    output = "\n".join(command.finished())
    assert command.status == 2 and "velto bridge:" in output, output


def test_addresses_as_they_go_into_the_uri():
    from velto import _bridge_names

    cases = {"127.0.0.1:5000": ("127.0.0.1", 5000), "[::1]:6000": ("[::1]", 6000),
             "camera-host.local:1": ("camera-host.local", 1), "[0:0::1]:65535": ("[::1]", 65535)}
    assert {text: _bridge_names.host_port(text) for text in cases} == cases

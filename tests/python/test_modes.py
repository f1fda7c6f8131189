"""Every pairing of share modes that can meet, between a sender and a receiver process, pixel for
pixel: upright and flipped on either side, with and without pixel buffers (one call late for each
buffered CPU-copy or memory-share side). Modes are chosen as a user chooses them: settings values,
and $VELTO_GL_HIDE for a driver without the interop extension."""
import os

import pytest

from mode_peer import PeerProcess, expected_digest

# 50 pixels make rows of 200 bytes, which Direct3D pads to 256: the row pitch is exercised.
W, H = 50, 30

# name: (settings, entry points hidden from GL, context kind, side copies through the CPU)
MODES = {
    "interop": ({}, None, "egl", False),
    "cpu": ({"CPU": 1}, None, "egl", True),
    "no-interop": ({}, "wglDXOpenDeviceNV", "egl", True),
    "dx9": ({"DX9": 1}, None, "glx", False),
    "dx9-cpu": ({"DX9": 1, "CPU": 1}, None, "glx", True),
    "memory": ({"MemoryShare": 1}, None, "egl", True),
}

PAIRS = [
    ("interop", "interop"),
    ("interop", "cpu"),
    ("no-interop", "interop"),
    ("cpu", "cpu"),
    ("dx9", "interop"),
    ("interop", "dx9"),
    ("dx9-cpu", "cpu"),
    ("cpu", "dx9-cpu"),
    ("memory", "memory"),
]

# (sender flips, receiver flips)
FLIPS = [(False, False), (True, False), (False, True)]


def start_peer(environment, role, mode, buffering):
    settings, hide, context, _ = MODES[mode]
    settings = dict(settings, Buffering=1) if buffering else settings
    if context == "glx" and not os.environ.get("VELTO_TEST_XDISPLAY"):
        pytest.skip("Direct3D 9Ex needs a window: no $VELTO_TEST_XDISPLAY")
    return PeerProcess(environment / ("%s.reg" % role), settings, context, hide)


@pytest.mark.parametrize("buffering", [False, True], ids=["direct", "buffered"])
@pytest.mark.parametrize("sender_mode,receiver_mode", PAIRS, ids=["%s-to-%s" % pair for pair in PAIRS])
def test_every_pixel_arrives(isolated_environment, sender_mode, receiver_mode, buffering):
    lag = sum(buffering and MODES[mode][3] for mode in (sender_mode, receiver_mode))
    with start_peer(isolated_environment, "sender", sender_mode, buffering) as sender, \
            start_peer(isolated_environment, "receiver", receiver_mode, buffering) as receiver:
        for variant, (sender_flips, receiver_flips) in enumerate(FLIPS):
            name = "Modes%d" % variant
            assert sender.call("sender", name, W, H) == "True"
            receiver.call("receiver")
            for frame in range(1, 4 + lag):
                assert sender.call("send", frame, int(sender_flips)) == "True", (variant, frame)
                if frame == 1:
                    assert receiver.call("create", name, W, H, 0) == "True"
                copied, digest, _ = receiver.receive(name, W, H, receiver_flips)
                assert copied, (variant, frame, receiver.output)
                if frame > lag:
                    expected = expected_digest(W, H, frame - lag, sender_flips != receiver_flips)
                    assert digest == expected, (variant, frame, sender.output, receiver.output)
            sender.call("release_sender")
    for role, mode in (("sender", sender_mode), ("receiver", receiver_mode)):
        if mode == "no-interop":
            # A driver without the interop extension makes the library remember CPU copy mode.
            assert '"CPU"=dword:00000001' in (isolated_environment / ("%s.reg" % role)).read_text()


def test_memory_share_sender_that_grows_is_followed_without_overrun(isolated_environment):
    with start_peer(isolated_environment, "sender", "memory", False) as sender, \
            start_peer(isolated_environment, "receiver", "memory", False) as receiver:
        assert sender.call("sender", "Grows", 40, 20) == "True"
        assert sender.call("send", 1, 0) == "True"
        receiver.call("receiver")
        assert receiver.call("create", "Grows", 40, 20, 0) == "True"
        assert receiver.receive("Grows", 40, 20)[:2] == (True, expected_digest(40, 20, 1))

        assert sender.call("send", 2, 0, 64, 48) == "True"  # the new size: no frame yet
        assert sender.call("send", 2, 0, 64, 48) == "False"  # the receiver still holds the small block
        assert receiver.receive("Grows", 40, 20)[:2] == (True, expected_digest(40, 20, 1))  # reconnects
        assert receiver.call("size", "Grows") == "64 48"
        assert sender.call("send", 3, 0, 64, 48) == "True"
        assert receiver.receive("Grows", 64, 48)[:2] == (True, expected_digest(64, 48, 3))


def test_a_direct3d9_receiver_says_why_it_cannot_open_a_senders_format(isolated_environment, capfd):
    with start_peer(isolated_environment, "sender", "interop", False) as sender, \
            start_peer(isolated_environment, "receiver", "dx9", False) as receiver:
        assert sender.call("sender", "Rgba", W, H, 28) == "True"  # DXGI_FORMAT_R8G8B8A8_UNORM
        receiver.call("receiver")
        assert receiver.call("create", "Rgba", W, H, 0) == "False"
        assert receiver.receive("Rgba", W, H)[0] is False
        printed = "".join(receiver.finish())
    boxes = capfd.readouterr().err.count("VELTO: Incompatible sender texture format.\n")
    assert boxes == 2, "one per attempt"
    assert "CreateInterop error" not in printed

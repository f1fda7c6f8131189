"""State that a GL program leaves set when it calls the library (a pixel buffer bound for pack or
unpack, a 1x1 scissor box, sRGB writes, rasterizer discard, a texture bound, a colour write mask),
between a sender and a receiver process, in every share mode with and without pixel buffers: every
frame arrives pixel for pixel, and each side finds its state as it set it after every call, with no
GL error queued."""
import os

import pytest

from mode_peer import CALLER_STATES, PeerProcess, expected_digest

W, H = 50, 30

# name: (settings, context kind, copies through the CPU: one call late with pixel buffers)
MODES = {
    "interop": ({}, "egl", False),
    "cpu": ({"CPU": 1}, "egl", True),
    "memory": ({"MemoryShare": 1}, "egl", True),
    "dx9": ({"DX9": 1}, "glx", False),
    "dx9-cpu": ({"DX9": 1, "CPU": 1}, "glx", True),
}


@pytest.mark.parametrize("buffering", [False, True], ids=["direct", "buffered"])
@pytest.mark.parametrize("mode", sorted(MODES))
def test_caller_state_neither_changes_a_frame_nor_is_changed_by_one(isolated_environment, mode, buffering):
    settings, context, through_cpu = MODES[mode]
    if context == "glx" and not os.environ.get("VELTO_TEST_XDISPLAY"):
        pytest.skip("Direct3D 9Ex needs a window: no $VELTO_TEST_XDISPLAY")
    settings = dict(settings, Buffering=1) if buffering else settings
    lag = 2 if buffering and through_cpu else 0
    with PeerProcess(isolated_environment / "sender.reg", settings, context) as sender, \
            PeerProcess(isolated_environment / "receiver.reg", settings, context) as receiver:
        for state in sorted(CALLER_STATES):
            name = "State-" + state
            assert sender.call("sender", name, W, H) == "True"
            receiver.call("receiver")
            for frame in range(1, 4 + lag):
                assert sender.call("send_in", state, frame) == "True True", (state, frame, sender.output)
                if frame == 1:
                    assert receiver.call("create", name, W, H, 0) == "True"
                result, kept, digest = receiver.call("receive_in", state, name, W, H).split()
                assert (result, kept) == ("True", "True"), (state, frame, receiver.output)
                if frame > lag:
                    assert digest == expected_digest(W, H, frame - lag), (state, frame, receiver.output)
            sender.call("release_sender")
        assert sender.call("glerror") == "0"
        assert receiver.call("glerror") == "0"

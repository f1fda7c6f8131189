"""Senders and receivers whose GL drivers differ in what they can do with GPU-resident shared
textures: a receiver that cannot import the sender's memory copies it through the CPU, a sender
that cannot import keeps its texture in CPU memory; every pixel arrives either way."""
import pytest

from mode_peer import PeerProcess, expected_digest

W, H = 50, 30
NO_IMPORT = "glImportMemoryFdEXT"

# (entry points hidden from the sender's GL, from the receiver's)
CASES = [(None, NO_IMPORT), (NO_IMPORT, None)]


@pytest.mark.parametrize("sender_hide,receiver_hide", CASES, ids=["receiver-cannot-import", "sender-cannot-import"])
def test_every_pixel_arrives_when_one_side_cannot_import(isolated_environment, sender_hide, receiver_hide):
    with PeerProcess(isolated_environment / "sender.reg", {}, "egl", sender_hide) as sender, \
            PeerProcess(isolated_environment / "receiver.reg", {}, "egl", receiver_hide) as receiver:
        assert sender.call("sender", "Mixed", W, H) == "True"
        receiver.call("receiver")
        for frame in range(1, 4):
            assert sender.call("send", frame, 0) == "True"
            if frame == 1:
                assert receiver.call("create", "Mixed", W, H, 0) == "True"
            copied, digest, _ = receiver.receive("Mixed", W, H)
            assert copied, (frame, receiver.output)
            assert digest == expected_digest(W, H, frame), (frame, sender.output, receiver.output)

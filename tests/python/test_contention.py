"""Processes that meet on the same locks: a sender that sends as fast as it can must leave its
receivers their share of the access mutex (or of the pixel block's mutex), because a released
mutex goes to the process waiting for it."""
import pytest

from mode_peer import PeerProcess

W, H = 640, 360
SECONDS = 1.5
RECEIVERS = 2

MODES = {
    "interop": {},
    "memory": {"MemoryShare": 1},
}


@pytest.mark.parametrize("mode", sorted(MODES))
def test_a_free_running_sender_leaves_each_receiver_its_share(isolated_environment, mode):
    settings = MODES[mode]
    peers = []
    try:
        sender = PeerProcess(isolated_environment / "sender.reg", settings)
        peers.append(sender)
        receivers = [PeerProcess(isolated_environment / ("receiver%d.reg" % index), settings)
                     for index in range(RECEIVERS)]
        peers += receivers
        assert sender.call("sender", "Busy", W, H) == "True"
        assert sender.call("send", 1, 0) == "True"
        for receiver in receivers:
            receiver.call("receiver")
            assert receiver.call("create", "Busy", W, H, 0) == "True"
            assert receiver.receive("Busy", W, H)[0]
        # All of them at once, each for the same time.
        sender.command("send_for", SECONDS)
        for receiver in receivers:
            receiver.command("receive_for", "Busy", W, H, SECONDS)
        sent = [int(word) for word in sender.answer(SECONDS + 20).split()]
        received = [[int(word) for word in receiver.answer(SECONDS + 20).split()] for receiver in receivers]
        assert sent[1] > 0, sender.output
        for (calls, frames), receiver in zip(received, receivers):
            assert frames >= 0.4 * sent[1], (sent, received, receiver.output[-5:])
    finally:
        for peer in peers:
            peer.close()

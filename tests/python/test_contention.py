"""Processes that meet on the same locks: senders that all start at the same moment must all be
published while the list has room, and a sender that sends as fast as it can must leave its
receivers their share of the access mutex (or of the pixel block's mutex), because a released
mutex goes to the process waiting for it."""
from concurrent.futures import ThreadPoolExecutor

import pytest

from mode_peer import PeerProcess

pytestmark = pytest.mark.alone

W, H = 1920, 1080
SECONDS = 1.5
RECEIVERS = 2

SIMULTANEOUS_SENDERS = 40
ROUNDS = 3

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


def test_senders_that_start_at_the_same_moment_are_all_published(isolated_environment):
    settings = {"MaxSenders": 64}
    with ThreadPoolExecutor(8) as pool:
        peers = list(pool.map(lambda index: PeerProcess(isolated_environment / ("peer%d.reg" % index), settings),
                              range(SIMULTANEOUS_SENDERS)))
    try:
        names = ["Start%d" % index for index in range(SIMULTANEOUS_SENDERS)]
        peers[0].call("receiver")
        for round_number in range(ROUNDS):
            # Every peer gets its command before any answer is read, so they all create at once.
            for peer, name in zip(peers, names):
                peer.command("sender", name, 64, 48)
            results = [peer.answer(30) for peer in peers]
            failed = [(name, peer.output[-3:]) for peer, name, result in zip(peers, names, results) if result != "True"]
            assert not failed, (round_number, failed)
            for name in names:
                assert peers[0].call("size", name) == "64 48", (round_number, name)
            for peer in peers:
                peer.call("release_sender")
    finally:
        for peer in peers:
            peer.close()

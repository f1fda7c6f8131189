"""How a receiver finds, follows and loses a sender, between real processes, pixel for pixel: the
meaning of every pyReceiveTexture result, and bad input."""
import pytest
import VeltoSDK

from mode_peer import PeerProcess, blank_digest, expected_digest

W, H = 48, 32
GL_TEXTURE_2D = 0x0DE1


@pytest.fixture
def peers(isolated_environment):
    """Starts peer processes in this test's objects folder, each with its own settings file."""
    started = []

    def start(settings=None):
        peer = PeerProcess(isolated_environment / ("peer%d.reg" % len(started)), settings)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.close()


def publish(peer, name, seed, width=W, height=H):
    assert peer.call("sender", name, width, height) == "True"
    assert peer.call("send", seed, 0) == "True"


def connect(peer, name):
    peer.call("receiver")
    assert peer.call("create", name, W, H, 0) == "True"


def test_first_call_copies_and_two_receivers_get_every_frame(peers):
    sender, first, second = peers(), peers(), peers()
    publish(sender, "Cam", 1)
    connect(first, "Cam")
    assert first.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, 1))
    # Never connected: the call connects and writes nothing; the next one copies.
    second.call("receiver")
    assert second.receive("Cam", W, H)[:2] == (True, blank_digest(W, H))
    for seed in (2, 3):
        assert sender.call("send", seed, 0) == "True"
        for receiver in (first, second):
            assert receiver.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, seed))


def test_receiver_follows_a_sender_that_changes_size(peers):
    sender, receiver = peers(), peers()
    publish(sender, "Cam", 1)
    connect(receiver, "Cam")
    assert receiver.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, 1))
    assert sender.call("send", 2, 0, 64, 40) == "True"  # the new size publishes no frame
    assert receiver.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, 1))  # renewed, not copied
    assert receiver.call("size", "Cam") == "64 40"
    assert sender.call("send", 3, 0, 64, 40) == "True"
    assert receiver.receive("Cam", 64, 40)[:2] == (True, expected_digest(64, 40, 3))


def test_a_vanished_sender_costs_one_pause_and_a_returning_one_is_followed(peers):
    sender, receiver = peers(), peers()
    publish(sender, "Cam", 1)
    connect(receiver, "Cam")
    assert receiver.receive("Cam", W, H)[0]
    sender.call("release_sender")
    copied, _, elapsed = receiver.receive("Cam", W, H)
    assert not copied and 80 <= elapsed < 2000
    copied, _, elapsed = receiver.receive("Cam", W, H)
    assert not copied and elapsed < 80
    publish(sender, "Cam", 2)
    assert receiver.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, 1))  # connects only
    assert receiver.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, 2))


def test_texture_zero_tests_the_connection_and_writes_nothing(peers):
    sender, receiver = peers(), peers()
    publish(sender, "Cam", 1)
    connect(receiver, "Cam")
    assert receiver.receive("Cam", W, H, texture="none")[:2] == (True, blank_digest(W, H))


def test_another_name_or_size_than_the_senders_reconnects_on_every_call(peers):
    sender, receiver = peers(), peers()
    publish(sender, "Cam", 1)
    connect(receiver, "Cam")
    for _ in range(2):
        assert receiver.receive("Cam", W + 1, H)[:2] == (True, blank_digest(W + 1, H))


def test_empty_name_or_use_active_follows_the_active_sender(peers):
    sender, receiver = peers(), peers()
    receiver.call("receiver")
    assert receiver.call("create", "-", W, H, 0) == "False"  # no sender and no panel answer
    publish(sender, "Cam", 5)
    for name, use_active in (("-", 0), ("Other", 1)):
        receiver.call("receiver")
        assert receiver.call("create", name, W, H, use_active) == "True"
        assert receiver.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, 5))


def test_receiver_started_before_its_sender(peers):
    receiver, sender = peers(), peers()
    receiver.call("receiver")
    assert receiver.call("create", "Late", W, H, 0) == "False"
    assert receiver.receive("Late", W, H)[0] is False
    publish(sender, "Late", 6)
    assert receiver.receive("Late", W, H)[:2] == (True, blank_digest(W, H))
    assert receiver.receive("Late", W, H)[:2] == (True, expected_digest(W, H, 6))


def test_release_receiver_pauses_and_leaves_the_sender_listed(peers):
    sender, receiver = peers(), peers()
    publish(sender, "Cam", 1)
    connect(receiver, "Cam")
    assert 80 <= float(receiver.call("release_receiver")) < 2000
    assert receiver.call("size", "Cam") == "%d %d" % (W, H)
    assert receiver.receive("Cam", W, H)[:2] == (True, blank_digest(W, H))  # connects again
    assert receiver.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, 1))


@pytest.mark.parametrize("name", ["x" * 256, "\u00e9" * 128, None], ids=["256-bytes", "256-utf8-bytes", "None"])
def test_names_that_cannot_be_held_are_refused(name):
    receiver = VeltoSDK.VeltoReceiver()
    assert receiver.pyCreateReceiver(name, 4, 4, False) is False
    assert receiver.pyReceiveTexture(name, 4, 4, 1, GL_TEXTURE_2D, False, 0) is False
    assert receiver.GetWidth(name) == 0 and receiver.GetHeight(name) == 0

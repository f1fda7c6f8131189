"""How a receiver finds, follows and loses a sender, between real processes, pixel for pixel: the
meaning of every pyReceiveTexture result, and bad input."""
import os
import struct
import time

import pytest
import VeltoSDK

from mode_peer import PeerProcess, blank_digest, expected_digest
from programs.helper_process import HelperProcess

W, H = 48, 32
GL_TEXTURE_2D = 0x0DE1


@pytest.fixture
def peers(isolated_environment):
    """Starts peer processes in this test's objects folder, each with its own settings file."""
    started = []

    def start(settings=None, panel=None):
        peer = PeerProcess(isolated_environment / ("peer%d.reg" % len(started)), settings, panel=panel)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.close()


@pytest.fixture
def helper(build_dir):
    """The C++ test helper: another process that holds blocks and mutexes of the library."""
    with HelperProcess(build_dir) as process:
        yield process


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


def listed(helper, name):
    """Whether the name is in the list; the helper holds the list open, so it outlives its senders."""
    slots = bytes.fromhex(helper.call("read", "VeltoSenderNames", 0, 256 * 10))
    return any(slots[i:i + 256].split(b"\0")[0] == name.encode() for i in range(0, len(slots), 256))


def test_a_record_of_zero_width_refuses_frames_while_the_connection_stays(peers, helper):
    sender, receiver = peers(), peers()
    publish(sender, "Cam", 1)
    connect(receiver, "Cam")
    helper.call("open_mapping", "Cam")
    helper.call("write", "Cam", 4, struct.pack("<I", 0).hex())
    for _ in range(2):
        assert receiver.receive("Cam", W, H)[0] is False
    assert sender.call("send", 2, 0) == "True"
    helper.call("write", "Cam", 4, struct.pack("<I", W).hex())
    assert receiver.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, 2))  # still connected: copies


def test_a_listed_name_whose_sender_was_killed_leaves_the_list_after_one_look(peers, helper):
    sender, receiver = peers(), peers()
    publish(sender, "Gone", 1)
    helper.call("open_mapping", "VeltoSenderNames")
    sender.kill()
    assert listed(helper, "Gone")
    receiver.call("receiver")
    assert receiver.call("create", "Gone", W, H, 0) == "False"
    assert not listed(helper, "Gone")


@pytest.mark.parametrize("held", ["Cam_mutex", "VeltoSenderNames_mutex"])  # its record, or the list itself
def test_a_live_sender_locked_elsewhere_stays_listed_and_connected(peers, helper, held):
    sender, receiver, newcomer = peers(), peers(), peers()
    publish(sender, "Cam", 1)
    connect(receiver, "Cam")
    assert receiver.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, 1))
    helper.call("open_mapping", "VeltoSenderNames")
    helper.call("open_mutex", held)
    assert helper.call("lock", held, 1000) == "WAIT_OBJECT_0"
    newcomer.call("receiver")
    assert newcomer.call("create", "Cam", W, H, 0) == "False"
    assert receiver.receive("Cam", W, H)[0] is False
    assert listed(helper, "Cam")
    helper.call("unlock", held)
    assert sender.call("send", 2, 0) == "True"
    # Still connected: the next call copies instead of connecting again.
    assert receiver.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, 2))
    assert newcomer.call("create", "Cam", W, H, 0) == "True"


def test_a_process_that_dies_holding_the_access_mutex_costs_no_whole_frame(peers, helper):
    sender, receiver = peers(), peers()
    publish(sender, "Cam", 1)
    connect(receiver, "Cam")
    assert receiver.receive("Cam", W, H)[0]
    helper.call("open_mutex", "Cam_VeltoAccessMutex")
    assert helper.call("lock", "Cam_VeltoAccessMutex", 1000) == "WAIT_OBJECT_0"
    helper.process.kill()  # in the middle of a frame, as far as the mutex can tell
    helper.process.wait(10)
    # The sender's frame block says the frame is whole: it is read beside the mutex, abandoned or not.
    copied, digest, elapsed = receiver.receive("Cam", W, H)
    assert copied and digest == expected_digest(W, H, 1) and elapsed < 1000
    assert receiver.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, 1))

    sender.kill()  # now the sender itself dies; a new one of that name is followed
    assert receiver.receive("Cam", W, H)[0] is False
    assert receiver.receive("Cam", W, H)[0] is False
    publish(peers(), "Cam", 3)
    assert receiver.receive("Cam", W, H)[0] is True
    assert receiver.receive("Cam", W, H)[:2] == (True, expected_digest(W, H, 3))
    assert receiver.finish().count("CheckAccess : WAIT_ABANDONED\n") == 0


def test_a_choice_in_the_panel_moves_a_connected_receiver(peers, build_dir, isolated_environment):
    panel = os.path.join(build_dir, "bin", "VeltoPanel")
    if not os.path.exists(panel):
        pytest.skip("VeltoPanel is not built")
    one, two, receiver = peers(), peers(), peers(panel=panel)
    publish(one, "One", 1)
    publish(two, "Two", 7)
    connect(receiver, "One")
    go = isolated_environment / "go"
    os.mkfifo(go)
    assert receiver.call("panel", "--wait-for-line", go, "--select", "Two") == "True"
    assert receiver.receive("One", W, H)[:2] == (True, expected_digest(W, H, 1))  # the panel still runs
    line = os.open(go, os.O_RDWR | os.O_NONBLOCK)
    try:
        os.write(line, b"go\n")
        deadline = time.monotonic() + 10
        while receiver.receive("Two", W, H)[1] != expected_digest(W, H, 7):
            assert time.monotonic() < deadline, receiver.output
    finally:
        os.close(line)

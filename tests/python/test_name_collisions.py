"""A sender's name can never reach another sender's objects: a name whose derived objects ("_map",
"_mutex", the access mutex) are a live sender's is refused with one line, and a name spelled like
a shared texture's object reaches no texture. The first sender's receiver sees only its frames."""
import pytest

from mode_peer import PeerProcess, expected_digest
from programs.helper_process import HelperProcess

W, H = 32, 16
MEMORY = {"MemoryShare": 1}


@pytest.fixture
def peers(isolated_environment):
    started = []

    def start(settings=None):
        peer = PeerProcess(isolated_environment / ("peer%d.reg" % len(started)), settings)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.close()


def receives_exactly(receiver, sender, name, seeds):
    """The receiver gets each frame the sender sends, pixel for pixel."""
    for seed in seeds:
        assert sender.call("send", seed, 0) == "True"
        copied, digest, _ = receiver.receive(name, W, H)
        assert copied, receiver.output[-5:]
        assert digest == expected_digest(W, H, seed), (name, seed)


def connected_receiver(start, settings, name):
    receiver = start(settings)
    receiver.call("receiver")
    assert receiver.call("create", name, W, H, 0) == "True"
    return receiver


@pytest.mark.parametrize("intruder_settings", [MEMORY, {}], ids=["memory", "interop"])
@pytest.mark.parametrize("intruder_name", ["Cam_map", "Cam_mutex", "Cam_VeltoAccessMutex", "Ca"],
                         ids=["pixel-block", "record-mutex", "access-mutex", "prefix"])
def test_a_name_that_reaches_a_live_senders_objects_is_refused(peers, intruder_settings, intruder_name):
    sender = peers(MEMORY)
    assert sender.call("sender", "Cam", W, H) == "True"
    assert sender.call("send", 1, 0) == "True"
    receiver = connected_receiver(peers, MEMORY, "Cam")
    receives_exactly(receiver, sender, "Cam", [2])

    intruder = peers(intruder_settings)
    reaches = intruder_name != "Ca"  # "Ca_map" and the rest are nobody's
    assert intruder.call("sender", intruder_name, W, H) == str(not reaches)
    refusals = [line for line in intruder.output if "would reach the objects of sender" in line]
    if reaches:
        assert refusals == ["Velto::CreateSender - the name [%s] would reach the objects of sender [Cam]\n"
                            % intruder_name]
    else:
        assert refusals == []
        assert intruder.call("send", 7, 0) == "True"
    receives_exactly(receiver, sender, "Cam", [3, 4])


def test_the_first_of_two_senders_whose_names_reach_each_other_keeps_its_name(peers):
    # "Cam_map" first: a memory-share "Cam" would take its record for a pixel block.
    first = peers()
    assert first.call("sender", "Cam_map", W, H) == "True"
    second = peers(MEMORY)
    assert second.call("sender", "Cam", W, H) == "False"
    assert any("[Cam] would reach the objects of sender [Cam_map]" in line for line in second.output)
    receiver = connected_receiver(peers, {}, "Cam_map")
    receives_exactly(receiver, first, "Cam_map", [5])


def test_a_sender_named_like_a_shared_texture_reaches_no_texture(peers, build_dir, isolated_environment):
    sender = peers()
    assert sender.call("sender", "Cam", W, H) == "True"
    assert sender.call("send", 1, 0) == "True"
    receiver = connected_receiver(peers, {}, "Cam")
    receives_exactly(receiver, sender, "Cam", [2])
    with HelperProcess(build_dir, registry=isolated_environment / "helper.reg") as helper:
        handle = int(helper.call("registry_query", "Cam").split()[2], 16) & 0xFFFFFFFF
    texture_name = "VeltoD3DSharedTexture_%08X" % handle

    # A name of its own: published, and its frames go to its own texture.
    for settings in ({}, MEMORY):
        intruder = peers(settings)
        assert intruder.call("sender", texture_name, W, H) == "True"
        assert intruder.call("send", 9, 0) == "True"
        receives_exactly(receiver, sender, "Cam", [3, 4])
        intruder.call("release_sender")
    latecomer = connected_receiver(peers, {}, "Cam")
    receives_exactly(latecomer, sender, "Cam", [5])
    receives_exactly(receiver, sender, "Cam", [6])

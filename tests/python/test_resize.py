"""A sender that keeps changing its size, followed by a receiver process the way the README shows:
on True compare GetWidth/GetHeight with the texture's size and make a new texture when they
differ. No call may leave the texture holding anything but what it held before or a frame the
sender sent at that size, and the receiver must copy a frame of the new size within two calls of
each resize, in every share mode, with and without pixel buffers."""
import pytest

from mode_peer import PeerProcess, blank_digest, expected_digest

SIZES = [(128, 96), (72, 52), (160, 112)]
FRAMES_PER_SIZE = 4
CYCLES = 2

MODES = {"interop": {}, "cpu": {"CPU": 1}, "memory": {"MemoryShare": 1}}


def follow(sender, receiver, name):
    """Runs the resize loop; returns the wrong frames and the calls each resize took to follow."""
    sent = {}  # size -> digests of every frame sent at that size
    size = SIZES[0]
    held = blank_digest(*size)
    wrong, follow_calls = [], []
    seed = 0
    for cycle in range(CYCLES):
        for index, sender_size in enumerate(SIZES):
            if cycle == 0 and index == 0:
                continue  # the sender was made at this size
            calls_since_resize = 0
            followed = False
            for frame in range(FRAMES_PER_SIZE):
                seed += 1
                assert sender.call("send", seed, 0, *sender_size) == "True", (seed, sender.output)
                sent.setdefault(sender_size, set()).add(expected_digest(sender_size[0], sender_size[1], seed))
                copied, digest, _ = receiver.receive(name, *size)
                calls_since_resize += 1
                if copied and digest != held and digest not in sent.get(size, ()):
                    wrong.append((seed, size, sender_size))
                held = digest
                if copied and size == sender_size and digest in sent[size] and not followed:
                    followed = True
                    follow_calls.append(calls_since_resize)
                if copied:
                    now = tuple(int(word) for word in receiver.call("size", name).split())
                    if now != size:
                        size = now
                        held = blank_digest(*size)  # the peer makes a new texture of zeros
            if not followed:
                follow_calls.append(None)
    return wrong, follow_calls


@pytest.mark.parametrize("buffering", [False, True], ids=["direct", "buffered"])
@pytest.mark.parametrize("mode", sorted(MODES))
def test_a_receiver_follows_every_resize_and_never_takes_an_old_frame(isolated_environment, mode, buffering):
    settings = dict(MODES[mode], Buffering=1) if buffering else MODES[mode]
    with PeerProcess(isolated_environment / "sender.reg", settings) as sender, \
            PeerProcess(isolated_environment / "receiver.reg", settings) as receiver:
        assert sender.call("sender", "Resizing", *SIZES[0]) == "True"
        assert sender.call("send", 1000, 0) == "True"
        receiver.call("receiver")
        assert receiver.call("create", "Resizing", *SIZES[0], 0) == "True"
        wrong, follow_calls = follow(sender, receiver, "Resizing")
        assert wrong == [], (wrong, receiver.output)
        assert all(calls is not None and calls <= 2 for calls in follow_calls), (follow_calls, receiver.output)
        assert receiver.call("glerror") == "0"

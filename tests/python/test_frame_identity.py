"""Frames with an identity in the velto package: a receiver that takes each frame once, knows its
number and time and how many it missed, waits for the next one (woken by a publish, a resize or the
sender's end), iterates frames plainly or with asyncio; senders that tell their count, rate and
receivers; and a sender without frame numbers, received as before."""
import asyncio
import json
import os
import threading

import numpy as np
import pytest

import gl_support
import velto
from mode_peer import PeerProcess
from programs.helper_process import HelperProcess
from programs.running_program import PYTHON, RunningProgram, python_environment

W, H = 32, 16
MODES = {"interop": {}, "cpu": {"CPU": 1}, "memory": {"MemoryShare": 1}}


def published(seed, width=W, height=H):
    """The picture of a peer's `send seed 0`, as receive_array gives it (the top row first)."""
    return gl_support.pattern(width, height, seed)[::-1]


@pytest.fixture(params=list(MODES))
def peer_sender(request, isolated_environment):
    """A sender process in each share mode, sharing this test's settings file with the receivers here."""
    peer = PeerProcess(isolated_environment / "user.reg", MODES[request.param])
    try:
        assert peer.call("sender", "Cam", W, H) == "True"
        yield peer
    finally:
        peer.close()


def send(peer, seed, width=W, height=H):
    assert peer.call("send", seed, 0, width, height) == "True"


def test_a_waiting_receiver_takes_each_frame_once_knows_what_it_missed_and_wakes_on_each_change(peer_sender):
    send(peer_sender, 1)
    with velto.Receiver("Cam") as receiver:
        picture = receiver.receive_array(wait=10)
        assert np.array_equal(picture, published(1))
        assert (receiver.frame, receiver.dropped) == (1, 0)
        assert receiver.frame_time <= velto.frame_clock()
        first_time = receiver.frame_time

        # The frame already taken is not copied again, however it is asked for.
        assert receiver.receive_array(out=picture, wait=0) is None
        assert receiver.receive_array(out=picture, wait=0.02) is None
        assert receiver.wait_frame(timeout=0.02) is velto.WaitResult.TIMEOUT
        assert receiver.frame == 1

        # Three frames while the receiver looks away: it takes the newest and counts two it missed.
        for seed in (2, 3, 4):
            send(peer_sender, seed)
        assert receiver.receive_array(out=picture, wait=0) is picture
        assert np.array_equal(picture, published(4))
        assert (receiver.frame, receiver.dropped) == (4, 2) and receiver.frame_time > first_time

        # A wait in another thread wakes on the publish; the GIL is free meanwhile, or this thread could
        # not tell the peer to send.
        woke = []
        waiter = threading.Thread(target=lambda: woke.append(receiver.wait_frame(timeout=20)))
        waiter.start()
        send(peer_sender, 5)
        waiter.join(30)
        assert woke == [velto.WaitResult.FRAME]
        assert receiver.receive_array(out=picture, wait=0) is picture and receiver.frame == 5

        # A new size ends a wait; the numbers go on across it.
        send(peer_sender, 6, W * 2, H)
        assert receiver.wait_frame(timeout=20) is velto.WaitResult.CHANGED
        wider = receiver.receive_array(out=picture, wait=5)
        assert wider.shape == (H, W * 2, 4) and np.array_equal(wider, published(6, W * 2, H))
        assert (receiver.frame, receiver.dropped) == (6, 2)

        # The sender's end, by SIGKILL, ends a wait at once.
        peer_sender.kill()
        assert receiver.wait_frame(timeout=20) is velto.WaitResult.GONE
        assert receiver.receive_array(wait=0) is None


def test_frames_and_async_for_yield_each_published_frame_once(isolated_environment):
    peer = PeerProcess(isolated_environment / "user.reg", {})
    try:
        assert peer.call("sender", "Cam", W, H) == "True"
        with velto.Receiver("Cam") as receiver:
            frames = receiver.frames(timeout=20)
            for seed in (1, 2, 3):
                send(peer, seed)
                picture = next(frames)
                assert np.array_equal(picture, published(seed)) and receiver.frame == seed
            assert list(receiver.frames(timeout=0.05)) == [], "no frame is given twice"

            async def take(count):
                taken = []
                async for picture in receiver.frames(timeout=20, reuse=False):
                    taken.append((receiver.frame, picture))
                    if len(taken) == count:
                        return taken
                    send(peer, 3 + len(taken) + 1)

            send(peer, 4)
            taken = asyncio.run(take(3))
            assert [number for number, _ in taken] == [4, 5, 6] and receiver.dropped == 0
            assert all(np.array_equal(picture, published(number)) for number, picture in taken)
            assert len({id(picture) for _, picture in taken}) == 3
        assert list(receiver.frames()) == [], "a closed receiver's frames end"
    finally:
        peer.close()


def test_a_sender_without_frame_numbers_is_received_as_before(build_dir):
    """A sender made only of the shared texture and its record, as a program written without frame
    numbers makes it: each look is a possibly new frame."""
    pixels = np.zeros((H, W, 4), dtype=np.uint8)
    pixels[..., 0], pixels[..., 1], pixels[..., 2], pixels[..., 3] = 10, 20, 30, 255  # BGRA
    with HelperProcess(build_dir) as helper:
        handle = helper.call("d3d11_create_shared", W, H, 87, pixels.tobytes().hex())
        assert helper.call("registry_publish", "Plain", W, H, handle, 87) == ""
        with velto.Receiver("Plain") as receiver:
            picture = receiver.receive_array()
            assert picture is not None and (picture[0, 0] == [30, 20, 10, 255]).all()
            assert (receiver.frame, receiver.frame_time, receiver.dropped) == (None, None, 0)
            assert receiver.wait_frame(timeout=5) is velto.WaitResult.FRAME
            assert receiver.receive_array(out=picture, wait=0) is picture
            frames = receiver.frames(timeout=5)
            assert all(next(frames).shape == (H, W, 4) for _ in range(3)) and receiver.frame is None
        [listed] = velto.senders()
        assert (listed.name, listed.frame, listed.frame_rate, listed.receivers, listed.pid) == \
            ("Plain", None, None, None, None)


def test_a_sender_tells_its_frames_rate_and_receivers(build_dir):
    with velto.Sender("Cam", W, H) as sender:
        assert (sender.frame, sender.frame_rate, sender.receivers) == (0, 0.0, 0)
        for seed in range(5):
            assert sender.send_array(published(seed))
        assert sender.frame == 5 and sender.frame_rate > 0
        with velto.Receiver("Cam") as receiver:
            assert receiver.receive_array() is not None
            assert sender.receivers == 1
            with RunningProgram([PYTHON, "-c", RECEIVE_AND_WAIT], env=python_environment(build_dir)) as other:
                other.wait_for("received")
                assert sender.receivers == 2
                [listed] = velto.senders()
                assert (listed.frame, listed.receivers, listed.pid, listed.program) == \
                    (5, 2, os.getpid(), os.path.basename(listed.host_path))
                other.process.kill()
                other.process.wait(10)
            assert sender.receivers == 1, "a receiver that was killed no longer counts"
        assert sender.receivers == 0


# Stays a receiver until it is killed (its standard input is /dev/null: it cannot wait on that).
RECEIVE_AND_WAIT = """
import signal, velto
receiver = velto.Receiver("Cam")
assert receiver.receive_array() is not None
print("received", flush=True)
signal.pause()
"""


def test_velto_list_shows_frame_rate_receivers_and_the_sending_program(build_dir):
    environment = python_environment(build_dir)
    with RunningProgram([PYTHON, "-m", "velto", "send-pattern", "Cam", "--size", "16x8", "--fps", "100"],
                        env=environment) as sender:
        sender.wait_for("ready")
        with RunningProgram([PYTHON, "-m", "velto", "list", "--json"], env=environment) as listing:
            code, lines = listing.finish()
        [entry] = json.loads("\n".join(lines))
        assert code == 0 and entry["frame"] >= 1 and entry["frame_rate"] > 0 and entry["receivers"] == 0
        assert (entry["pid"], entry["program"]) == (sender.process.pid, os.path.basename(entry["host_path"]))
        assert 0 <= entry["share_handle"] <= 0xFFFFFFFF
        with RunningProgram([PYTHON, "-m", "velto", "list"], env=environment) as listing:
            code, lines = listing.finish()
        header, row = lines[0].split(), lines[1].split()
        assert code == 0 and header[:6] == ["NAME", "SIZE", "FORMAT", "FRAME", "FPS", "RECEIVERS"]
        assert row[0] == "*" and row[1] == "Cam" and int(row[5]) >= 1 and row[-2] == str(sender.process.pid)

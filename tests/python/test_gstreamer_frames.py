"""veltosrc pushes each of its sender's frames once, numbered (the buffer's offset) and stamped with
the frame's publish time; a framerate caps it; a pipeline veltosink -> veltosrc carries the frames
in order, none repeated and none lost; and as a live source it needs no sender to start. veltosink
stamps its frames with the buffers' times and tells its frame number and receivers."""
import hashlib

import numpy as np

import velto
from mode_peer import PeerProcess, expected_digest
from programs.helper_process import HelperProcess
from programs.running_program import PYTHON, RunningProgram, python_environment
from test_gstreamer import PipelineProcess, eventually, plugin_dir  # noqa: F401  (plugin_dir is a fixture)

W, H = 32, 16


def frames(pipeline, count, seconds=30):
    """(offset, pts, discont, digest) of count pulled samples, and the caps' framerate."""
    answer, rate = pipeline.call("frames", count, seconds, timeout=seconds + 10).split()
    taken = [] if answer == "-" else [field.split(":") for field in answer.split(",")]
    return [(int(offset), int(pts), discont == "1", digest) for offset, pts, discont, digest in taken], rate


def assert_each_frame_once(taken):
    numbers = [number for number, _, _, _ in taken]
    assert numbers == list(range(numbers[0], numbers[0] + len(numbers))), "a frame repeated or lost"
    stamps = [pts for _, pts, _, _ in taken]
    assert all(later > earlier for earlier, later in zip(stamps, stamps[1:])), "timestamps must increase"
    assert not any(discont for _, _, discont, _ in taken[1:])


def test_each_frame_of_a_sender_at_its_own_rate_is_pushed_once(build_dir, plugin_dir):  # noqa: F811
    with RunningProgram([PYTHON, "-m", "velto", "send-pattern", "Paced", "--size", "%dx%d" % (W, H), "--fps", "30"],
                        env=python_environment(build_dir)) as sender, \
            PipelineProcess(plugin_dir, "veltosrc name=src sender=Paced ! appsink name=out sync=false") as source:
        sender.wait_for("ready")
        # The first frames meet the caps being negotiated, which a loaded machine may stretch past a
        # frame time: after them, each frame exactly once.
        taken, rate = frames(source, 50)
        assert len(taken) == 50 and rate == "0/1"
        assert_each_frame_once(taken[5:])
        assert int(source.call("get", "src", "frame")) >= taken[-1][0]


def test_a_framerate_fixed_downstream_caps_the_source(build_dir, plugin_dir):  # noqa: F811
    with RunningProgram([PYTHON, "-m", "velto", "send-pattern", "Fast", "--size", "%dx%d" % (W, H), "--fps", "100"],
                        env=python_environment(build_dir)) as sender, \
            PipelineProcess(plugin_dir, "veltosrc name=src sender=Fast ! video/x-raw,framerate=10/1 ! "
                                        "appsink name=out sync=false") as source:
        sender.wait_for("ready")
        taken, rate = frames(source, 6)
        assert len(taken) == 6 and rate == "10/1"
        numbers = [number for number, _, _, _ in taken]
        # Frames in between are skipped on purpose: no DISCONT, no count of drops.
        assert numbers[-1] - numbers[0] > 5 * 2 and not any(discont for _, _, discont, _ in taken[1:])
        assert source.call("get", "src", "dropped") == "0"


def test_veltosink_to_veltosrc_carries_numbered_frames_in_order(plugin_dir):  # noqa: F811
    with PipelineProcess(plugin_dir, "appsrc name=in format=time ! veltosink sender=Chain") as sink:
        assert sink.call("push", W, H, 1, "RGBA") == "True"
        with PipelineProcess(plugin_dir, "veltosrc name=src sender=Chain ! appsink name=out sync=false") as source:
            assert source.message("connected") == "Chain %d %d" % (W, H)  # it took the frame sent before it began
            taken, _ = frames(source, 1)
            assert taken[0][3] == expected_digest(W, H, 1)
            for seed in range(2, 32):
                assert sink.call("push", W, H, seed, "RGBA") == "True"
                [frame], _ = frames(source, 1)
                taken.append(frame)
                assert frame[3] == expected_digest(W, H, seed), seed
            assert_each_frame_once(taken)
            assert source.call("get", "src", "dropped") == "0"


def test_without_a_sender_the_live_source_goes_to_playing_without_preroll(plugin_dir):  # noqa: F811
    with PipelineProcess(plugin_dir, "veltosrc name=src sender=Nobody ! fakesink async=false") as source:
        # The pipeline went to PLAYING when it started; down and up again, each step answers at once.
        assert source.call("state", "ready") == "success"
        assert source.call("state", "paused") == "no-preroll"
        assert source.call("state", "playing") == "success"
        assert source.message("waiting") is not None


def test_a_sender_without_frame_numbers_is_pushed_without_them(build_dir, plugin_dir):  # noqa: F811
    pixels = np.zeros((H, W, 4), dtype=np.uint8)
    pixels[...] = (10, 20, 30, 255)  # BGRA
    rgba = hashlib.sha256(pixels[..., [2, 1, 0, 3]].tobytes()).hexdigest()
    with HelperProcess(build_dir) as helper:
        handle = helper.call("d3d11_create_shared", W, H, 87, pixels.tobytes().hex())
        assert helper.call("registry_publish", "Plain", W, H, handle, 87) == ""
        with PipelineProcess(plugin_dir, "veltosrc name=src sender=Plain ! appsink name=out sync=false") as source:
            taken, _ = frames(source, 3)
            assert [(offset, digest) for offset, _, _, digest in taken] == [(2 ** 64 - 1, rgba)] * 3
            assert (source.call("get", "src", "frame"), source.call("get", "src", "dropped")) == ("0", "0")


def test_frames_missed_while_downstream_blocks_are_counted_and_marked_discont(isolated_environment,
                                                                            plugin_dir):  # noqa: F811
    # appsink holds one buffer and blocks the source on the next: of five frames sent without a pull,
    # at most three can be pushed (one held, one blocked, then the newest).
    with PeerProcess(isolated_environment / "sender.reg") as sender, PipelineProcess(
            plugin_dir, "veltosrc name=src sender=Gapped ! appsink name=out sync=false max-buffers=1 drop=false") \
            as source:
        assert sender.call("sender", "Gapped", W, H) == "True"
        assert sender.call("send", 1, 0) == "True"
        assert source.message("connected") == "Gapped %d %d" % (W, H)  # frame 1 taken: appsink holds it
        for seed in range(2, 6):
            assert sender.call("send", seed, 0) == "True"
        taken = []
        while not taken or taken[-1][0] < 5:
            [frame], _ = frames(source, 1, seconds=20)
            taken.append(frame)
        numbers = [number for number, _, _, _ in taken]
        gaps = [later - earlier - 1 for earlier, later in zip(numbers, numbers[1:])]
        assert len(taken) <= 3 and all(gap >= 0 for gap in gaps) and sum(gaps) >= 2, numbers
        assert [discont for _, _, discont, _ in taken[1:]] == [gap > 0 for gap in gaps]
        assert source.call("get", "src", "dropped") == str(sum(gaps))
        assert all(digest == expected_digest(W, H, number, flipped=True) for number, _, _, digest in taken)


def test_veltosink_stamps_each_frame_with_its_buffer_time(plugin_dir):  # noqa: F811
    # Without sync the sink publishes as soon as it can: only the buffers' times can space the stamps.
    times = [0, 40_000_000, 80_000_000, 200_000_000, 1_000_000_000, 1_033_333_333]
    with PipelineProcess(plugin_dir, "appsrc name=in format=time ! veltosink name=sink sender=Stamped sync=false") as sink:
        assert sink.call("push", W, H, 0, "RGBA", times[0]) == "True"
        # The receiver meets a sender that has published: what is tested here is the stamps.
        assert eventually(lambda: sink.call("get", "sink", "frame"), "1") == "1"
        with velto.Receiver("Stamped") as receiver:
            picture = receiver.receive_array(wait=10)
            stamps = [(receiver.frame, receiver._native.frame_ticks)]
            for seed, pts in enumerate(times[1:], 1):
                assert sink.call("push", W, H, seed, "RGBA", pts) == "True"
                assert receiver.receive_array(out=picture, wait=10) is picture
                stamps.append((receiver.frame, receiver._native.frame_ticks))
            per_second = receiver._native.ticks_per_second
            # The stamps are on the clock every process reads (buffer time 0 is when the pipeline started).
            assert abs(velto.frame_clock() - receiver.frame_time) < 10
    assert [frame for frame, _ in stamps] == list(range(1, len(times) + 1)), "the preroll frame is published once"
    # The first buffer is shown in preroll, before a base time says when the pipeline shows it: it is
    # stamped when published. From the first played frame on, the buffers' spacing is kept exactly.
    spacing = [later - stamps[1][1] for _, later in stamps[1:]]
    assert spacing == [(pts - times[1]) * per_second // 1_000_000_000 for pts in times[1:]]
    assert stamps[0][1] <= stamps[1][1]


def test_veltosink_tells_its_frame_and_the_receivers_watching(build_dir, plugin_dir):  # noqa: F811
    with PipelineProcess(plugin_dir, "appsrc name=in format=time ! veltosink name=sink sender=Watched") as sink:
        assert (sink.call("get", "sink", "receivers"), sink.call("get", "sink", "frame")) == ("0", "0")
        for seed in range(3):
            assert sink.call("push", W, H, seed, "RGBA") == "True"
        with RunningProgram([PYTHON, "-c", RECEIVE_AND_WAIT % "Watched"], env=python_environment(build_dir)) as other:
            other.wait_for("received")
            assert sink.call("get", "sink", "frame") == "3"
            assert sink.call("get", "sink", "receivers") == "1"
            other.process.kill()
            other.process.wait(10)
        assert sink.call("get", "sink", "receivers") == "0", "a receiver that was killed no longer counts"
        assert sink.call("eos") == "True"
        assert sink.bus("eos") is not None
        assert (sink.call("get", "sink", "receivers"), sink.call("get", "sink", "frame")) == ("0", "0")


# Its standard input is /dev/null: it stays until the test kills it (at most a minute).
RECEIVE_AND_WAIT = """
import time, velto
receiver = velto.Receiver(%r)
assert receiver.receive_array(wait=10) is not None and receiver.frame == 3
print("received", flush=True)
time.sleep(60)
"""

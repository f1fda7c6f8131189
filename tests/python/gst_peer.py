"""A GStreamer pipeline process for the plugin tests, driven line by line.

    /usr/bin/python3 gst_peer.py 'PIPELINE DESCRIPTION'

The pipeline is built from the description (an appsrc named "in" and an appsink named "out" are
what the commands below feed and drain) and set to PLAYING. Each command gets exactly one answer
line that starts with "= ".

    push W H SEED FORMAT [PTS]  a frame of gl_support.pattern(W, H, SEED) in FORMAT (RGBA, BGRA, RGBx, BGRx;
                           the x byte is 0) into "in", stamped PTS nanoseconds when given; "= True"
    pull SECONDS           the next sample of "out": "= W H <sha256 of the RGBA rows>", or "= none"
    frames COUNT SECONDS   pulls COUNT samples of "out": "= <offset>:<pts ns>:<1 when DISCONT>:<sha256>,... <framerate>"
                           (fewer samples when SECONDS ran out; "= -" for none)
    pools COUNT SECONDS    pulls COUNT samples of "out": "= <samples whose buffer a pool lent> <names of
                           the pools, comma-separated>" (fewer samples when SECONDS ran out)
    get ELEMENT PROPERTY   "= <value>"
    message STATUS SECONDS the next "velto-sender" element message of that status (waiting, connected,
                           lost): "= <name> <width> <height>" (0 0 without a size), or "= none"
    bus TYPE SECONDS       the next bus message of TYPE (error, warning, info, eos): "= <its text>", or "= none"
    eos                    end of stream into "in"; "= True"
    state STATE            set_state (null, ready, paused, playing) and a bounded wait; "= <result>"
    quit
"""
import hashlib
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gi  # noqa: E402

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

import numpy as np  # noqa: E402

import gl_support  # noqa: E402

STATES = {"null": Gst.State.NULL, "ready": Gst.State.READY, "paused": Gst.State.PAUSED, "playing": Gst.State.PLAYING}
BUS_TYPES = {"error": Gst.MessageType.ERROR, "warning": Gst.MessageType.WARNING, "info": Gst.MessageType.INFO,
             "eos": Gst.MessageType.EOS}


def frame_bytes(width, height, seed, video_format):
    image = gl_support.pattern(width, height, seed)
    if video_format.startswith("BGR"):
        image = image[..., [2, 1, 0, 3]]
    if video_format.endswith("x"):
        image = image.copy()
        image[..., 3] = 0
    return np.ascontiguousarray(image).tobytes()


class Pipeline:
    def __init__(self, description):
        self.pipeline = Gst.parse_launch(description)
        self.bus = self.pipeline.get_bus()
        self.seen = []
        self.pipeline.set_state(Gst.State.PLAYING)

    def next_message(self, matches, seconds):
        """The first message so far unclaimed that matches, waiting at most seconds for it."""
        for message in self.seen:
            if matches(message):
                self.seen.remove(message)
                return message
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            message = self.bus.timed_pop(int(left * Gst.SECOND))
            if message is None:
                return None
            if matches(message):
                return message
            self.seen.append(message)

    def do_push(self, width, height, seed, video_format, pts=None):
        width, height = int(width), int(height)
        source = self.pipeline.get_by_name("in")
        source.set_property("caps", Gst.Caps.from_string(
            "video/x-raw,format=%s,width=%d,height=%d,framerate=0/1" % (video_format, width, height)))
        buffer = Gst.Buffer.new_wrapped(frame_bytes(width, height, int(seed), video_format))
        if pts is not None:
            buffer.pts = int(pts)
        return source.emit("push-buffer", buffer) == Gst.FlowReturn.OK

    def do_pull(self, seconds):
        sample = self.pipeline.get_by_name("out").emit("try-pull-sample", int(float(seconds) * Gst.SECOND))
        if sample is None:
            return "none"
        structure = sample.get_caps().get_structure(0)
        width, height = structure.get_value("width"), structure.get_value("height")
        ok, info = sample.get_buffer().map(Gst.MapFlags.READ)
        try:
            digest = hashlib.sha256(bytes(info.data)[:width * height * 4]).hexdigest()
        finally:
            sample.get_buffer().unmap(info)
        return "%d %d %s" % (width, height, digest)

    def do_pools(self, count, seconds):
        deadline = time.monotonic() + float(seconds)
        pooled, pools = 0, []
        for _ in range(int(count)):
            left = deadline - time.monotonic()
            sample = self.pipeline.get_by_name("out").emit("try-pull-sample", int(max(left, 0) * Gst.SECOND))
            if sample is None:
                break
            pool = sample.get_buffer().pool
            if pool is not None:
                pooled += 1
                if pool.get_name() not in pools:
                    pools.append(pool.get_name())
        return "%d %s" % (pooled, ",".join(pools) or "-")

    def do_frames(self, count, seconds):
        deadline = time.monotonic() + float(seconds)
        taken, rate = [], "-"
        for _ in range(int(count)):
            left = deadline - time.monotonic()
            sample = self.pipeline.get_by_name("out").emit("try-pull-sample", int(max(left, 0) * Gst.SECOND))
            if sample is None:
                break
            buffer = sample.get_buffer()
            structure = sample.get_caps().get_structure(0)
            ok, numerator, denominator = structure.get_fraction("framerate")
            rate = "%d/%d" % (numerator, denominator) if ok else "-"
            ok, info = buffer.map(Gst.MapFlags.READ)
            try:
                digest = hashlib.sha256(bytes(info.data)[:structure.get_value("width") *
                                                          structure.get_value("height") * 4]).hexdigest()
            finally:
                buffer.unmap(info)
            taken.append("%d:%d:%d:%s" % (buffer.offset, buffer.pts, int(buffer.has_flags(Gst.BufferFlags.DISCONT)),
                                          digest))
        return "%s %s" % (",".join(taken) or "-", rate)

    def do_get(self, element, name):
        return self.pipeline.get_by_name(element).get_property(name)

    def do_message(self, status, seconds):
        def matches(message):
            structure = message.get_structure()
            return (message.type == Gst.MessageType.ELEMENT and structure is not None
                    and structure.get_name() == "velto-sender" and structure.get_string("status") == status)

        message = self.next_message(matches, float(seconds))
        if message is None:
            return "none"
        structure = message.get_structure()
        size = [structure.get_value(key) if structure.has_field(key) else 0 for key in ("width", "height")]
        return "%s %d %d" % (structure.get_string("name") or "-", size[0], size[1])

    def do_bus(self, kind, seconds):
        message = self.next_message(lambda message: message.type == BUS_TYPES[kind], float(seconds))
        if message is None:
            return "none"
        if kind == "error":
            return message.parse_error()[0].message
        if kind == "warning":
            return message.parse_warning()[0].message
        if kind == "info":
            return message.parse_info()[0].message
        return "eos"

    def do_eos(self):
        return self.pipeline.get_by_name("in").emit("end-of-stream") == Gst.FlowReturn.OK

    def do_state(self, state):
        result = self.pipeline.set_state(STATES[state])
        if result == Gst.StateChangeReturn.ASYNC:
            result = self.pipeline.get_state(5 * Gst.SECOND)[0]
        return result.value_nick


def main():
    Gst.init(None)
    pipeline = Pipeline(sys.argv[1])
    print("= ready", flush=True)
    try:
        for line in sys.stdin:
            words = line.split()
            if not words or words[0] == "quit":
                break
            answer = getattr(pipeline, "do_" + words[0])(*words[1:])
            print("= %s" % (answer,), flush=True)
    finally:
        pipeline.pipeline.set_state(Gst.State.NULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())

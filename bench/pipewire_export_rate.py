"""Frames a second that `velto pipewire export` delivers to a pipewiresrc consumer, against
`videotestsrc ! pipewiresink` of the same size and rate cap in the same run, each through a
private PipeWire daemon of this run's own (no session manager: the bench links the nodes).

    PYTHONPATH=build/python GST_PLUGIN_PATH=build/gstreamer /usr/bin/python3 bench/pipewire_export_rate.py \
        [--size 1920x1080] [--fps 120] [--seconds 5] [--runs 3]

A sender in this process cycles through a few numbered frames as fast as it can; the export's
consumer counts distinct frames (by the number in the frame's counter band), the peer's consumer
counts its buffers (every videotestsrc buffer is a new frame). The two alternate, one at a time,
for each run; medians of the runs and their ratio are printed.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))

from pipewire_daemon import PipeWireDaemon  # noqa: E402

CONSUMER = "velto-bench-consumer"


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--fps", type=int, default=120, help="rate cap of both producers")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--runs", type=int, default=3)
    return parser.parse_args()


class Consumer:
    """pipewiresrc into appsink; counts frames, or distinct frame numbers of the test pattern."""

    def __init__(self, Gst, width, numbered):
        from velto import pattern

        self.Gst, self.width, self.numbered, self.pattern = Gst, width, numbered, pattern
        self.pipeline = Gst.Pipeline.new("consumer")
        source = Gst.ElementFactory.make("pipewiresrc")
        properties = Gst.Structure.new_empty("props")
        properties.set_value("node.name", CONSUMER)
        source.set_property("stream-properties", properties)
        self.sink = Gst.ElementFactory.make("appsink")
        self.sink.set_property("sync", False)
        # Buffers go back to the node at once: a producer whose buffers all wait in a queue here stalls.
        self.sink.set_property("max-buffers", 2)
        self.sink.set_property("drop", True)
        for element in (source, self.sink):
            self.pipeline.add(element)
        source.link(self.sink)
        self.frames, self.last, self.counting = 0, None, False
        self.stopping = False
        threading.Thread(target=lambda: self.pipeline.set_state(Gst.State.PLAYING), daemon=True).start()
        self.puller = threading.Thread(target=self._pull, daemon=True)
        self.puller.start()

    def _pull(self):
        Gst = self.Gst
        while not self.stopping:
            sample = self.sink.emit("try-pull-sample", Gst.SECOND // 10)
            if sample is None or not self.counting:
                continue
            if not self.numbered:
                self.frames += 1
                continue
            buffer = sample.get_buffer()
            ok, info = buffer.map(Gst.MapFlags.READ)
            try:
                # The texture's row 1 (the buffer's second row) is inside the counter band.
                row = bytes(info.data[self.width * 4:self.width * 8])
            finally:
                buffer.unmap(info)
            number = self.pattern.decode_counter(row, self.width)
            if number != self.last:
                self.frames, self.last = self.frames + 1, number

    def measure(self, seconds):
        self.frames, self.counting = 0, True
        started = time.monotonic()
        time.sleep(seconds)
        self.counting = False
        return self.frames / (time.monotonic() - started)

    def close(self):
        self.stopping = True
        self.puller.join(5)
        self.pipeline.set_state(self.Gst.State.NULL)


def keep_sending(sender, frames, stop):
    index = 0
    while not stop.is_set():
        sender.send_array(frames[index % len(frames)])
        index += 1


def measure_export(Gst, daemon, width, height, fps, seconds):
    from velto import Sender, pattern

    frames = [pattern.frame_array(number, width, height) for number in range(8)]
    stop = threading.Event()
    with Sender("BenchExport", width, height) as sender:
        sender.send_array(frames[0])
        feeder = threading.Thread(target=keep_sending, args=(sender, frames, stop), daemon=True)
        feeder.start()
        export = subprocess.Popen([sys.executable, "-m", "velto", "pipewire", "export", "BenchExport", "--fps",
                                   str(fps)], stdout=subprocess.DEVNULL, env=daemon.environment)
        try:
            return consume(Gst, daemon, "BenchExport", width, True, seconds)
        finally:
            export.terminate()
            export.wait(10)
            stop.set()
            feeder.join(10)


def measure_peer(Gst, daemon, width, height, fps, seconds):
    peer = Gst.parse_launch(
        "videotestsrc is-live=true pattern=ball ! video/x-raw,format=RGBA,width=%d,height=%d,framerate=%d/1 "
        "! pipewiresink mode=provide sync=false stream-properties=props,node.name=BenchPeer,media.class=Video/Source"
        % (width, height, fps))
    peer.set_state(Gst.State.PLAYING)
    try:
        return consume(Gst, daemon, "BenchPeer", width, False, seconds)
    finally:
        peer.set_state(Gst.State.NULL)


def consume(Gst, daemon, node, width, numbered, seconds):
    deadline = time.monotonic() + 20
    while not daemon.node_sizes(node):
        if time.monotonic() > deadline:
            raise RuntimeError("the node %s did not appear" % node)
        time.sleep(0.05)
    consumer = Consumer(Gst, width, numbered)
    try:
        daemon.link(node, CONSUMER)
        consumer.measure(1.0)  # warm-up
        return consumer.measure(seconds)
    finally:
        consumer.close()


def main():
    args = arguments()
    width, height = (int(part) for part in args.size.split("x"))
    import gi

    gi.require_version("Gst", "1.0")
    from gi.repository import Gst

    Gst.init(None)
    with tempfile.TemporaryDirectory() as folder:
        os.environ.setdefault("VELTO_OBJECTS_DIR", os.path.join(folder, "objects"))
        os.makedirs(os.environ["VELTO_OBJECTS_DIR"], mode=0o700, exist_ok=True)
        os.environ.setdefault("VELTO_REGISTRY", os.path.join(folder, "user.reg"))
        daemon = PipeWireDaemon(folder)
        os.environ["XDG_RUNTIME_DIR"] = daemon.runtime
        os.environ.pop("PIPEWIRE_REMOTE", None)
        daemon.environment.update(VELTO_OBJECTS_DIR=os.environ["VELTO_OBJECTS_DIR"],
                                  VELTO_REGISTRY=os.environ["VELTO_REGISTRY"])
        exports, peers = [], []
        try:
            for run in range(args.runs):
                exports.append(measure_export(Gst, daemon, width, height, args.fps, args.seconds))
                peers.append(measure_peer(Gst, daemon, width, height, args.fps, args.seconds))
                print("run %d: export %.1f fps, videotestsrc ! pipewiresink %.1f fps" % (run + 1, exports[-1],
                                                                                        peers[-1]), flush=True)
        finally:
            daemon.close()
    export, peer = statistics.median(exports), statistics.median(peers)
    print("%s, cap %d fps, medians of %d runs: export %.1f fps, peer %.1f fps, ratio %.2f"
          % (args.size, args.fps, args.runs, export, peer, export / peer if peer else float("nan")))


if __name__ == "__main__":
    main()

"""veltosink and veltosrc against shmsink and shmsrc, moving the same raw frames in the same run.

    /usr/bin/python3 bench/bench_gstreamer.py [--runs 5] [--frames 200] [--size 1920x1080]
                                              [--modes interop,memory,cpu]

Each run starts, for each transport, a producer process (one RGBA still, repeated by imagefreeze,
so the source costs next to nothing) and a consumer process (down to fakesink), both unsynchronised.
The still lives in ordinary memory, as a camera's or a decoder's frames do: without
"identity drop-allocation=true" shmsink would hand videotestsrc its own shared memory, and the
same buffer would then travel again and again without a byte being moved.
Each process reports the frames per second through its last element and its own CPU time per
frame (all threads, from its first frame to its end). shmsink blocks while the consumer holds the
area, so both sides of shm run in lock-step; a Velto sender never waits for a receiver, and veltosrc
with framerate=0/1 takes the current frame as fast as it can. "delivered" is the rate of the slower
side, the most frames per second that can reach the consumer. The table gives medians over the
runs and, per run, the ratio velto/shm of the delivered rates; the target is at least 0.8.
--modes chooses the share modes the elements run in, as a user chooses them (settings values):
interop (the default of a machine with the interop extension), memory ("MemoryShare" = 1), cpu
("CPU" = 1).

Needs a build with the plugin (build/gstreamer, or $VELTO_BUILD_DIR/gstreamer) and GStreamer's base
and bad plugins (imagefreeze, shmsink, shmsrc). Each run has its own objects folder and socket.
"""
import argparse
import re
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


# ----------------------------------------------------------------------------- one side, in its own process

def run_side(description):
    """Runs one pipeline to its end; prints "<frames> <seconds> <cpu seconds>" from its first frame on."""
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    pipeline = Gst.parse_launch(description)
    seen = {"frames": 0, "wall": None, "cpu": None}

    def counted(*_):
        if seen["frames"] == 0:
            seen["wall"], seen["cpu"] = time.monotonic(), time.process_time()
        seen["frames"] += 1

    pipeline.get_by_name("count").connect("handoff", counted)
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(120 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    wall, cpu = time.monotonic(), time.process_time()
    pipeline.set_state(Gst.State.NULL)
    if message is None or message.type != Gst.MessageType.EOS or seen["frames"] < 2:
        print("failed: %s" % (message.parse_error()[0].message if message else "no end within 120 s"), flush=True)
        return 1
    print("%d %.6f %.6f" % (seen["frames"], wall - seen["wall"], cpu - seen["cpu"]), flush=True)
    return 0


# ----------------------------------------------------------------------------- the comparison

def side_process(description, environment):
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), "--side", description], env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def side_result(process, timeout=180):
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    words = out.split()
    if process.returncode != 0 or len(words) != 3:
        raise RuntimeError("a pipeline failed: %s %s" % (out.strip(), err.strip()[-500:]))
    frames, seconds, cpu = int(words[0]), float(words[1]), float(words[2])
    return {"fps": (frames - 1) / seconds, "cpu_ms": cpu * 1000 / frames}


def wait_for_path(path, seconds=20):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise RuntimeError("%s did not appear" % path)
        time.sleep(0.01)


def still(width, height):
    return ("videotestsrc pattern=colors num-buffers=1 ! video/x-raw,format=RGBA,width=%d,height=%d,framerate=0/1 ! "
            "identity drop-allocation=true" % (width, height))


MODES = {"interop": {}, "memory": {"MemoryShare": 1}, "cpu": {"CPU": 1}}


def write_settings(path, values):
    lines = ["Windows Registry Editor Version 5.00", "", "[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]"]
    lines += ['"%s"=dword:%08x' % (name, value) for name, value in sorted(values.items())]
    with open(path, "w") as settings:
        settings.write("\r\n".join(lines) + "\r\n")
    os.chmod(path, 0o600)


def run_velto(folder, environment, width, height, frames, mode):
    objects = os.path.join(folder, "objects-" + mode)
    os.mkdir(objects, 0o700)
    settings = os.path.join(folder, mode + ".reg")
    write_settings(settings, MODES[mode])
    environment = dict(environment, VELTO_OBJECTS_DIR=objects, VELTO_REGISTRY=settings)
    # The producer outlasts the consumer: it runs at its own pace whether or not anyone receives.
    producer = side_process("%s ! imagefreeze num-buffers=%d ! identity name=count ! veltosink sender=Bench sync=false"
                            % (still(width, height), frames * 3), environment)
    consumer = side_process("veltosrc sender=Bench framerate=0/1 num-buffers=%d ! identity name=count ! "
                            "fakesink sync=false" % frames, environment)
    return side_result(producer), side_result(consumer)


def run_shm(folder, environment, width, height, frames, mode=None):
    socket = os.path.join(folder, "shm.socket")
    size = width * height * 4
    producer = side_process("%s ! imagefreeze num-buffers=%d ! identity name=count ! shmsink socket-path=%s "
                            "shm-size=%d wait-for-connection=true sync=false"
                            % (still(width, height), frames, socket, size * 4 + 65536), environment)
    wait_for_path(socket)
    consumer = side_process("shmsrc socket-path=%s is-live=false num-buffers=%d ! "
                            "video/x-raw,format=RGBA,width=%d,height=%d,framerate=0/1 ! identity name=count ! "
                            "fakesink sync=false" % (socket, frames, width, height), environment)
    return side_result(producer), side_result(consumer)


def median_of(runs, transport, side, key):
    return statistics.median(run[transport][side][key] for run in runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--modes", default="interop,memory")
    parser.add_argument("--side", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.side:
        return run_side(arguments.side)

    width, height = (int(value) for value in arguments.size.split("x"))
    modes = [mode for mode in re.split(r"[ ,]+", arguments.modes) if mode]
    if not modes or any(mode not in MODES for mode in modes):
        parser.error("--modes takes a list of %s" % ", ".join(MODES))
    transports = ["velto-" + mode for mode in modes] + ["shm"]
    build = os.environ.get("VELTO_BUILD_DIR", os.path.join(HERE, "..", "build"))
    environment = dict(os.environ, GST_PLUGIN_PATH=os.path.abspath(os.path.join(build, "gstreamer")))
    environment.pop("DISPLAY", None)
    runs = []
    for index in range(arguments.runs):
        folder = tempfile.mkdtemp(prefix="velto-bench-gst-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        try:
            run = {}
            # Turn the order round each run, so no transport always runs on a warmer machine.
            shift = index % len(transports)
            for transport in transports[shift:] + transports[:shift]:
                runner = run_shm if transport == "shm" else run_velto
                producer, consumer = runner(folder, environment, width, height, arguments.frames,
                                            transport.partition("-")[2])
                run[transport] = {"producer": producer, "consumer": consumer,
                                  "delivered": {"fps": min(producer["fps"], consumer["fps"])}}
            for transport in transports[:-1]:
                run[transport]["ratio"] = run[transport]["delivered"]["fps"] / run["shm"]["delivered"]["fps"]
            runs.append(run)
            print("run %d: %s; shm %.1f fps" % (index + 1, "; ".join(
                "%s %.1f fps (sink %.1f, src %.1f, ratio %.2f)" % (
                    transport, run[transport]["delivered"]["fps"], run[transport]["producer"]["fps"],
                    run[transport]["consumer"]["fps"], run[transport]["ratio"]) for transport in transports[:-1]),
                run["shm"]["delivered"]["fps"]), flush=True)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    print("\n%dx%d RGBA, %d frames, medians of %d runs" % (width, height, arguments.frames, arguments.runs))
    print("%-14s %-9s %10s %14s" % ("", "side", "fps", "CPU ms/frame"))
    for transport in transports:
        names = ("shmsink", "shmsrc") if transport == "shm" else ("veltosink", "veltosrc")
        for side, name in zip(("producer", "consumer"), names):
            print("%-14s %-9s %10.1f %14.2f" % (transport, name, median_of(runs, transport, side, "fps"),
                                                median_of(runs, transport, side, "cpu_ms")))
        print("%-14s %-9s %10.1f" % (transport, "delivered", median_of(runs, transport, "delivered", "fps")))
    for transport in transports[:-1]:
        print("%s/shm delivered rate: median %.2f (target >= 0.80)" % (
            transport, statistics.median(run[transport]["ratio"] for run in runs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Latency and bandwidth of `velto bridge` over 127.0.0.1: a sender in this process ("near"
machine: an objects folder of its own), `velto bridge send` beside it, `velto bridge receive` on
the "far" machine (another objects folder), for each transport and codec; the receiving side's own
figures (the wall-clock time from veltosrc taking a frame to veltosink getting it, its median and
99th percentile; Mbit/s; lost and reordered frames) are collected over several runs.

    PYTHONPATH=build/python GST_PLUGIN_PATH=build/gstreamer /usr/bin/python3 bench/bridge_latency.py \
        [--size 1280x720] [--fps 30] [--seconds 5] [--runs 3] [--configs srt:raw:20,rtp:h264:50,...]

A config is TRANSPORT:CODEC:LATENCY_MS (the transport's buffering: SRT holds every packet that
long; the RTP jitter buffer holds what arrives out of order at most that long).
"""
import argparse
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

DEFAULT_CONFIGS = "srt:raw:20,srt:raw:120,srt:h264:20,rtp:raw:20,rtp:h264:20"
SUMMARY = re.compile(r"received (\d+) frames, (\d+) bytes in ([\d.]+) s: ([\d.]+) Mbit/s; (\d+) lost, (\d+) out of "
                     r"order; latency median ([\d.]+) ms, p99 ([\d.]+) ms")


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", default="1280x720")
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--configs", default=DEFAULT_CONFIGS)
    return parser.parse_args()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def machine(folder, name):
    objects = os.path.join(folder, name)
    os.makedirs(objects, mode=0o700, exist_ok=True)
    return dict(os.environ, VELTO_OBJECTS_DIR=objects, VELTO_REGISTRY=os.path.join(folder, name + ".reg"))


def velto(environment, *words):
    return subprocess.Popen([sys.executable, "-m", "velto"] + list(words), env=environment, text=True,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def stopped(process):
    process.send_signal(signal.SIGINT)
    try:
        output, _ = process.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        output, _ = process.communicate()
    return output


def one_run(near, far, width, height, fps, seconds, transport, codec, latency):
    port = free_port()
    receiving = velto(far, "bridge", "receive", str(port), "--bind", "127.0.0.1", "--transport", transport,
                      "--latency", str(latency))
    sending = velto(near, "bridge", "send", "BenchBridge", "127.0.0.1:%d" % port, "--transport", transport,
                    "--codec", codec, "--fps", str(fps), "--latency", str(latency))
    time.sleep(seconds)
    stopped(sending)
    summary = stopped(receiving).strip().splitlines()
    found = SUMMARY.search(summary[-1] if summary else "")
    if not found:
        raise RuntimeError("no summary from velto bridge receive: %r" % summary)
    frames, _, _, megabits, lost, reordered, median, p99 = found.groups()
    return dict(frames=int(frames), mbits=float(megabits), lost=int(lost), reordered=int(reordered),
                median=float(median), p99=float(p99))


def feed(width, height, stop):
    from velto import Sender, pattern

    frames = [pattern.frame_array(number, width, height) for number in range(16)]
    with Sender("BenchBridge", width, height) as sender:
        index = 0
        while not stop.is_set():
            sender.send_array(frames[index % len(frames)])
            index += 1
            time.sleep(0.004)


def main():
    args = arguments()
    width, height = (int(part) for part in args.size.split("x"))
    with tempfile.TemporaryDirectory() as folder:
        near, far = machine(folder, "near"), machine(folder, "far")
        os.environ.update(VELTO_OBJECTS_DIR=near["VELTO_OBJECTS_DIR"], VELTO_REGISTRY=near["VELTO_REGISTRY"])
        stop = threading.Event()
        feeder = threading.Thread(target=feed, args=(width, height, stop), daemon=True)
        feeder.start()
        try:
            for config in args.configs.split(","):
                transport, codec, latency = config.split(":")
                runs = [one_run(near, far, width, height, args.fps, args.seconds, transport, codec, int(latency))
                        for _ in range(args.runs)]
                print("%s %s latency=%s ms, %s at %d fps, medians of %d runs: latency median %.2f ms, p99 %.2f ms; "
                      "%.1f Mbit/s; %d frames a run, %d lost, %d out of order in all"
                      % (transport, codec, latency, args.size, args.fps, args.runs,
                         statistics.median(run["median"] for run in runs), statistics.median(run["p99"] for run in runs),
                         statistics.median(run["mbits"] for run in runs),
                         statistics.median(run["frames"] for run in runs), sum(run["lost"] for run in runs),
                         sum(run["reordered"] for run in runs)), flush=True)
        finally:
            stop.set()
            feeder.join(10)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The OBS Studio plugin's "Velto sender" source against OBS's own image source, in one run.

    bash -c 'source tools/xvfb.sh && velto_start_xvfb &&
      PYTHONPATH=build/python /usr/bin/python3 bench/bench_obs.py [--size 1920x1080] [--fps 60]
        [--runs 5] [--seconds 4] [--path gpu|cpu]'

libobs runs without OBS's window (build/bin/velto_obs_host, on the private X server) with a canvas
of --size at --fps. A sender in another process (`velto send-pattern`) publishes a moving pattern
of that size at the canvas rate; turn by turn, channel 0 shows it through a "Velto sender" source,
then a PNG of the same size through OBS's image source (image-source.so of Debian's obs-studio).
Each turn counts the canvas frames OBS made, the distinct sender frames the source took, and the
host process's CPU time (libobs, its renderer, which on llvmpipe is CPU work too, and the plugin;
the sender's own process is apart). Medians over --runs turns of each, and their ratio.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("VELTO_BUILD_DIR", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))

from mode_peer import LineProcess  # noqa: E402

IMAGE_MODULE = "/usr/lib/x86_64-linux-gnu/obs-plugins/image-source.so"
IMAGE_DATA = "/usr/share/obs/obs-plugins/image-source"


def write_png(path, rgb):
    import cv2  # python3-opencv
    cv2.imwrite(path, rgb[..., ::-1])


def turn(host, seconds):
    canvas, source, cpu = host.call("measure", seconds, timeout=seconds + 30).split()
    return int(canvas) / seconds, int(source) / seconds, float(cpu) / max(int(canvas), 1) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--fps", type=int, default=60)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=4.0)
    parser.add_argument("--path", choices=["gpu", "cpu"], default="gpu")
    args = parser.parse_args()
    width, height = (int(value) for value in args.size.split("x"))
    display = os.environ.get("VELTO_TEST_XDISPLAY") or os.environ.get("DISPLAY")
    host_program = os.path.join(BUILD, "bin", "velto_obs_host")
    plugin = os.path.join(BUILD, "obs", "velto-obs.so")
    if not display:
        raise SystemExit("bench_obs: needs an X server (source tools/xvfb.sh && velto_start_xvfb)")
    if not (os.path.exists(host_program) and os.path.exists(plugin) and os.path.exists(IMAGE_MODULE)):
        raise SystemExit("bench_obs: needs the build with the OBS plugin and Debian's obs-studio")

    work = tempfile.mkdtemp(prefix="velto-bench-obs-")
    started = []
    try:
        objects = os.path.join(work, "objects")
        os.mkdir(objects, 0o700)
        environment = dict(os.environ, VELTO_OBJECTS_DIR=objects, VELTO_REGISTRY=os.path.join(work, "user.reg"),
                           PYTHONPATH=os.path.join(BUILD, "python"), DISPLAY=display, HOME=work)
        image = os.path.join(work, "picture.png")
        y, x = np.mgrid[0:height, 0:width]
        write_png(image, np.dstack([(x * 7) & 255, (y * 11) & 255, (x ^ y) & 255]).astype(np.uint8))
        started.append(subprocess.Popen([sys.executable, "-m", "velto", "send-pattern", "Bench", "--size", args.size,
                                         "--fps", str(args.fps)], env=environment, stdout=subprocess.DEVNULL))
        host = LineProcess([host_program, plugin, os.path.join(ROOT, "obs", "data"), os.path.join(work, "obs")],
                           environment)
        started.append(host)
        host.await_ready(20, "the OBS host")
        for command in (("start", width, height, args.fps), ("module", IMAGE_MODULE, IMAGE_DATA)):
            if host.call(*command, timeout=60) != "True":
                raise SystemExit("bench_obs: %s failed: %s" % (command[0], "".join(host.output)[-2000:]))
        results = {"velto": [], "image": []}
        for _ in range(args.runs):
            host.call("source", "Bench", args.path)
            host.call("ticks", args.fps, 10, timeout=20)  # connected, texture made
            results["velto"].append(turn(host, args.seconds))
            host.call("image", image)
            host.call("ticks", args.fps, 10, timeout=20)
            results["image"].append(turn(host, args.seconds))
        print("OBS canvas %dx%d at %d fps, %d turns of %.1f s each (medians):" % (width, height, args.fps, args.runs,
                                                                               args.seconds))
        medians = {}
        for name, label in (("velto", "Velto sender source (%s)" % args.path), ("image", "OBS image source")):
            canvas = statistics.median(r[0] for r in results[name])
            distinct = statistics.median(r[1] for r in results[name])
            cpu = statistics.median(r[2] for r in results[name])
            medians[name] = (canvas, cpu)
            shown = "%.1f distinct sender frames/s" % distinct if name == "velto" else "a still image"
            print("  %-28s %5.1f canvas frames/s, %s, %.2f ms CPU per canvas frame" % (label, canvas, shown, cpu))
        print("  ratio (Velto / image): %.2f x the frame rate, %.2f x the CPU per frame" % (
            medians["velto"][0] / medians["image"][0], medians["velto"][1] / medians["image"][1]))
    finally:
        for process in reversed(started):
            if isinstance(process, LineProcess):
                process.close()
            elif process.poll() is None:
                process.terminate()
                process.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

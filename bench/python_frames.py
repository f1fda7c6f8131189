#!/usr/bin/python3
"""One sender and one receiver as users run them from Python, against the hand-written ring peer of
bench_frames in the same run: a VeltoSDK.VeltoSender drawing a numbered frame and sending it as fast as
it can, a VeltoSDK.VeltoReceiver receiving into its texture as fast as it can, each in a process of its
own with its own headless context; the receiver counts distinct frames by the number drawn into them.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_frames.py [--size 1920x1080] [--seconds 2]
        [--runs 3] [--modes interop,cpu,memory] [--buffering off]

Prints, per mode, the receiver's distinct frames per second, the sender's frames per second, the
receiver's calls per distinct frame and the ratio to the ring peer's rate in the same run; medians of
--runs runs, ratios taken within each run. Each run has its own objects folder and settings file.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("PYOPENGL_PLATFORM", "egl")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
from demo import MODES, write_settings  # noqa: E402  (the examples' settings file, as the demo writes it)

NAME = "Python Bench"


def bench_frames():
    build = os.environ.get("VELTO_BUILD_DIR", os.path.join(HERE, "..", "build"))
    return os.path.join(build, "bench", "bench_frames")


# ---- The sides, each in a process of its own ------------------------------------------------------

def numbered_frame(target, number, width, height):
    """Frame `number` as one cleared colour that carries the number in red and green."""
    from OpenGL import GL
    target.bind()
    GL.glViewport(0, 0, width, height)
    GL.glClearColor((number & 0xFF) / 255.0, ((number >> 8) & 0xFF) / 255.0, 0.25, 1.0)
    GL.glClear(GL.GL_COLOR_BUFFER_BIT)
    GL.glBindFramebuffer(GL.GL_FRAMEBUFFER, 0)


def frame_number(target):
    from OpenGL import GL
    target.bind()
    pixel = bytes(GL.glReadPixels(0, 0, 1, 1, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE))
    GL.glBindFramebuffer(GL.GL_FRAMEBUFFER, 0)
    return pixel[0] | (pixel[1] << 8)


def run_side(role, width, height):
    """"ready" once set up; on "go" runs until the next line, then answers "free <frames> <seconds> <calls>"."""
    import select
    from OpenGL import GL
    import VeltoSDK
    from gl_textures import TextureTarget, make_texture
    from headless_gl import HeadlessContext

    with HeadlessContext():
        texture = make_texture(width, height)
        target = TextureTarget(texture)
        if role == "sender":
            side = VeltoSDK.VeltoSender()
            if not side.CreateSender(NAME, width, height, 0):
                return 3
        else:
            side = VeltoSDK.VeltoReceiver()
            deadline = time.monotonic() + 20
            while not side.pyCreateReceiver(NAME, width, height, False):
                if time.monotonic() > deadline:
                    return 3
                time.sleep(0.05)
        print("ready", flush=True)
        if sys.stdin.readline().strip() != "go":
            return 0
        frames, calls, number = set(), 0, 0
        started = time.perf_counter()
        while not select.select([sys.stdin], [], [], 0)[0]:
            if role == "sender":
                number += 1
                numbered_frame(target, number, width, height)
                if side.SendTexture(texture, GL.GL_TEXTURE_2D, width, height, False, 0):
                    calls += 1
            elif side.pyReceiveTexture(NAME, width, height, texture, GL.GL_TEXTURE_2D, False, 0):
                calls += 1
                frames.add(frame_number(target))
        seconds = time.perf_counter() - started
        sys.stdin.readline()
        print("free %d %.4f %d" % (len(frames) if role == "receiver" else calls, seconds, calls), flush=True)
        sys.stdin.readline()
        if role == "sender":
            side.ReleaseSender(0)
        else:
            side.ReleaseReceiver()
        target.release()
    return 0


# ---- The parent -------------------------------------------------------------------------------------

def start(words, env):
    return subprocess.Popen(words, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)


def wait_line(process, prefix, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            return None
        if line.startswith(prefix):
            return line.strip()
    return None


def run_python_pair(mode, buffering, size, seconds):
    """(receiver's distinct fps, sender's fps, calls per distinct frame), or None."""
    folder = tempfile.mkdtemp(prefix="velto-pybench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        objects = os.path.join(folder, "objects")
        os.mkdir(objects, 0o700)
        write_settings(os.path.join(folder, "user.reg"), dict(MODES[mode], Buffering=1 if buffering else 0))
        env = dict(os.environ, VELTO_OBJECTS_DIR=objects, VELTO_REGISTRY=os.path.join(folder, "user.reg"))
        me = [sys.executable, os.path.abspath(__file__), "--role"]
        sender = start(me + ["sender", size], env)
        receiver = None
        try:
            if wait_line(sender, "ready", 30) is None:
                return None
            receiver = start(me + ["receiver", size], env)
            if wait_line(receiver, "ready", 30) is None:
                return None
            sender.stdin.write("go\n")
            sender.stdin.flush()
            receiver.stdin.write("go\n")
            receiver.stdin.flush()
            time.sleep(seconds)
            for side in (receiver, sender):
                side.stdin.write("stop\n")
                side.stdin.flush()
            answers = [wait_line(side, "free ", 30) for side in (receiver, sender)]
            if None in answers:
                return None
            (frames, elapsed, calls), (sent, sent_seconds, _) = [
                (float(a), float(b), float(c)) for a, b, c in (answer.split()[1:] for answer in answers)]
            return frames / elapsed, sent / sent_seconds, calls / frames if frames else -1
        finally:
            for side in (receiver, sender):
                if side is None:
                    continue
                try:
                    side.stdin.write("quit\n")
                    side.stdin.close()
                    side.wait(10)
                except (OSError, subprocess.TimeoutExpired):
                    side.kill()
                    side.wait()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_ring(size, seconds):
    output = subprocess.run([bench_frames(), "--role", "ring-pair", size, str(seconds)], capture_output=True,
                            text=True, timeout=120).stdout
    for line in output.splitlines():
        if line.startswith("ring "):
            fps = float(line.split()[1])
            return fps if fps > 0 else None
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--role", nargs=2, metavar=("ROLE", "SIZE"), help=argparse.SUPPRESS)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--modes", default="interop,cpu,memory")
    parser.add_argument("--buffering", default="off", help="off, on or off,on")
    args = parser.parse_args()
    if args.role:
        width, height = (int(part) for part in args.role[1].split("x"))
        return run_side(args.role[0], width, height)

    figures = {}
    order = []
    for run in range(1, args.runs + 1):
        ring = run_ring(args.size, args.seconds)
        print("run %d: ring %s fps" % (run, "%.1f" % ring if ring else "failed"), flush=True)
        for mode in args.modes.split(","):
            for buffering in args.buffering.split(","):
                row = "%s%s" % (mode, " buffered" if buffering == "on" else "")
                if row not in order:
                    order.append(row)
                result = run_python_pair(mode, buffering == "on", args.size, args.seconds)
                if result is None:
                    print("  %s: run failed" % row, flush=True)
                    continue
                fps, sender_fps, copies = result
                cell = figures.setdefault(row, {"fps": [], "sender": [], "copies": [], "x ring": []})
                cell["fps"].append(fps)
                cell["sender"].append(sender_fps)
                cell["copies"].append(copies)
                if ring:
                    cell["x ring"].append(fps / ring)
                print("  %-18s fps %7.1f  sender %7.1f  calls/frame %.2f  x ring %s" % (
                    row, fps, sender_fps, copies, "%.2f" % (fps / ring) if ring else "-"), flush=True)
    print("\n%s, one Python sender and one Python receiver, medians of %d runs (x ring within each run):"
          % (args.size, args.runs))
    print("  %-18s %8s %8s %11s %7s" % ("mode", "fps", "S fps", "calls/frame", "x ring"))
    for row in order:
        cell = figures.get(row)
        if not cell:
            continue
        median = lambda values: statistics.median(values) if values else float("nan")
        print("  %-18s %8.1f %8.1f %11.2f %7.2f" % (row, median(cell["fps"]), median(cell["sender"]),
                                                   median(cell["copies"]), median(cell["x ring"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())

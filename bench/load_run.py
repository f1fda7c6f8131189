#!/usr/bin/python3
"""Load run: senders and their receivers as separate processes for a bounded time, with resizes
and releases, every received frame checked pixel for pixel.

    PYTHONPATH=build/python /usr/bin/python3 bench/load_run.py [--senders 12] [--receivers 3]
        [--seconds 120] [--warmup 20] [--mode interop|cpu|memory]

Each sender draws numbered frames (examples/pattern.py) at --fps, changes its size every few
seconds and releases and re-creates itself now and then; each receiver polls at --fps, follows
size changes and compares every pixel of each frame with the frame whose number it carries. The
run prints its figures and ends with status 1 when a start failed, a frame was wrong, or a
process's resident memory (beyond --rss-slack-kb) or open descriptors grew after the warm-up (at
least --warmup seconds and two cycles of each sender's sizes and restarts).
Every process it starts is ended by it; the whole run stays within --seconds plus a minute.
"""
import argparse
import collections
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "examples"))

SIZES = [(320, 240), (256, 192), (384, 216)]
SETTINGS_KEY = "HKEY_CURRENT_USER\\Software\\Quorrin\\Velto"
TRACE = bool(os.environ.get("VELTO_LOAD_TRACE"))
MODE_SETTINGS = {"interop": {}, "cpu": {"CPU": 1}, "memory": {"MemoryShare": 1}}


def resident_kb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def event_cycle(index):
    """Seconds in which sender `index` goes through every size and restarts once; its receivers
    follow it through the same."""
    resize_every = 4.0 + (index % 5) * 0.7
    restart_every = 11.0 + (index % 4) * 1.9
    return resize_every, restart_every, max(len(SIZES) * resize_every, restart_every)


class Footprint:
    """Resident memory and open descriptors, sampled once a second after the warm-up: at least
    `warmup` seconds and the process's first two cycles of sizes and restarts, by which the
    allocator has reached the high-water mark of all it does (a shorter warm-up took that climb
    for a leak). Growth is the peak of the last cycle over the peak of the first cycle sampled: each
    holds every size, so a flat process shows none, and a leak lifts the later peak. None when the
    run is too short to sample two cycles."""

    def __init__(self, warmup, cycle):
        self.cycle = cycle
        self.warmup_ends = time.monotonic() + max(warmup, 2 * cycle)
        self.next_sample = self.warmup_ends
        self.samples = []

    def tick(self):
        now = time.monotonic()
        if now < self.next_sample:
            return
        self.next_sample = now + 1.0
        self.samples.append((resident_kb(), open_descriptors()))
        if TRACE:
            print("trace rss %d kB, %d descriptors" % self.samples[-1], flush=True)

    def growth(self):
        per_cycle = max(1, int(round(self.cycle)))  # samples are a second apart
        if len(self.samples) < 2 * per_cycle:
            return None, None
        first, last = self.samples[:per_cycle], self.samples[-per_cycle:]
        return (max(rss for rss, _ in last) - max(rss for rss, _ in first),
                max(fds for _, fds in last) - max(fds for _, fds in first))


def paced(fps, seconds):
    """Yields once per period until the time is up."""
    period = 1.0 / fps
    deadline = time.monotonic() + seconds
    next_tick = time.monotonic()
    while True:
        now = time.monotonic()
        if now >= deadline:
            return
        if now < next_tick:
            time.sleep(next_tick - now)
        next_tick = max(next_tick + period, time.monotonic() - period)
        yield


def run_sender(args):
    from headless_gl import HeadlessContext, TextureTarget, make_texture  # first: it chooses EGL for GL
    from gl_textures import draw_pattern
    from OpenGL import GL
    import VeltoSDK

    # Each sender changes size and restarts at its own moments, so the events spread over the run.
    resize_every, restart_every, cycle = event_cycle(args.index)
    result = {"starts": 0, "failed_starts": 0, "sent": 0, "refused": 0, "resizes": 0}
    with HeadlessContext():
        size_index = 0
        width, height = SIZES[size_index]
        texture = make_texture(width, height)
        target = TextureTarget(texture)
        sender = VeltoSDK.VeltoSender()

        def start():
            result["starts"] += 1
            if not sender.CreateSender(args.name, width, height, 0):
                result["failed_starts"] += 1
                return False
            return True

        live = start()
        print("ready", flush=True)
        footprint = Footprint(args.warmup, cycle)
        started = time.monotonic()
        next_resize, next_restart = started + resize_every, started + restart_every
        frame = 1
        for _ in paced(args.fps, args.seconds):
            now = time.monotonic()
            if now >= next_restart:
                next_restart += restart_every
                sender.ReleaseSender(0)
                live = start()
            if now >= next_resize:
                next_resize += resize_every
                size_index = (size_index + 1) % len(SIZES)
                width, height = SIZES[size_index]
                target.release()
                GL.glDeleteTextures(1, [texture])
                texture = make_texture(width, height)
                target = TextureTarget(texture)
                result["resizes"] += 1
            if not live:
                live = start()
                continue
            # The frame number lives in the pixels, so receivers know what they should have got.
            draw_pattern(target, frame, width, height)
            if sender.SendTexture(texture, GL.GL_TEXTURE_2D, width, height, False, 0):
                result["sent"] += 1
            else:
                result["refused"] += 1
            frame += 1
            footprint.tick()
        result["rss_growth_kb"], result["fd_growth"] = footprint.growth()
        sender.ReleaseSender(0)
        target.release()
    print("result " + json.dumps(result), flush=True)
    return 0


def run_receiver(args):
    from headless_gl import HeadlessContext, make_texture, read_texture
    from OpenGL import GL
    import pattern
    import VeltoSDK

    result = {"calls": 0, "checked": 0, "wrong": 0, "blank": 0, "distinct": 0, "reconnects": 0,
              "first_wrong": None}
    expected_cache = {}

    def expected(frame, width, height):
        key = (frame, width, height)
        if key not in expected_cache:
            expected_cache.clear()  # only the latest frame is ever asked for twice
            expected_cache[key] = pattern.expected_frame(frame, width, height)
        return expected_cache[key]

    with HeadlessContext():
        receiver = VeltoSDK.VeltoReceiver()
        width, height = receiver.GetWidth(args.name), receiver.GetHeight(args.name)
        width, height = (width, height) if width and height else SIZES[0]
        texture = make_texture(width, height)
        receiver.pyCreateReceiver(args.name, width, height, False)
        print("ready", flush=True)
        footprint = Footprint(args.warmup, event_cycle(args.index)[2])
        last_frame = None
        for _ in paced(args.fps, args.seconds):
            result["calls"] += 1
            footprint.tick()
            if not receiver.pyReceiveTexture(args.name, width, height, texture, GL.GL_TEXTURE_2D, False, 0):
                continue
            current = (receiver.GetWidth(args.name), receiver.GetHeight(args.name))
            if current != (width, height):
                if current[0] and current[1]:
                    width, height = current
                    GL.glDeleteTextures(1, [texture])
                    texture = make_texture(width, height)
                    result["reconnects"] += 1
                continue
            pixels = read_texture(texture, width, height)
            if not any(pixels):
                result["blank"] += 1  # a new texture, or a sender's texture with no frame yet
                continue
            frame = pattern.decode_counter(pixels[width * 4:width * 8], width)
            result["checked"] += 1
            if pixels != expected(frame, width, height):
                result["wrong"] += 1
                if result["first_wrong"] is None:
                    result["first_wrong"] = "frame %d at %dx%d" % (frame, width, height)
                    if TRACE:
                        with open(os.path.join(tempfile.gettempdir(), "velto-load-wrong-%d.bin" % os.getpid()),
                                  "wb") as dump:
                            dump.write(pixels)
            elif frame != last_frame:
                result["distinct"] += 1
                last_frame = frame
        result["rss_growth_kb"], result["fd_growth"] = footprint.growth()
        GL.glDeleteTextures(1, [texture])
        receiver.ReleaseReceiver()
    print("result " + json.dumps(result), flush=True)
    return 0


def write_settings(path, values):
    lines = ["Windows Registry Editor Version 5.00", "", "[%s]" % SETTINGS_KEY]
    lines += ['"%s"=dword:%08x' % (name, value) for name, value in sorted(values.items())]
    with open(path, "w") as settings:
        settings.write("\r\n".join(lines) + "\r\n")
    os.chmod(path, 0o600)


class Child:
    """One role process; a thread of its own collects its lines."""

    def __init__(self, argv, environment):
        self.process = subprocess.Popen(argv, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.result = None
        self.ready = False
        self.reader = threading.Thread(target=self._collect, daemon=True)
        self.reader.start()

    def _collect(self):
        for line in self.process.stdout:
            if line.startswith("result "):
                self.result = json.loads(line[len("result "):])
            elif line.strip() == "ready":
                self.ready = True
            else:
                self.lines.append(line.rstrip("\n"))

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)
        self.reader.join(10)
        self.process.stdout.close()


def wait_until(children, done, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if all(done(child) for child in children):
            return True
        time.sleep(0.05)
    return False


def drive(args):
    folder = tempfile.mkdtemp(prefix="velto-load-")
    objects = os.path.join(folder, "objects")
    os.mkdir(objects, 0o700)
    settings = os.path.join(folder, "user.reg")
    write_settings(settings, dict(MODE_SETTINGS[args.mode], MaxSenders=max(10, 2 * args.senders)))
    environment = dict(os.environ, VELTO_OBJECTS_DIR=objects, VELTO_REGISTRY=settings, PYTHONUNBUFFERED="1")
    common = ["--seconds", str(args.seconds), "--warmup", str(args.warmup), "--fps", str(args.fps)]
    me = [sys.executable, os.path.abspath(__file__)]
    senders, receivers = [], []
    try:
        for index in range(args.senders):
            senders.append(Child(me + ["--role", "sender", "--name", "Load %d" % index, "--index", str(index)]
                                 + common, environment))
        if not wait_until(senders, lambda child: child.ready, 60):
            print("load: not every sender started", file=sys.stderr)
            return 1
        for index in range(args.senders):
            for _ in range(args.receivers):
                receivers.append(Child(me + ["--role", "receiver", "--name", "Load %d" % index, "--index", str(index)]
                                       + common, environment))
        wait_until(senders + receivers, lambda child: child.result is not None, args.seconds + 60)
    finally:
        for child in senders + receivers:
            child.end()
        shutil.rmtree(folder, ignore_errors=True)
    return report(args, senders, receivers)


def report(args, senders, receivers):
    missing = [child for child in senders + receivers if child.result is None]
    for child in missing:
        print("load: a process gave no result: %s" % " | ".join(child.lines[-5:]))
    sent = [child.result for child in senders if child.result]
    got = [child.result for child in receivers if child.result]
    total = lambda results, key: sum(result[key] for result in results)  # noqa: E731
    distinct = [result["distinct"] for result in got] or [0]
    print("load: mode %s, %d senders x %d receivers, %.0f s (%.0f s warm-up), %d fps"
          % (args.mode, args.senders, args.receivers, args.seconds, args.warmup, args.fps))
    print("load: starts %d, failed starts %d, resizes %d, frames sent %d, sends refused %d"
          % (total(sent, "starts"), total(sent, "failed_starts"), total(sent, "resizes"), total(sent, "sent"),
             total(sent, "refused")))
    print("load: frames checked %d, wrong %d, blank %d, reconnects %d; distinct frames per receiver: "
          "min %d, median %d" % (total(got, "checked"), total(got, "wrong"), total(got, "blank"),
                                 total(got, "reconnects"), min(distinct), statistics.median(distinct)))
    # What the library printed: it says why a start failed or a connection broke.
    printed = collections.Counter(line for child in senders + receivers for line in child.lines
                                  if not line.startswith("trace "))
    for line, count in printed.most_common(8):
        print("load: printed %d times: %s" % (count, line))
    wrong = [result["first_wrong"] for result in got if result["first_wrong"]]
    if wrong:
        print("load: first wrong frames: %s" % ", ".join(wrong[:5]))
    for role, results in (("senders", sent), ("receivers", got)):
        judged = [result for result in results if result["rss_growth_kb"] is not None]
        if len(judged) < len(results):
            print("load: %s: %d of %d not judged for memory: the run is shorter than their warm-up and two "
                  "cycles of sizes (give --seconds 120 or more)" % (role, len(results) - len(judged), len(results)))
        rss = [result["rss_growth_kb"] for result in judged] or [0]
        fds = [result["fd_growth"] for result in judged] or [0]
        print("load: %s after warm-up: resident memory growth max %d kB, median %d kB; descriptors growth max %d"
              % (role, max(rss), statistics.median(rss), max(fds)))
    failed = bool(missing) or total(sent, "failed_starts") > 0 or total(got, "wrong") > 0
    failed = failed or any(result["rss_growth_kb"] is not None and
                           (result["rss_growth_kb"] > args.rss_slack_kb or result["fd_growth"] > 0)
                           for result in sent + got)
    print("load: %s" % ("FAILED" if failed else "passed"))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--senders", type=int, default=12)
    parser.add_argument("--receivers", type=int, default=3, help="receivers per sender")
    parser.add_argument("--seconds", type=float, default=120.0)
    parser.add_argument("--warmup", type=float, default=20.0)
    parser.add_argument("--fps", type=float, default=30.0)
    parser.add_argument("--mode", choices=sorted(MODE_SETTINGS), default="interop")
    parser.add_argument("--rss-slack-kb", type=int, default=1024)
    parser.add_argument("--role", choices=["sender", "receiver"], help=argparse.SUPPRESS)
    parser.add_argument("--name", help=argparse.SUPPRESS)
    parser.add_argument("--index", type=int, default=0, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.role == "sender":
        return run_sender(args)
    if args.role == "receiver":
        return run_receiver(args)
    return drive(args)


if __name__ == "__main__":
    sys.exit(main())

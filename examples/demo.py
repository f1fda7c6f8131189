#!/usr/bin/python3
"""The VeltoSDK demo: a sender and a receiver in two processes, headless.

    tools/run_demo.sh [--mode interop|cpu|memory] [--buffering] [--seconds 3] [--size 640x480]

The sender (examples/sender.py) draws a moving pattern and publishes it; the receiver
(examples/receiver.py) receives it for a few seconds, prints frames per second, writes a PNG of
the last frame it received and checks that frame pixel for pixel. Both run with their own objects
folder and settings file in a temporary folder, so the demo never meets another program's senders.
Exits 0 only when the received frame is exactly what was sent.
"""
import argparse
import os
import shutil
import subprocess
import sys
import queue
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
# The build folder holds what the demo makes, so the source tree stays as it is.
BUILD = os.environ.get("VELTO_BUILD_DIR", os.path.join(HERE, "..", "build"))
MODES = {
    "interop": {},
    "cpu": {"CPU": 1},
    "memory": {"MemoryShare": 1},
}


def write_settings(path, values):
    """The settings file in the format of a registry export, which Windows users know."""
    lines = ["Windows Registry Editor Version 5.00", "", "[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]"]
    lines += ['"%s"=dword:%08x' % (name, value) for name, value in sorted(values.items())]
    with open(path, "w") as settings:
        settings.write("\r\n".join(lines) + "\r\n")
    os.chmod(path, 0o600)


class OutputLines:
    """The child's output, line by line, read on a thread so that every wait has a bound."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self.thread.start()

    def _pump(self, stream):
        for line in stream:
            self.lines.put(line)
        self.lines.put(None)

    def wait_for(self, expected, timeout):
        """Echoes lines until the expected one; False when the child ended or the time ran out."""
        try:
            while True:
                line = self.lines.get(timeout=timeout)
                if line is None:
                    return False
                sys.stdout.write(line)
                if line.strip() == expected:
                    return True
        except queue.Empty:
            return False

    def echo_rest(self, timeout=5):
        self.thread.join(timeout)
        while not self.lines.empty():
            line = self.lines.get()
            if line is not None:
                sys.stdout.write(line)


def stop(process, timeout=5):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", choices=sorted(MODES), default="interop")
    parser.add_argument("--buffering", action="store_true", help="pixel-buffer transfers (CPU and memory modes)")
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--size", default="640x480")
    parser.add_argument("--png", default=os.path.join(BUILD, "velto_demo_frame.png"),
                        help="where the received frame is written (default build/velto_demo_frame.png)")
    args = parser.parse_args()
    width, height = (int(part) for part in args.size.lower().split("x"))

    # Named objects are files: in memory, as the default folder is, frames never meet a disk.
    folder = tempfile.mkdtemp(prefix="velto-demo-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    sender = None
    try:
        objects = os.path.join(folder, "objects")
        os.mkdir(objects, 0o700)
        settings = dict(MODES[args.mode], **({"Buffering": 1} if args.buffering else {}))
        write_settings(os.path.join(folder, "user.reg"), settings)
        environment = dict(os.environ, VELTO_OBJECTS_DIR=objects, VELTO_REGISTRY=os.path.join(folder, "user.reg"),
                           PYTHONUNBUFFERED="1")
        environment.pop("DISPLAY", None)
        print("demo: mode %s%s, %d x %d, %.1f s" % (args.mode, ", buffered" if args.buffering else "", width, height,
                                                   args.seconds), flush=True)

        sender = subprocess.Popen([sys.executable, os.path.join(HERE, "sender.py"), "--name", "Velto Demo",
                                   "--width", str(width), "--height", str(height),
                                   "--seconds", str(args.seconds + 30)],
                                  env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        output = OutputLines(sender.stdout)
        if not output.wait_for("ready", 30):
            print("demo: the sender did not start", flush=True)
            return 1
        receiver = subprocess.run([sys.executable, os.path.join(HERE, "receiver.py"), "--name", "Velto Demo",
                                   "--seconds", str(args.seconds), "--png", args.png],
                                  env=environment, timeout=args.seconds + 60)
        stop(sender)
        output.echo_rest()
        print("demo: %s" % ("passed" if receiver.returncode == 0 else "FAILED"), flush=True)
        return receiver.returncode
    finally:
        if sender is not None:
            stop(sender)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

"""A program that tests start and read line by line, with bounded waits; closing (also on an
exception) ends it: SIGTERM first, then SIGKILL.

    with RunningProgram(["/usr/bin/python3", "-m", "velto", "send-pattern", "Cam"]) as sender:
        sender.wait_for("ready")            # raises ProgramError when it ends or the time passes
"""
import os
import queue
import subprocess
import threading
import time

PYTHON = "/usr/bin/python3"



def end_process(process):
    """Ends a process a test started, if it still runs: asked first, killed when it does not go."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(10)

class ProgramError(RuntimeError):
    pass


class RunningProgram:
    def __init__(self, arguments, env=None, cwd=None):
        self.arguments = [str(argument) for argument in arguments]
        self.lines = queue.Queue()
        self.seen = []
        self.process = subprocess.Popen(self.arguments, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, wanted, timeout=30.0):
        """The first line (after those read so far) that starts with wanted."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise ProgramError("%s: no line %r within %.0f s; it printed %r"
                                   % (self.arguments, wanted, timeout, self.seen)) from None
            if line is None:
                raise ProgramError("%s ended (%s) before %r; it printed %r"
                                   % (self.arguments, self.process.wait(), wanted, self.seen))
            self.seen.append(line)
            if line.startswith(wanted):
                return line

    def finish(self, timeout=60.0):
        """Waits for the program to end by itself: (exit code, every line it printed)."""
        code = self.process.wait(timeout)
        while True:
            line = self.lines.get(timeout=timeout)
            if line is None:
                return code, self.seen
            self.seen.append(line)

    def close(self):
        end_process(self.process)
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def python_environment(build_dir, display=False, opengl_platform=None):
    """The environment of a Python program under test: this test's objects folder and hive (inherited),
    the build's modules, and the private X display when it needs a window."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.path.join(os.path.abspath(build_dir), "python")
    environment.pop("DISPLAY", None)
    environment.pop("PYOPENGL_PLATFORM", None)
    if display:
        environment["DISPLAY"] = os.environ.get("VELTO_TEST_XDISPLAY", "")
    if opengl_platform:
        environment["PYOPENGL_PLATFORM"] = opengl_platform
    environment["PYGAME_HIDE_SUPPORT_PROMPT"] = "1"
    environment["SDL_AUDIODRIVER"] = "dummy"
    return environment

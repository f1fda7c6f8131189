"""A velto command-line program run by a test: its output read line by line with bounded waits, and
ended with Ctrl-C (then killed when it does not end)."""
import queue
import signal
import subprocess
import sys
import threading
import time


class VeltoCommand:
    def __init__(self, *arguments, environment=None):
        self.lines = []
        self._arrived = queue.Queue()
        self.process = subprocess.Popen([sys.executable, "-m", "velto"] + [str(word) for word in arguments],
                                        env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.process.stdout:
            self._arrived.put(line.rstrip("\n"))
        self._arrived.put(None)

    def wait_for(self, wanted, seconds=20, resend=None):
        """The first line from now on that contains wanted; raises AssertionError with the output when
        none comes in time or the program ends. resend() is called every quarter second meanwhile."""
        deadline = time.monotonic() + seconds
        while True:
            if resend is not None:
                resend()
            try:
                line = self._arrived.get(timeout=max(0.01, min(0.25, deadline - time.monotonic())))
            except queue.Empty:
                line = None
                if time.monotonic() < deadline:
                    continue
            if line is None:
                raise AssertionError("no line with %r from velto %s:\n%s" % (wanted, " ".join(self.process.args[3:]),
                                                                             "\n".join(self.lines)))
            self.lines.append(line)
            if wanted in line:
                return line

    def printed(self):
        """Every line so far, without waiting."""
        while True:
            try:
                line = self._arrived.get_nowait()
            except queue.Empty:
                return self.lines
            if line is None:
                self._arrived.put(None)
                return self.lines
            self.lines.append(line)

    def finished(self, seconds=30):
        """Every line of a program that ends by itself (killed when it does not in time)."""
        return self.stop(seconds, interrupt=False)

    def stop(self, seconds=15, interrupt=True):
        """Ctrl-C, then every line the program printed until it ended; its exit status in self.status."""
        if interrupt and self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            self.status = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.status = self.process.wait(10)
        while True:
            try:
                line = self._arrived.get(timeout=5)
            except queue.Empty:
                break
            if line is None:
                break
            self.lines.append(line)
        self.process.stdout.close()
        return self.lines

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

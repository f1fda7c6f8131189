"""velto_test_helper as a second process for Python tests: one command line, one answer line.

    with HelperProcess(build_dir, registry=path) as helper:
        helper.call("sender_listed", "Cam")      # "1"; raises HelperError on an "error ..." answer

Every wait is bounded, and closing (also on an exception) ends the process.
"""
import os
import queue
import subprocess
import threading


class HelperError(RuntimeError):
    pass


class HelperProcess:
    def __init__(self, build_dir, registry=None, timeout=10):
        program = os.path.join(build_dir, "bin", "velto_test_helper")
        environment = dict(os.environ)
        if registry is not None:
            environment["VELTO_REGISTRY"] = str(registry)
        environment.pop("VELTO_GL_HIDE", None)
        self.timeout = timeout
        self.lines = queue.Queue()
        self.process = subprocess.Popen([program], env=environment, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def call(self, *words):
        self.process.stdin.write(" ".join(str(word) for word in words) + "\n")
        self.process.stdin.flush()
        line = self.lines.get(timeout=self.timeout)
        if line is None:
            raise HelperError("the helper ended")
        line = line.rstrip("\n")
        if line == "ok":
            return ""
        if line.startswith("ok "):
            return line[3:]
        raise HelperError(line)

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

"""What the Python benchmarks share: a run in a temporary objects folder and hive, in one share mode,
with a `velto send-pattern` process as its sender."""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile


@contextlib.contextmanager
def pattern_sender_run(name, size, fps, mode):
    """Yields once the sender `name` publishes the test pattern at size ("WxH") and fps; then ends it
    and removes the folder. The share mode is written to the run's own hive first."""
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o700)
    os.environ["VELTO_OBJECTS_DIR"] = folder
    os.environ["VELTO_REGISTRY"] = os.path.join(folder, "user.reg")
    sender = None
    try:
        import velto
        velto.settings.write(share_mode=mode)
        sender = subprocess.Popen([sys.executable, "-m", "velto", "send-pattern", name, "--size", size, "--fps",
                                   str(fps)], stdout=subprocess.PIPE, text=True)
        for line in sender.stdout:
            if line.strip() == "ready":
                break
        else:
            sys.exit("the sender did not start")
        yield
    finally:
        if sender is not None:
            sender.terminate()
            sender.wait(10)
        shutil.rmtree(folder, ignore_errors=True)

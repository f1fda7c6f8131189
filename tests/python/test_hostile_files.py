"""Files a user (or a program of the same user) may leave where the library looks: a settings
file that is a FIFO or a directory must not hang or break a sender; the settings keep their
defaults and the library says so once."""
import os
import subprocess
import sys

import pytest

PROGRAM = """
import VeltoSDK
sender = VeltoSDK.VeltoSender()
receiver = VeltoSDK.VeltoReceiver()
print("made", receiver.GetWidth("Nobody"))
"""


@pytest.mark.parametrize("kind", ["fifo", "directory"])
def test_a_settings_file_that_is_no_file_gives_the_defaults_at_once(isolated_environment, kind):
    settings = isolated_environment / "user.reg"
    if kind == "fifo":
        os.mkfifo(settings, 0o600)
    else:
        settings.mkdir()
    environment = dict(os.environ, VELTO_REGISTRY=str(settings))
    finished = subprocess.run([sys.executable, "-c", PROGRAM], env=environment, capture_output=True, text=True,
                              timeout=60)
    assert finished.returncode == 0, finished.stderr
    assert finished.stdout.splitlines()[-1] == "made 0"
    lines = [line for line in finished.stderr.splitlines() if "user.reg" in line]
    assert lines == ["velto registry: %s: not a regular file, not read; every setting keeps its default" % settings]

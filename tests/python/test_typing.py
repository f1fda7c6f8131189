"""The type stubs of both native modules and the velto package, as a type checker sees them: stubtest
compares the stubs with the modules as built, mypy checks the package and a user's program, and
catches the mistakes the package refuses at run time."""
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

pytestmark = pytest.mark.skipif(subprocess.run([sys.executable, "-c", "import mypy"]).returncode != 0,
                                reason="mypy is not installed (Debian: mypy)")

GOOD_PROGRAM = '''
from typing import Optional
import numpy
import velto
import VeltoSDK

sender = velto.Sender("Camera", numpy.int64(640), 480)
sent: bool = sender.send_array(numpy.zeros((480, 640, 4), numpy.uint8))
receiver = velto.Receiver("Camera")
picture: Optional[numpy.ndarray] = receiver.receive_array()
width, height = receiver.size
names = [info.name for info in velto.senders()]
mode: str = velto.settings.read().share_mode
module_sender = VeltoSDK.VeltoSender()
published: bool = module_sender.CreateSender("Camera", 640, 480, 0)
module_sender.ReleaseSender(0)
'''

BAD_PROGRAM = '''
import velto
import VeltoSDK

velto.Sender(b"Camera", 640, 480)
velto.Receiver("Camera").size + 1
VeltoSDK.VeltoSender().CreateSender("Camera", 1.5, 480, 0)
velto.settings.write(dx9="no")
'''


def checked(build_dir, *arguments, cwd=None):
    python_folder = os.path.join(build_dir, "python")
    return subprocess.run([sys.executable, "-m"] + list(arguments), cwd=cwd or python_folder, capture_output=True,
                          text=True, timeout=240, env=dict(os.environ, MYPYPATH=python_folder))


def test_stubs_match_the_native_modules_as_built(build_dir):
    result = checked(build_dir, "mypy.stubtest", "--allowlist", os.path.join(HERE, "stubtest_allowlist.txt"),
                     "velto._native", "VeltoSDK")
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_package_and_a_users_program_type_check(build_dir, tmp_path):
    program = tmp_path / "program.py"
    program.write_text(GOOD_PROGRAM)
    # The program's imports are followed into the package (on MYPYPATH), whose errors count too.
    result = checked(build_dir, "mypy", "--no-incremental", "--cache-dir", os.devnull, str(program))
    assert result.returncode == 0, result.stdout


def test_the_checker_catches_what_the_package_refuses(build_dir, tmp_path):
    program = tmp_path / "program.py"
    program.write_text(BAD_PROGRAM)
    result = checked(build_dir, "mypy", "--no-incremental", "--cache-dir", os.devnull, str(program))
    lines = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert [int(line.split(":")[1]) for line in lines] == [5, 6, 7, 8], result.stdout

"""The toolkit examples run as users run them, in windows on the private X server, and move exact
pixels: pygame and moderngl senders read back by a headless receiver, pygame and pyglet receivers, the
NumPy/OpenCV reader and `velto show` fed by a headless `velto send-pattern`."""
import os

import numpy as np
import pytest

import velto

from pattern_check import exact_pattern
from programs.running_program import PYTHON, RunningProgram, python_environment

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
SIZE = "64x48"

pytestmark = pytest.mark.skipif(not os.environ.get("VELTO_TEST_XDISPLAY"), reason="needs the private X server")


@pytest.fixture
def programs(build_dir):
    """Starts programs with this test's objects folder and hive; every one is ended afterwards."""
    started = []

    def start(arguments, window=True):
        program = RunningProgram([PYTHON] + arguments, env=python_environment(build_dir, display=window,
                                                                             opengl_platform="glx" if window else None))
        started.append(program)
        return program

    yield start
    for program in started:
        program.close()


def example(name):
    return os.path.join(EXAMPLES, name)


def test_pygame_and_moderngl_senders_publish_exact_frames(programs):
    programs([example("pygame_sender.py"), "--name", "pygame", "--size", SIZE]).wait_for("ready")
    moderngl = programs([example("moderngl_sender.py"), "--name", "pygame", "--size", SIZE])
    assert moderngl.wait_for("published as") == "published as 'pygame_1'"
    moderngl.wait_for("ready")
    for name in ("pygame", "pygame_1"):
        with velto.Receiver(name) as receiver:
            picture = receiver.receive_array()
            assert picture.shape == (48, 64, 4) and exact_pattern(picture), name


@pytest.mark.parametrize("receiver", ["pygame_receiver.py", "pyglet_receiver.py"])
def test_window_receivers_get_exact_frames(programs, receiver, isolated_environment):
    programs(["-m", "velto", "send-pattern", "Cam", "--size", SIZE, "--fps", "200"], window=False).wait_for("ready")
    saved = isolated_environment / "frame.npy"
    code, lines = programs([example(receiver), "--name", "Cam", "--frames", "5", "--seconds", "60",
                            "--save", saved]).finish()
    assert code == 0, lines
    picture = np.load(saved)
    assert picture.shape == (48, 64, 4) and exact_pattern(picture)


def test_numpy_reader_and_show_get_exact_frames(programs, isolated_environment):
    import cv2

    programs(["-m", "velto", "send-pattern", "Cam", "--size", SIZE, "--fps", "200"], window=False).wait_for("ready")
    written = isolated_environment / "reader.png"
    code, lines = programs([example("numpy_reader.py"), "--name", "Cam", "--frames", "10", "--save", written],
                           window=False).finish()
    assert code == 0 and lines[-1].startswith("numpy reader: 10 frames of 64x48"), lines
    assert exact_pattern(cv2.cvtColor(cv2.imread(str(written), cv2.IMREAD_UNCHANGED), cv2.COLOR_BGRA2RGBA))

    shown = isolated_environment / "shown.png"
    code, lines = programs(["-m", "velto", "show", "Cam", "--frames", "3", "--seconds", "60", "--save", shown]).finish()
    assert code == 0, lines
    assert exact_pattern(cv2.cvtColor(cv2.imread(str(shown)), cv2.COLOR_BGR2RGB)), "the window shows the frame"

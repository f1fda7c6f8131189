"""Senders and receivers in every kind of GL context a headless program has: moderngl's standalone
EGL context (no surface at all), an EGL pbuffer, moderngl's standalone GLX context and a toolkit's
hidden window, through the velto package and through VeltoSDK, each in a process of its own and
checked pixel for pixel."""
import os

import numpy as np
import pytest

import velto

from pattern_check import exact_pattern
from programs.running_program import PYTHON, RunningProgram, python_environment

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "programs", "context_peer.py")
SIZE = (48, 32)
NEEDS_X = {"glx", "hidden-window"}

kinds = pytest.mark.parametrize("kind", ["egl-surfaceless", "egl-pbuffer", "glx", "hidden-window"])
modules = pytest.mark.parametrize("module", ["velto", "VeltoSDK"])


@pytest.fixture
def programs(build_dir):
    started = []

    def start(arguments, display=False):
        program = RunningProgram([PYTHON] + [str(argument) for argument in arguments],
                                 env=python_environment(build_dir, display=display))
        started.append(program)
        return program

    yield start
    for program in started:
        program.close()


def needs_display(kind):
    if kind in NEEDS_X and not os.environ.get("VELTO_TEST_XDISPLAY"):
        pytest.skip("needs the private X server")
    return kind in NEEDS_X


@kinds
@modules
def test_sender_in_each_context_kind(programs, kind, module):
    display = needs_display(kind)
    name = "%s-%s" % (kind, module)
    programs([PEER, kind, "send", module, name, "%dx%d" % SIZE, 3], display=display).wait_for("ready")
    with velto.Receiver(name) as receiver:
        picture = receiver.receive_array()
        assert picture is not None and picture.shape == (SIZE[1], SIZE[0], 4) and exact_pattern(picture)


@kinds
@modules
def test_receiver_in_each_context_kind(programs, kind, module, isolated_environment):
    display = needs_display(kind)
    programs(["-m", "velto", "send-pattern", "Pattern", "--size", "%dx%d" % SIZE, "--fps", "200"]).wait_for("ready")
    saved = isolated_environment / "frame.npy"
    code, lines = programs([PEER, kind, "receive", module, "Pattern", "0x0", 3, saved], display=display).finish()
    assert code == 0 and lines[-1] == "done 3", lines
    picture = np.load(saved)
    assert picture.shape == (SIZE[1], SIZE[0], 4) and exact_pattern(picture)


@pytest.mark.parametrize("backend", ["egl", "glx"])
def test_moderngl_headless_example_sends_and_receives(programs, backend, isolated_environment):
    display = needs_display("glx" if backend == "glx" else "egl-surfaceless")
    example = os.path.join(HERE, "..", "..", "examples", "moderngl_headless.py")
    sender = programs([example, "send", "Headless", "--backend", backend, "--size", "%dx%d" % SIZE], display=display)
    assert sender.wait_for("published as") == "published as 'Headless'"
    sender.wait_for("ready")
    saved = isolated_environment / "frame.npy"
    code, lines = programs([example, "receive", "Headless", "--backend", backend, "--frames", 3, "--seconds", 30,
                            "--save", saved], display=display).finish()
    assert code == 0 and lines[-1] == "received 3 frames of %dx%d" % SIZE, lines
    assert exact_pattern(np.load(saved))

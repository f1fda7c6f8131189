"""What the velto package is given: arguments no call could take raise TypeError or ValueError
(nothing is converted silently, nothing half done), failures of the system raise VeltoError with the
reason itself, and what is taken arrives exactly."""
import os

import numpy as np
import pytest

import gl_support
import velto
from OpenGL import GL
from velto import pattern

W, H = 40, 24


@pytest.fixture
def sender():
    with velto.Sender("Args", W, H) as published:
        yield published


@pytest.fixture
def receiver(sender):
    assert sender.send_array(pattern.frame_array(1, W, H))
    with velto.Receiver("Args") as following:
        yield following


def frame(dtype=np.uint8, shape=(H, W, 4)):
    return np.zeros(shape, dtype=dtype)


def read_only():
    picture = frame()
    picture.flags.writeable = False
    return picture


ARGUMENT_CASES = [
    # what, the call (given a sender and a receiver), the exception, words of its message
    ("a name in bytes", lambda s, r: velto.Sender(b"x", W, H), TypeError, "must be a str, not bytes"),
    ("a name that is no UTF-8 text", lambda s, r: velto.Sender("a\udcff", W, H), ValueError, "UTF-8"),
    ("an empty name", lambda s, r: velto.Sender("", W, H), ValueError, "cannot be empty"),
    ("a name too long", lambda s, r: velto.Sender("n" * 243, W, H), ValueError, "at most 242 bytes"),
    ("a registry block's name", lambda s, r: velto.Sender("VeltoSenderNames", W, H), ValueError,
     "registry's own blocks"),
    ("a zero width", lambda s, r: velto.Sender("Cam", 0, H), ValueError, "width must be between 1 and 4294967295"),
    ("a negative height", lambda s, r: velto.Sender("Cam", W, -4), ValueError, "between 1 and 4294967295, not -4"),
    ("a bool width", lambda s, r: velto.Sender("Cam", True, H), TypeError, "not a bool"),
    ("a float height", lambda s, r: velto.Sender("Cam", W, 1.5), TypeError, "not float"),
    ("a size beyond textures", lambda s, r: velto.Sender("Cam", 100000, H), ValueError, "larger than"),
    ("a receiver's name in bytes", lambda s, r: velto.Receiver(b"x"), TypeError, "must be a str"),
    ("float pixels", lambda s, r: s.send_array(np.full((H, W, 4), 0.5, np.float32)), TypeError, "not float32"),
    ("int32 pixels", lambda s, r: s.send_array(np.full((H, W, 4), 300, np.int32)), TypeError, "not int32"),
    ("a list of ints", lambda s, r: s.send_array([[[1, 2, 3, 4]]]), TypeError, "uint8"),
    ("two channels", lambda s, r: s.send_array(frame(shape=(H, W, 2))), ValueError, "(height, width, 4)"),
    ("a flat picture", lambda s, r: s.send_array(frame(shape=(H, W))), ValueError, "(height, width, 4)"),
    ("no rows", lambda s, r: s.send_array(frame(shape=(0, W, 4))), ValueError, "(height, width, 4)"),
    ("a resize to nothing", lambda s, r: s.resize(0, H), ValueError, "width must be between 1"),
    ("a resize beyond textures", lambda s, r: s.resize(2 ** 31, 64), ValueError, "larger than"),
    ("a resize beyond 32 bits", lambda s, r: s.resize(2 ** 32, 64), ValueError, "between 1 and 4294967295"),
    ("out that is a list", lambda s, r: r.receive_array(out=[0] * 10), TypeError, "NumPy array"),
    ("out of floats", lambda s, r: r.receive_array(out=frame(np.float32)), TypeError, "uint8"),
    ("out of three channels", lambda s, r: r.receive_array(out=frame(shape=(H, W, 3))), ValueError, "shape"),
    ("out read-only", lambda s, r: r.receive_array(out=read_only()), ValueError, "read-only"),
    ("out not contiguous", lambda s, r: r.receive_array(out=frame(shape=(H, 2 * W, 4))[:, ::2]), ValueError,
     "C-contiguous"),
    ("a texture name that is a float", lambda s, r: s.send(1.0), TypeError, "texture must be an integer"),
    ("dx9 as a string", lambda s, r: velto.settings.write(dx9="no"), TypeError, "True or False"),
    ("buffering as a number", lambda s, r: velto.settings.write(buffering=1), TypeError, "True or False"),
    ("an unknown share mode", lambda s, r: velto.settings.write(share_mode="gpu"), ValueError, "one of interop"),
    ("a share mode that is no str", lambda s, r: velto.settings.write(share_mode=1), TypeError, "a str"),
    ("too many senders", lambda s, r: velto.settings.write(max_senders=5000), ValueError, "1 to 4096"),
    ("a refused value beside a good one", lambda s, r: velto.settings.write(share_mode="cpu", max_senders=-1),
     ValueError, "1 to 4096"),
]


@pytest.mark.parametrize("what, call, error, words", ARGUMENT_CASES, ids=[case[0] for case in ARGUMENT_CASES])
def test_arguments_no_call_could_take_are_refused(sender, receiver, what, call, error, words):
    before = velto.settings.read()
    with pytest.raises(error) as raised:
        call(sender, receiver)
    assert words in str(raised.value)
    assert not isinstance(raised.value, velto.VeltoError)
    # Nothing was done by halves: the sender keeps its size, the settings are as they were.
    assert (sender.width, sender.height) == (W, H) and sender.name == "Args"
    assert velto.settings.read() == before
    assert [s.name for s in velto.senders()] == ["Args"]


def test_a_refused_size_leaves_the_callers_gl_error_queue_clean(sender):
    with gl_support.egl_pbuffer_context():
        with velto.Sender("InContext", W, H) as mine:
            with pytest.raises(ValueError):
                mine.resize(100000, 64)
            assert GL.glGetError() == GL.GL_NO_ERROR
            assert (mine.width, mine.height) == (W, H)


def test_rgb_arrays_are_sent_opaque_and_a_new_size_is_followed(sender, receiver):
    picture = pattern.frame_array(2, W, H)
    assert sender.send_array(np.ascontiguousarray(picture[..., :3]))
    received = receiver.receive_array()
    assert np.array_equal(received[..., :3], picture[..., :3]) and (received[..., 3] == 255).all()
    # An array of another size resizes the sender, as documented; an out of the old size stays untouched.
    bigger = pattern.frame_array(3, 64, 48)
    assert sender.send_array(bigger) and (sender.width, sender.height) == (64, 48)
    kept = received.copy()
    again = receiver.receive_array(out=received)
    assert again is not received and np.array_equal(again, bigger) and np.array_equal(received, kept)
    assert receiver.size == (64, 48)


@pytest.mark.parametrize("setup, words", [
    ("open folder", "refused: other users may enter it"),
    ("full list", "the sender list is full (1 senders"),
    ("dx9 headless", "the DX9 setting needs an OpenGL context of a window"),
], ids=["a folder others may enter", "a full sender list", "Direct3D 9 without a window"])
def test_failures_of_the_system_say_why(isolated_environment, monkeypatch, setup, words):
    held = []
    if setup == "open folder":
        folder = isolated_environment / "open"
        folder.mkdir()
        os.chmod(folder, 0o755)
        monkeypatch.setenv("VELTO_OBJECTS_DIR", str(folder))
    elif setup == "full list":
        velto.settings.write(max_senders=1)
        held.append(velto.Sender("First", W, H))
    else:
        velto.settings.write(dx9=True)
    try:
        with pytest.raises(velto.VeltoError) as raised:
            velto.Sender("Second", W, H)
        assert words in str(raised.value) and "printed" not in str(raised.value)
        if setup == "open folder":
            with pytest.raises(velto.VeltoError, match="refused"):
                velto.senders()
    finally:
        for sender in held:
            sender.close()

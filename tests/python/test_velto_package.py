"""The velto package as its users meet it: the live senders and the command line that lists them,
senders that tell the name they got and why they fail, receivers that follow their sender into
NumPy arrays (with or without an OpenGL context of the caller) or textures, and the settings."""
import ctypes
import json
import os
import threading
import time

import numpy as np
import pytest

import gl_support
from OpenGL import GL
import velto
from velto import pattern

from pattern_check import exact_pattern
from programs.running_program import PYTHON, RunningProgram, python_environment

W, H = 40, 24


def velto_command(build_dir, *arguments):
    return RunningProgram([PYTHON, "-m", "velto"] + list(arguments), env=python_environment(build_dir))


@pytest.fixture
def pattern_sender(build_dir):
    """`velto send-pattern` in a process of its own; yields a function that starts one."""
    started = []

    def start(name, width=W, height=H):
        program = velto_command(build_dir, "send-pattern", name, "--size", "%dx%d" % (width, height), "--fps", "200")
        started.append(program)
        program.wait_for("ready")
        return program

    yield start
    for program in started:
        program.close()


def egl_current_context():
    egl = ctypes.CDLL("libEGL.so.1")
    egl.eglGetCurrentContext.restype = ctypes.c_void_p
    return egl.eglGetCurrentContext()


def test_another_process_is_listed_and_received_exactly_without_gl_setup(build_dir, pattern_sender):
    pattern_sender("Camera", W, H)
    [found] = velto.senders()
    assert (found.name, found.size, found.format, found.format_name, found.active) == \
        ("Camera", (W, H), 87, "DXGI_FORMAT_B8G8R8A8_UNORM", True)
    assert found.share_handle >> 31 and found.host_path.endswith(("python3", "python3.11")) or found.host_path
    assert velto.active_sender() == found

    with velto_command(build_dir, "list") as listing:
        code, lines = listing.finish()
    assert code == 0 and lines[1].split()[:4] == ["*", "Camera", "%dx%d" % (W, H), "BGRA8"]
    with velto_command(build_dir, "list", "--json") as listing:
        code, lines = listing.finish()
    [entry] = json.loads("\n".join(lines))
    assert (entry["name"], entry["width"], entry["height"], entry["active"]) == ("Camera", W, H, True)

    with velto.Receiver("Camera") as receiver:
        picture = receiver.receive_array()
        assert picture.shape == (H, W, 4) and picture.dtype == np.uint8 and exact_pattern(picture)
        assert receiver.receive_array(out=picture) is picture and exact_pattern(picture)
        assert (receiver.name, receiver.width, receiver.height, receiver.connected) == ("Camera", W, H, True)
    assert egl_current_context() is None, "the headless context is not left current"


def test_sender_tells_the_published_name_and_follows_arrays_of_new_sizes():
    first = velto.Sender("Cam", W, H)
    with velto.Sender("Cam", W, H) as second, velto.Receiver("Cam_1") as receiver:
        assert (first.name, second.name) == ("Cam", "Cam_1")
        assert sorted(s.name for s in velto.senders()) == ["Cam", "Cam_1"]
        picture = pattern.frame_array(7, W, H)
        assert second.send_array(picture)
        received = receiver.receive_array()
        assert np.array_equal(received, picture)
        bigger = pattern.frame_array(8, 64, 48)
        assert second.send_array(bigger) and (second.width, second.height) == (64, 48)
        again = receiver.receive_array(out=received)
        assert again is not received and np.array_equal(again, bigger), "a new size gives a new array"
    assert [s.name for s in velto.senders()] == ["Cam"]
    first.close()
    first.close()
    assert velto.senders() == []


def test_receive_array_in_the_callers_context_puts_its_state_back():
    with gl_support.egl_pbuffer_context():
        sender = velto.Sender("Cam", W, H)
        picture = pattern.frame_array(3, W, H)
        sender.send_array(picture)
        mine = gl_support.create_texture(4, 4)
        GL.glBindTexture(GL.GL_TEXTURE_2D, mine)
        GL.glPixelStorei(GL.GL_PACK_ALIGNMENT, 8)
        with velto.Receiver("Cam") as receiver:
            assert np.array_equal(receiver.receive_array(), picture)
        assert GL.glGetIntegerv(GL.GL_TEXTURE_BINDING_2D) == mine
        assert GL.glGetIntegerv(GL.GL_PACK_ALIGNMENT) == 8
        assert GL.glGetIntegerv(GL.GL_DRAW_FRAMEBUFFER_BINDING) == 0
        assert GL.glGetError() == GL.GL_NO_ERROR
        sender.close()


def test_receive_texture_follows_a_new_size_and_copies_exactly(capfd):
    with gl_support.egl_pbuffer_context():
        texture = gl_support.create_texture(W, H)
        with velto.Sender("Cam", W, H) as sender, velto.Receiver("Cam") as receiver:
            source = gl_support.create_texture(W, H, gl_support.pattern(W, H, 1))
            assert sender.send(np.uint32(source))
            assert receiver.receive_texture(np.uint32(texture)), "a texture of the right size gets the first frame"
            assert np.array_equal(gl_support.read_texture(texture, W, H), gl_support.pattern(W, H, 1))

            sender.resize(64, 48)
            assert "GL_FRAMEBUFFER" not in capfd.readouterr().out, "a resize sends a real (blank) frame"
            assert receiver.receive_texture(texture) is False
            assert (receiver.width, receiver.height) == (64, 48)
            larger = gl_support.create_texture(64, 48)
            source = gl_support.create_texture(64, 48, gl_support.pattern(64, 48, 2))
            assert sender.send(source)
            assert receiver.receive_texture(larger)
            assert np.array_equal(gl_support.read_texture(larger, 64, 48), gl_support.pattern(64, 48, 2))
            with pytest.raises(velto.VeltoError, match="not a texture"):
                sender.send(987654)


def test_objects_stay_in_the_context_they_were_first_used_in():
    with velto.Sender("Cam", W, H) as headless:
        with gl_support.egl_pbuffer_context():
            with pytest.raises(velto.VeltoError, match="headless"):
                headless.send(gl_support.create_texture(W, H))
            with velto.Receiver("Cam") as receiver:
                receiver.receive_array()  # binds it to this context
                with gl_support.egl_pbuffer_context():
                    with pytest.raises(velto.VeltoError, match="not the one"):
                        receiver.receive_array()
    with pytest.raises(velto.VeltoError, match="no OpenGL context is current"):
        velto.Receiver("Cam").receive_texture(1)


def current_context():
    egl = ctypes.CDLL("libEGL.so.1")
    egl.eglGetCurrentContext.restype = ctypes.c_void_p
    glx = ctypes.CDLL("libGLX.so.0")
    glx.glXGetCurrentContext.restype = ctypes.c_void_p
    glx.glXGetCurrentDrawable.restype = ctypes.c_ulong
    return egl.eglGetCurrentContext(), glx.glXGetCurrentContext(), glx.glXGetCurrentDrawable()


@pytest.mark.parametrize("kind", ["egl", "glx"])
def test_headless_objects_set_the_callers_context_aside_and_put_it_back(kind):
    factory = gl_support.egl_pbuffer_context if kind == "egl" else gl_support.glx_window_context
    with velto.Sender("Cam", W, H) as sender, velto.Receiver("Cam") as receiver:
        sender.send_array(pattern.frame_array(1, W, H))  # a receiver takes only frames that were published
        assert receiver.receive_array() is not None  # both now live in the headless context
        with gl_support.require_context(factory):
            before = current_context()
            mine = gl_support.create_texture(W, H, gl_support.pattern(W, H, 4))
            sender.send_array(pattern.frame_array(5, W, H))
            assert np.array_equal(receiver.receive_array(), pattern.frame_array(5, W, H))
            assert current_context() == before
            assert gl_support.current_context_api() == kind
            assert np.array_equal(gl_support.read_texture(mine, W, H), gl_support.pattern(W, H, 4))


# A program with its own headless EGL context on the surfaceless display, which it terminates when done
# (as examples/headless_gl.py does): the package's private context must outlive that.
TERMINATES_THE_SURFACELESS_DISPLAY = """
import ctypes
import numpy as np
import velto
from velto import pattern
egl = ctypes.CDLL("libEGL.so.1")
egl.eglGetProcAddress.restype = ctypes.c_void_p
egl.eglInitialize.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
egl.eglTerminate.argtypes = [ctypes.c_void_p]
platform_display = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_void_p)(
    egl.eglGetProcAddress(b"eglGetPlatformDisplayEXT"))
with velto.Sender("Cam", 40, 24) as sender, velto.Receiver("Cam") as receiver:
    for frame in (1, 2):
        sender.send_array(pattern.frame_array(frame, 40, 24))
        print("frame", frame, np.array_equal(receiver.receive_array(), pattern.frame_array(frame, 40, 24)), flush=True)
        surfaceless = platform_display(0x31DD, None, None)
        assert egl.eglInitialize(surfaceless, None, None) and egl.eglTerminate(surfaceless)
"""


def test_headless_objects_outlive_a_program_terminating_its_own_egl_display(build_dir):
    with RunningProgram([PYTHON, "-c", TERMINATES_THE_SURFACELESS_DISPLAY], env=python_environment(build_dir)) as program:
        code, lines = program.finish()
    assert (code, [line for line in lines if line.startswith("frame")]) == (0, ["frame 1 True", "frame 2 True"])


def test_a_receiver_without_sender_gives_none_and_follows_the_active_one():
    with velto.Receiver() as receiver:
        assert receiver.receive_array() is None and not receiver.connected
        assert (receiver.width, receiver.height) == (0, 0)
        with velto.Sender("Later", W, H) as sender:
            assert (receiver.name, receiver.width) == ("Later", W)
            sender.send_array(pattern.frame_array(1, W, H))
            assert np.array_equal(receiver.receive_array(), pattern.frame_array(1, W, H))


@pytest.mark.parametrize("mode, values", [("interop", {"CPU": 0, "MemoryShare": 0}), ("cpu", {"CPU": 1, "MemoryShare": 0}),
                                          ("memory", {"CPU": 0, "MemoryShare": 1})])
def test_each_share_mode_written_by_settings_carries_exact_pixels(mode, values, build_dir):
    written = velto.settings.write(share_mode=mode)
    assert written.share_mode == mode
    assert {name: written.values[name] for name in values} == values
    with velto.Sender("Cam", W, H) as sender, velto.Receiver("Cam") as receiver:
        for frame in (1, 2):
            sender.send_array(pattern.frame_array(frame, W, H))
            assert np.array_equal(receiver.receive_array(), pattern.frame_array(frame, W, H))
    with velto_command(build_dir, "settings") as shown:
        code, lines = shown.finish()
    assert code == 0 and lines[0] == "share mode: " + mode


def received_after_sending(sender, receiver, picture, out, attempts=50):
    """Sends and receives until the array holds the picture: a memory-share sender that grew makes
    its block anew only after the receiver let go of the old one, a frame later."""
    for _ in range(attempts):
        assert sender.send_array(picture)
        got = receiver.receive_array(out=out)
        if got is not None and np.array_equal(got, picture):
            return got
    return None


@pytest.mark.parametrize("mode", ["interop", "cpu", "memory"])
def test_receive_array_follows_new_sizes_in_each_share_mode(mode):
    velto.settings.write(share_mode=mode)
    with velto.Sender("Cam", W, H) as sender, velto.Receiver("Cam") as receiver:
        out = None
        # Odd widths too: rows of no multiple of eight bytes, and sizes up and down.
        for frame, (width, height) in enumerate([(W, H), (W, H), (67, 33), (67, 33), (13, 7), (13, 7)], start=1):
            picture = pattern.frame_array(frame, width, height)
            got = received_after_sending(sender, receiver, picture, out)
            assert got is not None, "frame %d (%dx%d)" % (frame, width, height)
            assert (got is out) == (out is not None and out.shape == picture.shape)
            out = got


def test_settings_command_changes_values_and_refuses_bad_ones(build_dir):
    with velto_command(build_dir, "settings", "--mode", "cpu", "--buffering", "on", "--max-senders", "25") as changed:
        code, lines = changed.finish()
    assert code == 0 and any(line.split()[:2] == ["Buffering", "1"] for line in lines)
    current = velto.settings.read()
    assert (current.share_mode, current.buffering, current.max_senders) == ("cpu", True, 25)
    with velto_command(build_dir, "settings", "--max-senders", "0") as reset:
        assert reset.finish()[0] == 0
    assert velto.settings.read().values["MaxSenders"] is None
    with pytest.raises(ValueError):
        velto.settings.write(share_mode="gpu")


def choose_in_panel(receiver, fifo, *options):
    """receiver.select() with VeltoPanel scripted to act once a line arrives on fifo; the line is written
    once the receiver has seen the program running (a program that ends unseen counts as never started)."""
    os.mkfifo(fifo)
    answer = []
    choosing = threading.Thread(target=lambda: answer.append(
        receiver.select("--terminal --wait-for-line %s %s" % (fifo, " ".join(options)), timeout=30)))
    choosing.start()
    line = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    try:
        deadline = time.monotonic() + 30
        while not receiver._native.panel_seen and choosing.is_alive() and time.monotonic() < deadline:
            time.sleep(0.01)
        os.write(line, b"go\n")
        choosing.join(60)
    finally:
        os.close(line)
        os.unlink(fifo)
    assert not choosing.is_alive()
    return answer[0]


def test_select_registers_the_packaged_panel_and_follows_the_choice(isolated_environment):
    with velto.Sender("Cam", W, H) as cam, velto.Sender("Other", W, H) as other, \
            velto.Receiver("Cam") as receiver:
        cam.send_array(pattern.frame_array(1, W, H))
        other.send_array(pattern.frame_array(2, W, H))
        assert np.array_equal(receiver.receive_array(), pattern.frame_array(1, W, H))
        assert choose_in_panel(receiver, isolated_environment / "go", "--select", "Other") == "Other"
        assert "InstallPath" in (isolated_environment / "user.reg").read_text()
        picture = receiver.receive_array()
        assert receiver.name == "Other" and np.array_equal(picture, pattern.frame_array(2, W, H))
        assert choose_in_panel(receiver, isolated_environment / "go", "--cancel") is None
        assert receiver.name == "Other"

"""A Python sender as other processes see it: the pixels of its shared texture, its name in the
machine-wide list, its size, the settings an engine starts with, and bad input from Python."""
import gc
import time

import numpy as np
import pytest

import gl_support  # noqa: F401  (chooses PyOpenGL's platform before OpenGL is imported)
from OpenGL import GL
import VeltoSDK

from mode_peer import PeerProcess, expected_digest, write_settings
from programs.helper_process import HelperError, HelperProcess

W, H = 6, 4
GL_TEXTURE_2D = 0x0DE1
# Boost.Python refuses what it cannot convert before the system sees it: ArgumentError (a
# TypeError) for a wrong argument list, OverflowError for a number out of range.
CONVERSION_ERRORS = (TypeError, OverflowError)


@pytest.fixture
def gl():
    with gl_support.egl_pbuffer_context() as context:
        yield context


@pytest.fixture
def helper(build_dir, isolated_environment):
    with HelperProcess(build_dir, registry=isolated_environment / "user.reg") as process:
        yield process


@pytest.fixture
def peers(isolated_environment):
    started = []

    def start(settings=None, hide=None, registry=None):
        path = registry or isolated_environment / ("peer%d.reg" % len(started))
        peer = PeerProcess(path, settings, hide=hide)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.close()


def texture_of(image):
    return gl_support.create_texture(image.shape[1], image.shape[0], image)


def published(helper, name):
    """(width, height, format, BGRA image (h, w, 4)) of a sender's shared texture, opened as a
    receiving process opens it: by the share handle in the sender's record."""
    handle = int(helper.call("registry_query", name).split()[2], 16) & 0xFFFFFFFF
    width, height, texture_format, pixels = helper.call("d3d11_open_read", "0x%08x" % handle).split()
    width, height = int(width), int(height)
    image = np.frombuffer(bytes.fromhex(pixels), dtype=np.uint8).reshape(height, width, 4)
    return width, height, int(texture_format), image


def as_bgra(rgba):
    return rgba[..., [2, 1, 0, 3]]


def listed(helper, name):
    return name.encode().hex() in helper.call("registry_names").split()


def test_frames_reach_another_process_pixel_for_pixel(gl, helper):
    image = gl_support.pattern(W, H, 3)
    texture = texture_of(image)
    sender = VeltoSDK.VeltoSender()
    assert sender.CreateSender("Cam", W, H, 0) is True
    assert sender.SendTexture(texture, GL_TEXTURE_2D, W, H, False, 0) is True
    width, height, texture_format, shared = published(helper, "Cam")
    assert (width, height, texture_format) == (W, H, 87)
    assert (shared == as_bgra(image)).all(), "BGRA in Direct3D, GL row 0 first"

    assert sender.SendTexture(texture, GL_TEXTURE_2D, W, H, True, 0) is True
    assert (published(helper, "Cam")[3] == as_bgra(image)[::-1]).all(), "invert reverses the rows"
    sender.ReleaseSender(0)


def test_a_new_size_resizes_and_publishes_that_frame_at_once(gl, helper):
    sender = VeltoSDK.VeltoSender()
    assert sender.CreateSender("Cam", W, H, 0)
    small = gl_support.pattern(W, H, 1)
    assert sender.SendTexture(texture_of(small), GL_TEXTURE_2D, W, H, False, 0)
    large = gl_support.pattern(2 * W, H + 2, 2)
    large_texture = texture_of(large)
    assert sender.SendTexture(large_texture, GL_TEXTURE_2D, 2 * W, H + 2, False, 0) is True
    width, height, _, shared = published(helper, "Cam")
    assert (width, height) == (2 * W, H + 2)
    assert (shared == as_bgra(large)).all(), "the new texture never shows receivers a blank frame"
    assert VeltoSDK.VeltoReceiver().GetWidth("Cam") == 2 * W
    again = gl_support.pattern(2 * W, H + 2, 3)
    assert sender.SendTexture(texture_of(again), GL_TEXTURE_2D, 2 * W, H + 2, False, 0)
    assert (published(helper, "Cam")[3] == as_bgra(again)).all()


def test_taken_names_get_numbered_across_processes(peers, helper):
    senders = [peers() for _ in range(3)]
    for peer in senders:
        assert peer.call("sender", "Cam", W, H) == "True"
    assert [listed(helper, name) for name in ("Cam", "Cam_1", "Cam_2", "Cam_3")] == [True, True, True, False]
    senders[0].call("release_sender")
    assert not listed(helper, "Cam")
    assert listed(helper, "Cam_1")


def sender_and_receiver_of(peers, name):
    """A sender process publishing frame 1 and a receiver process that has received it."""
    sender, receiver = peers(), peers()
    assert sender.call("sender", name, W, H) == "True"
    assert sender.call("send", 1, 0) == "True"
    receiver.call("receiver")
    assert receiver.call("create", name, W, H, 0) == "True"
    assert receiver.receive(name, W, H)[:2] == (True, expected_digest(W, H, 1))
    return sender, receiver


def test_creating_again_withdraws_the_earlier_sender_and_its_receivers_see_it_vanish(peers, helper):
    sender, receiver = sender_and_receiver_of(peers, "Cam")

    assert sender.call("recreate", "Other", W, H) == "True"
    assert not listed(helper, "Cam") and listed(helper, "Other")
    with pytest.raises(HelperError):
        helper.call("registry_query", "Cam")
    copied, _, elapsed = receiver.receive("Cam", W, H)
    assert not copied and elapsed >= 80, "vanished: one pause"
    assert receiver.receive("Cam", W, H)[0] is False
    assert sender.call("send", 2, 0) == "True"
    assert receiver.receive("Other", W, H)[0] is True  # connects
    assert receiver.receive("Other", W, H)[:2] == (True, expected_digest(W, H, 2))

    assert sender.call("recreate", "Other", W, H) == "True"
    assert listed(helper, "Other") and not listed(helper, "Other_1"), "its own name is free again"
    assert sender.call("send", 3, 0) == "True"
    assert receiver.receive("Other", W, H)[0] is True  # a new texture under the same name: reconnects
    assert receiver.receive("Other", W, H)[:2] == (True, expected_digest(W, H, 3))
    printed = "".join(receiver.finish())
    assert "CreateInterop error" not in printed, printed


@pytest.mark.parametrize("ending", ["released", "freed"])
def test_a_process_whose_gl_context_is_gone_gives_back_the_shared_texture(peers, helper, ending):
    sender, receiver = sender_and_receiver_of(peers, "Cam")
    handle = "0x%08x" % (int(helper.call("registry_query", "Cam").split()[2], 16) & 0xFFFFFFFF)

    for peer, release in ((sender, "release_sender"), (receiver, "release_receiver")):
        peer.call("drop_context")
        peer.call(release if ending == "released" else "free")
        if peer is sender:
            assert helper.call("d3d11_open_read", handle), "the receiver's link still holds it"
            helper.call("d3d_release")
    with pytest.raises(HelperError):
        helper.call("d3d11_open_read", handle)
    said = "ReleaseInterop - no GL context : DirectX side of the link released, GL objects left\n"
    for peer in (sender, receiver):
        assert peer.finish().count(said) == 1


def test_zero_size_shows_the_error_box_and_lists_nothing(gl, helper, capfd):
    sender = VeltoSDK.VeltoSender()
    assert sender.CreateSender("Cam", 0, H, 0) is False
    assert "ERROR: Cannot initialize sender with zero size." in capfd.readouterr().err
    assert not listed(helper, "Cam")


def test_the_name_leaves_the_list_on_release_and_when_freed(gl, helper):
    sender = VeltoSDK.VeltoSender()
    assert sender.CreateSender("Cam", W, H, 0)
    started = time.monotonic()
    sender.ReleaseSender(0)
    assert time.monotonic() - started < 0.5
    assert not listed(helper, "Cam")
    assert sender.CreateSender("Cam", W, H, 0), "a released sender can publish again"
    assert listed(helper, "Cam")
    started = time.monotonic()
    del sender
    gc.collect()
    assert time.monotonic() - started < 0.5
    assert not listed(helper, "Cam")
    assert VeltoSDK.VeltoReceiver().GetWidth("Cam") == 0


def test_release_pauses_as_asked(gl):
    sender = VeltoSDK.VeltoSender()
    assert sender.CreateSender("Cam", W, H, 0)
    started = time.monotonic()
    sender.ReleaseSender(1000)
    assert 0.9 <= time.monotonic() - started < 3


def test_settings_a_new_engine_starts_with(helper, isolated_environment):
    registry = isolated_environment / "user.reg"
    write_settings(registry, {"CPU": 2, "MaxSenders": 25})
    assert helper.call("engine_flags") == "dx9=0 cpu=0 memoryshare=0 buffering=0 maxsenders=25"
    write_settings(registry, {"CPU": 1, "DX9": 0})
    assert helper.call("engine_flags") == "dx9=0 cpu=1 memoryshare=0 buffering=0 maxsenders=10"


def test_missing_interop_stores_cpu_mode_for_later_processes(peers, helper, isolated_environment):
    registry = isolated_environment / "user.reg"
    sender = peers(hide="wglDXCloseDeviceNV", registry=registry)
    assert sender.call("sender", "Cam", W, H) == "True"
    assert sender.call("send", 4, 0) == "True"
    assert (published(helper, "Cam")[3] == as_bgra(gl_support.pattern(W, H, 4))).all(), "CPU copy still delivers"
    assert "cpu=1" in helper.call("engine_flags").split()
    with open(registry) as hive:
        assert '"CPU"=dword:00000001' in hive.read()


def test_bad_input_is_refused_without_touching_the_sender(gl, helper):
    sender = VeltoSDK.VeltoSender()
    assert sender.CreateSender("n" * 256, W, H, 0) is False
    assert sender.CreateSender(None, W, H, 0) is False
    for arguments in (("Cam", -1, H, 0), ("Cam", W, 2 ** 32, 0), ("Cam", W, H, -5), ("Cam", W)):
        with pytest.raises(CONVERSION_ERRORS):
            sender.CreateSender(*arguments)
    assert not listed(helper, "Cam")

    longest = "n" * 255
    helper.call("registry_list", longest)
    assert sender.CreateSender(longest, W, H, 0) is False, "taken, and no room for a suffix"
    assert sender.CreateSender("n" * 243, W, H, 0) is False, "free, but its access mutex could not be named"
    assert sender.CreateSender("Cam", W, H, 0) is True
    texture = texture_of(gl_support.pattern(W, H, 5))
    for arguments in ((-1, GL_TEXTURE_2D, W, H, False, 0), (texture, GL_TEXTURE_2D, W, H, False, -1)):
        with pytest.raises(CONVERSION_ERRORS):
            sender.SendTexture(*arguments)
    with pytest.raises(CONVERSION_ERRORS):
        sender.ReleaseSender(-1)
    assert sender.SendTexture(texture, GL_TEXTURE_2D, W, H, False, 0) is True, "the instance is unchanged"
    assert listed(helper, "Cam")


def test_a_name_with_a_zero_byte_is_refused_with_a_line_not_cut(gl, helper, capfd):
    sender = VeltoSDK.VeltoSender()
    assert sender.CreateSender("a\x00b", W, H, 0) is False
    assert "VeltoSender::CreateSender - a sender name cannot hold a zero byte" in capfd.readouterr().out
    assert not listed(helper, "a")
    with pytest.raises(TypeError):
        sender.CreateSender(b"Cam", W, H, 0)


@pytest.mark.parametrize("name, width, height, format, reason", [
    ("n" * 243, W, H, 0, "a sender name is 1 to 242 bytes"),
    ("Other", 0, H, 0, None),  # the zero-size box
    ("Other", W, H, 12345, "texture format 12345 cannot be shared"),
], ids=["long-name", "zero-size", "unknown-format"])
def test_a_second_create_that_fails_leaves_the_first_sender_published(gl, helper, capfd, name, width, height,
                                                                      format, reason):
    sender = VeltoSDK.VeltoSender()
    assert sender.CreateSender("Cam", W, H, 0) is True
    capfd.readouterr()
    assert sender.CreateSender(name, width, height, format) is False
    captured = capfd.readouterr()
    if reason:
        assert reason in captured.out
    else:
        assert "Cannot initialize sender with zero size." in captured.err
    assert listed(helper, "Cam")
    assert sender.SendTexture(texture_of(gl_support.pattern(W, H, 2)), GL_TEXTURE_2D, W, H, False, 0) is True


def test_a_texture_id_that_names_no_texture_is_reported_not_fatal(gl, capfd):
    sender = VeltoSDK.VeltoSender()
    assert sender.CreateSender("Cam", W, H, 0)
    result = sender.SendTexture(987654, GL_TEXTURE_2D, W, H, False, 0)
    printed = capfd.readouterr().out
    assert result is False or "GL_FRAMEBUFFER_INCOMPLETE" in printed
    assert GL.glGetError() == GL.GL_NO_ERROR
    assert sender.SendTexture(texture_of(gl_support.pattern(W, H, 1)), GL_TEXTURE_2D, W, H, False, 0)

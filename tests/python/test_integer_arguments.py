"""Integer arguments as GL toolkits hand them over: NumPy integer scalars (what PyOpenGL's
glGenTextures returns) work wherever an int does, pixel for pixel; NumPy bools, floats, strings
and numbers out of the 32-bit range are refused before the system sees them; a bool is 0 or 1,
as in Boost.Python's own conversion."""
import numpy as np
import pytest

import gl_support
import VeltoSDK

W, H = 8, 6
GL_TEXTURE_2D = 0x0DE1


@pytest.fixture
def gl():
    with gl_support.egl_pbuffer_context() as context:
        yield context


def test_numpy_integers_send_and_receive_exact_pixels(gl):
    image = gl_support.pattern(W, H, 3)
    source = np.uint32(gl_support.create_texture(W, H, image))
    target = np.int64(gl_support.create_texture(W, H))
    sender, receiver = VeltoSDK.VeltoSender(), VeltoSDK.VeltoReceiver()
    assert sender.CreateSender("Cam", np.uint16(W), np.int32(H), np.uint8(0)) is True
    assert sender.SendTexture(source, np.uint32(GL_TEXTURE_2D), np.uint64(W), np.int8(H), False, np.uint32(0))
    assert receiver.pyCreateReceiver("Cam", np.uint32(W), np.uint32(H), False) is True
    assert receiver.pyReceiveTexture("Cam", np.uint32(W), np.uint32(H), target, np.array(GL_TEXTURE_2D), False,
                                     np.int16(0)) is True
    assert np.array_equal(gl_support.read_texture(int(target), W, H), image)
    sender.ReleaseSender(np.uint32(0))


@pytest.mark.parametrize("value, error", [
    (np.bool_(True), TypeError), (1.0, TypeError), (np.float32(1), TypeError),
    ("3", TypeError), (None, TypeError),
    (-1, OverflowError), (np.int64(-1), OverflowError), (2 ** 32, OverflowError), (np.uint64(2 ** 32), OverflowError),
    (2 ** 70, OverflowError),
])
def test_values_that_are_no_32_bit_unsigned_integer_are_refused(value, error):
    sender = VeltoSDK.VeltoSender()
    with pytest.raises(error):
        sender.SendTexture(value, GL_TEXTURE_2D, W, H, False, 0)
    with pytest.raises(error):
        sender.ReleaseSender(value)
    with pytest.raises(error):
        VeltoSDK.VeltoReceiver().pyCreateReceiver("Cam", value, H, False)


@pytest.mark.parametrize("value, error", [(np.int64(2 ** 31), OverflowError), (np.int64(-2 ** 31 - 1), OverflowError),
                                          (0.0, TypeError)])
def test_adapter_index_keeps_the_signed_range(value, error):
    with pytest.raises(error):
        VeltoSDK.VeltoSender().SetAdapter(value)
    assert VeltoSDK.VeltoReceiver().SetAdapter(np.int32(-1)) == VeltoSDK.VeltoReceiver().SetAdapter(-1)


def test_a_bool_is_taken_as_0_or_1_as_boost_pythons_own_conversion_takes_it(gl):
    source = gl_support.create_texture(W, H, gl_support.pattern(W, H, 5))
    sender = VeltoSDK.VeltoSender()
    assert sender.CreateSender("Cam", W, H, False) is True  # format 0: the default
    assert sender.SendTexture(source, GL_TEXTURE_2D, W, H, False, False) is True
    assert sender.SetAdapter(False) == VeltoSDK.VeltoSender().SetAdapter(0)
    sender.ReleaseSender(True)

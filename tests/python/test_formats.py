"""Every texture format a Direct3D 11 sender may choose, between a sender and a receiver process, for
every pairing of GPU interop and CPU copy, with and without pixel buffers. Both peers draw and read
RGBA8 textures, so a frame arrives as its RGBA8 bytes after one trip through the shared format:
exact for 8-bit, 10-bit colour and float formats, alpha rounded to two bits in 10-10-10-2. A
swapped red and blue or bytes moved in the wrong layout change every pixel."""
import hashlib

import numpy as np
import pytest

import gl_support
from mode_peer import PeerProcess

W, H = 50, 30

# DXGI format codes: B8G8R8A8, R8G8B8A8 and their sRGB forms (no sRGB encoding acts on the copies),
# R10G10B10A2, R16G16B16A16_FLOAT, R32G32B32A32_FLOAT
FORMATS = [87, 28, 91, 29, 24, 10, 2]

MODES = {"interop": {}, "cpu": {"CPU": 1}}
PAIRS = [("interop", "interop"), ("interop", "cpu"), ("cpu", "interop"), ("cpu", "cpu")]


def arriving_image(texture_format, seed):
    image = gl_support.pattern(W, H, seed).copy()
    if texture_format == 24:
        alpha = np.rint(image[..., 3].astype(np.float64) * 3 / 255)
        image[..., 3] = (alpha * 85).astype(np.uint8)
    return image


def arriving_digest(texture_format, seed):
    return hashlib.sha256(arriving_image(texture_format, seed).tobytes()).hexdigest()


@pytest.mark.parametrize("buffering", [False, True], ids=["direct", "buffered"])
@pytest.mark.parametrize("sender_mode,receiver_mode", PAIRS, ids=["%s-to-%s" % pair for pair in PAIRS])
def test_every_format_arrives_exactly(isolated_environment, sender_mode, receiver_mode, buffering):
    lag = sum(buffering and mode == "cpu" for mode in (sender_mode, receiver_mode))

    def settings(mode):
        return dict(MODES[mode], Buffering=1) if buffering else MODES[mode]

    with PeerProcess(isolated_environment / "sender.reg", settings(sender_mode)) as sender, \
            PeerProcess(isolated_environment / "receiver.reg", settings(receiver_mode)) as receiver:
        for texture_format in FORMATS:
            name = "Format%d" % texture_format
            assert sender.call("sender", name, W, H, texture_format) == "True", sender.output
            receiver.call("receiver")
            for frame in range(1, 3 + lag):
                assert sender.call("send", frame, 0) == "True", (texture_format, frame, sender.output)
                if frame == 1:
                    assert receiver.call("create", name, W, H, 0) == "True"
                copied, digest, _ = receiver.receive(name, W, H)
                assert copied, (texture_format, frame, receiver.output)
                if frame > lag:
                    assert digest == arriving_digest(texture_format, frame - lag), \
                        (texture_format, frame, sender.output, receiver.output)
            sender.call("release_sender")


@pytest.mark.parametrize("receiver_mode", ["interop", "cpu"])
def test_every_format_reaches_a_numpy_array_exactly(isolated_environment, receiver_mode):
    """receive_array reads the shared texture (or its staging copy) into CPU memory in its own
    format: the bytes must be those a receive into an RGBA8 texture gives, top row first."""
    import velto
    velto.settings.write(share_mode=receiver_mode)
    with PeerProcess(isolated_environment / "sender.reg") as sender:
        for texture_format in FORMATS:
            name = "Array%d" % texture_format
            assert sender.call("sender", name, W, H, texture_format) == "True", sender.output
            assert sender.call("send", 4, 0) == "True", (texture_format, sender.output)
            with velto.Receiver(name) as receiver:
                picture = receiver.receive_array()
            assert picture is not None and np.array_equal(picture, arriving_image(texture_format, 4)[::-1]), \
                texture_format
            sender.call("release_sender")

"""Python threads of a program keep running while the library waits: through ReleaseSender's pause,
a send that waits on an access mutex another process holds, and the velto package's frame copies;
and closing a receiver from another thread leaves the receiving thread a clean answer."""
import threading
import time

import numpy as np
import pytest

import gl_support
import velto
import VeltoSDK
from OpenGL import GL

from programs.helper_process import HelperProcess

W, H = 64, 48
MARGIN = 0.01  # seconds at each end of a call in which the calling thread may still hold the interpreter


class Ticker:
    """Another Python thread that notes the time every millisecond, as far as the interpreter lets it."""

    def __init__(self):
        self.ticks = []
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stopping:
            self.ticks.append(time.monotonic())
            time.sleep(0.001)  # about a thousand ticks a second, where the interpreter lets it run

    def __enter__(self):
        self.thread.start()
        while not self.ticks:
            time.sleep(0.001)
        return self

    def __exit__(self, *exc):
        self.stopping = True
        self.thread.join(10)

    def ticks_during(self, call):
        """Runs call; (its result, its seconds, how many ticks fell well inside it)."""
        started = time.monotonic()
        result = call()
        ended = time.monotonic()
        inside = [tick for tick in list(self.ticks) if started + MARGIN < tick < ended - MARGIN]
        return result, ended - started, len(inside)


@pytest.fixture
def helper(build_dir):
    with HelperProcess(build_dir) as process:
        yield process


@pytest.fixture
def context():
    with gl_support.egl_pbuffer_context():
        yield


def sender_texture():
    return gl_support.create_texture(W, H, gl_support.pattern(W, H, 1))


def test_release_senders_pause_lets_other_threads_run(context):
    sender = VeltoSDK.VeltoSender()
    assert sender.CreateSender("Paused", W, H, 0)
    with Ticker() as ticker:
        _, seconds, inside = ticker.ticks_during(lambda: sender.ReleaseSender(300))
    assert seconds >= 0.3 and inside > 0


def test_a_held_access_mutex_wait_lets_other_threads_run(context, helper):
    sender = VeltoSDK.VeltoSender()
    assert sender.CreateSender("Held", W, H, 0)
    texture = sender_texture()
    assert sender.SendTexture(texture, GL.GL_TEXTURE_2D, W, H, False, 0)
    package_sender = velto.Sender("HeldToo", W, H)
    picture = gl_support.pattern(W, H, 2)
    assert package_sender.send_array(picture)
    for name in ("Held_VeltoAccessMutex", "HeldToo_VeltoAccessMutex"):
        helper.call("open_mutex", name)
        assert helper.call("lock", name, 1000) == "WAIT_OBJECT_0"
    try:
        with Ticker() as ticker:
            for send in (lambda: sender.SendTexture(texture, GL.GL_TEXTURE_2D, W, H, False, 0),
                         lambda: package_sender.send_array(picture)):
                sent, seconds, inside = ticker.ticks_during(send)
                # The frame waits for the mutex (67 ms) and is refused; other threads ran meanwhile.
                assert sent is False and seconds > 0.05 and inside > 0
    finally:
        for name in ("Held_VeltoAccessMutex", "HeldToo_VeltoAccessMutex"):
            helper.call("unlock", name)
        package_sender.close()
        sender.ReleaseSender(0)
        gl_support.delete_textures(texture)


def test_closing_a_receiver_from_another_thread_ends_its_receive_loop_cleanly():
    with velto.Sender("Closing", W, H) as sender:
        assert sender.send_array(gl_support.pattern(W, H, 3))
        receiver = velto.Receiver("Closing")
        answers, failures = [], []
        started = threading.Event()

        def receive_until_closed():
            while True:
                try:
                    receiver.receive_array()  # a new array each time: the frame waits in the receiver first
                except velto.VeltoError as error:
                    answers.append(str(error))
                    return
                except Exception as error:  # noqa: BLE001 - any other exception is the fault
                    failures.append(repr(error))
                    return
                started.set()

        thread = threading.Thread(target=receive_until_closed)
        thread.start()
        assert started.wait(10)
        receiver.close()
        thread.join(10)
        assert not thread.is_alive() and failures == [] and answers == ["the receiver is closed"]

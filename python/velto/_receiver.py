"""velto.Receiver: the frames of one sender, into an OpenGL texture or into a NumPy array."""
import threading
import time
from typing import TYPE_CHECKING, Optional, SupportsIndex, Tuple

from velto import _frames, _native, _panel
from velto._arguments import Closing, decode_name, encode_name, uint32
from velto._native import VeltoError

if TYPE_CHECKING:
    import numpy

GL_TEXTURE_2D = 0x0DE1
# A started VeltoPanel that has not shown itself by then never will (it is not the cooperating program).
PANEL_START_SECONDS = 10.0
PANEL_POLL_SECONDS = 0.02


def check_output_array(out, numpy):
    """Raises for an array that receive_array could never write a frame into."""
    if not isinstance(out, numpy.ndarray):
        raise TypeError("out must be a NumPy array, not %s" % type(out).__name__)
    if out.dtype != numpy.uint8:
        raise TypeError("out must be a uint8 array, not %s" % out.dtype)
    if out.ndim != 3 or out.shape[2] != 4:
        raise ValueError("out must have the shape (height, width, 4), not %s" % (out.shape,))
    if not out.flags.c_contiguous:
        raise ValueError("out must be C-contiguous (numpy.ascontiguousarray makes such a copy)")
    if not out.flags.writeable:
        raise ValueError("out is read-only")


class Receiver(Closing):
    """A receiver of the sender ``name``, or of the active sender when name is "" or active is True.

    It connects on the first receive call and follows its sender from then on: a new size, a sender
    that ends and comes back, a choice made in the sender-selection program. With active, a receiver
    that lost its sender connects to whichever sender is active then::

        with velto.Receiver("Camera") as receiver:
            picture = receiver.receive_array()          # no OpenGL needed
            picture = receiver.receive_array(out=picture)

    or, in a program with its own OpenGL context::

        if receiver.receive_texture(texture):            # texture of receiver.width x receiver.height
            draw(texture)

    The receiver keeps OpenGL objects of the context that is current at its first receive call; without
    one, it works in a headless context of the package's own (receive_array only). Every later call must
    run in the same context.
    """

    def __init__(self, name: str = "", active: bool = False) -> None:
        self._native = _native.Receiver(encode_name(name, listed=True), bool(active))
        self._lock = threading.Lock()

    @property
    def name(self) -> str:
        """The sender connected to; before a connection, the one it would connect to now (or the name asked for)."""
        peeked = self._native.peek()
        return decode_name(peeked[0] if peeked else self._native.requested)

    @property
    def size(self) -> Tuple[int, int]:
        """The sender's (width, height), read at once: the size receive_texture needs its texture to have
        ((0, 0) while there is no sender)."""
        peeked = self._native.peek()
        return (peeked[1], peeked[2]) if peeked else (0, 0)

    @property
    def width(self) -> int:
        """The sender's width (0 while there is no sender); size gives width and height together."""
        return self.size[0]

    @property
    def height(self) -> int:
        return self.size[1]

    @property
    def connected(self) -> bool:
        return self._native.connected

    @property
    def closed(self) -> bool:
        return self._native.closed

    @property
    def frame(self) -> Optional[int]:
        """Number of the frame last taken (the sender's count, the first frame is 1); None before the
        first, and for a sender that does not number its frames."""
        return self._native.frame or None

    @property
    def frame_time(self) -> Optional[float]:
        """When the frame last taken was published: seconds on the clock of velto.frame_clock()
        (``velto.frame_clock() - receiver.frame_time`` is its age); None when not known."""
        return _frames.seconds_of(self._native.frame_ticks, self._native.ticks_per_second)

    @property
    def dropped(self) -> int:
        """Frames the sender published after the first one this receiver took that it never took."""
        return self._native.dropped

    def wait_frame(self, timeout: Optional[float] = None) -> "_frames.WaitResult":
        """Blocks until the sender publishes a frame newer than the last one taken, at most timeout
        seconds (None: no limit), without spinning and with the GIL released.

        Returns WaitResult.FRAME (true; the next receive call takes it), TIMEOUT, GONE (no sender:
        it withdrew or died, or this receiver found none) or CHANGED (a new size or format: the next
        receive call follows it). A receiver not connected yet connects first.
        """
        _frames.timeout_milliseconds(timeout)
        return _frames.wait_frame(self._native, timeout)

    def frames(self, timeout: Optional[float] = None, reuse: bool = True) -> "_frames.Frames":
        """Each of the sender's frames once, as NumPy arrays: ``for picture in receiver.frames()``,
        or ``async for`` in a coroutine. See velto.Frames."""
        return _frames.Frames(self, timeout, reuse)

    def _take_new(self, receive, wait):
        """One receive call that takes only a new frame, waiting up to wait seconds for one."""
        limit = _frames.timeout_milliseconds(wait, "wait")
        status = receive(True)
        if status != _native.NOT_NEW or limit == 0:
            return status
        result = _frames.wait_frame(self._native, wait)
        return receive(True) if result in (_frames.WaitResult.FRAME, _frames.WaitResult.CHANGED) else \
            _native.NO_FRAME

    def receive_texture(self, texture: SupportsIndex, target: SupportsIndex = GL_TEXTURE_2D, invert: bool = False,
                        host_fbo: SupportsIndex = 0, wait: Optional[float] = None) -> bool:
        """Copies the sender's current frame into ``texture`` (a texture name of the current OpenGL
        context: an int, a NumPy integer, moderngl's ``texture.glo``, pyglet's ``texture.id``).

        Returns True when the texture holds the frame. False when there is no sender, or when the
        connection is new and the texture is not of the sender's size: make it ``width`` x ``height``
        and call again. invert flips the frame vertically; host_fbo is the framebuffer object bound
        again when the call returns.

        With wait (seconds; 0: do not wait) only a frame newer than the one last taken is copied:
        False also when none came within wait. Without it, the current frame is copied every call.
        """
        texture, target, host_fbo = uint32(texture, "texture"), uint32(target, "target"), uint32(host_fbo, "host_fbo")

        def receive(only_new):
            return self._native.receive_texture(texture, target, bool(invert), host_fbo, only_new)
        status = receive(False) if wait is None else self._take_new(receive, wait)
        return status == _native.FRAME

    def receive_array(self, out: "Optional[numpy.ndarray]" = None,
                      wait: Optional[float] = None) -> "Optional[numpy.ndarray]":
        """The sender's current frame as a NumPy array of shape (height, width, 4), dtype uint8, RGBA,
        the top row of the picture first (row 0 is the last row of the sender's OpenGL texture), or
        None while there is no sender.

        Given ``out`` (C-contiguous, writable, uint8, of shape (height, width, 4)), the frame is written
        into it and out is returned: no allocation per frame. When the sender's size is not out's (it
        changed, or out was made for another), a new array of the sender's shape is returned instead and
        out is left as it was. An out that could never take a frame raises: TypeError for no NumPy array
        or another dtype, ValueError for another shape, a read-only or a non-contiguous array. Works with
        or without an OpenGL context current; without one, the package uses its own headless context and
        leaves nothing current afterwards.

        With wait (seconds; 0: do not wait) only a frame newer than the one last taken is copied, so
        a loop copies each frame once; None also when none came within wait. Without it, the current
        frame is copied every call.
        """
        import numpy

        if out is not None:
            check_output_array(out, numpy)
        out_size = out.shape[1::-1] if out is not None else (0, 0)
        with self._lock:  # close() from another thread waits for the frame to be taken whole
            frame_size = [0, 0]

            def receive(only_new):
                status, frame_size[0], frame_size[1] = self._native.receive_pixels(out, *out_size, only_new)
                return status
            status = receive(False) if wait is None else self._take_new(receive, wait)
            if status == _native.FRAME:
                return out
            if status != _native.FRAME_WAITING:
                return None
            width, height = frame_size
            picture = numpy.empty((height, width, 4), dtype=numpy.uint8)
            self._native.read_pixels(picture)
            return picture

    def select(self, message: str = "", timeout: Optional[float] = None) -> Optional[str]:
        """Opens the sender-selection program VeltoPanel and waits until the user closes it.

        Returns the name of the chosen sender, which this receiver follows from its next receive call,
        or None when the choice was cancelled (or timeout seconds passed; the program stays open, and a
        later choice in it still reaches this receiver). message is handed to the program as its
        command line (for VeltoPanel: the words shown above its list, and its options).

        When "InstallPath" names no program, the VeltoPanel that came with this package is registered
        there first. Raises VeltoError when no program can be found, or when VeltoPanel is open already.
        """
        if not isinstance(message, str):
            raise TypeError("message must be a str")
        _panel.ensure_panel_registered(self._native.panel_path())
        if not self._native.select(message.encode("utf-8")):
            raise VeltoError("the sender-selection program VeltoPanel was not found (no usable \"InstallPath\", "
                             "none beside the Python interpreter or in the working directory)")
        if not self._native.panel_pending:
            raise VeltoError("VeltoPanel is open already; its answer goes to the program that opened it")
        started = time.monotonic()
        while self._native.panel_pending:
            if self._native.check_panel():
                return decode_name(self._native.requested)
            waited = time.monotonic() - started
            if (timeout is not None and waited > timeout) or (not self._native.panel_seen and
                                                              waited > PANEL_START_SECONDS):
                return None
            time.sleep(PANEL_POLL_SECONDS)
        return None

    def close(self) -> None:
        """Ends the connection and releases what the receiver holds; closing twice is harmless, and a
        receive call of another thread in the meantime ends first."""
        with self._lock:
            self._native.close()

    def __repr__(self):
        return "<velto.Receiver %r%s>" % (self.name, " connected" if self.connected else "")

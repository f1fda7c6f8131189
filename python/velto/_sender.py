"""velto.Sender: publishes frames under a name, from an OpenGL texture or from a NumPy array."""
from typing import TYPE_CHECKING, SupportsIndex

from velto import _frames, _native
from velto._arguments import Closing, decode_name, encode_name, size, uint32

if TYPE_CHECKING:
    import numpy

GL_TEXTURE_2D = 0x0DE1


class Sender(Closing):
    """A sender, published from construction until close() (or the end of a ``with`` block).

    The same machinery as VeltoSDK.VeltoSender, with what that class leaves out: the name actually
    published (a taken name gets "_1", "_2", ... appended), failures as VeltoError with the reason,
    and frames from arrays::

        with velto.Sender("Camera", 1280, 720) as sender:
            print("published as", sender.name)
            sender.send(texture)            # a texture of your current OpenGL context
            sender.send_array(picture)      # or (height, width, 4) uint8 RGBA, the top row first

    The sender keeps OpenGL objects of the context that is current when it is made. Without one, it
    makes them in a headless context of the package's own, and then only send_array can be used.
    Every later call must run in the same context.
    """

    def __init__(self, name: str, width: SupportsIndex, height: SupportsIndex, format: SupportsIndex = 0) -> None:
        """Publishes the sender ``name`` with the given size in pixels.

        format is the texture format code of the shared texture (0: the default,
        DXGI_FORMAT_B8G8R8A8_UNORM; see velto.formats). Arguments no sender can take raise TypeError or
        ValueError (a name that is not a str, or not text UTF-8 can carry, of more than 242 bytes; a size
        of 0 or beyond the OpenGL context's largest texture); VeltoError says why the system could not
        publish it (a refused objects folder, a full sender list, no framebuffer objects, ...).
        """
        name_bytes = encode_name(name)
        pixels_wide, pixels_high = size(width, height)
        format_code = uint32(format, "format")
        self._native = _native.Sender()
        self._native.create(name_bytes, pixels_wide, pixels_high, format_code)

    @property
    def name(self) -> str:
        """The name the sender is published under: the one asked for, or that name with "_N" appended."""
        return decode_name(self._native.name)

    @property
    def width(self) -> int:
        return self._native.width

    @property
    def height(self) -> int:
        return self._native.height

    @property
    def format(self) -> int:
        """The format code published in the sender's record."""
        return self._native.format

    @property
    def closed(self) -> bool:
        return self._native.closed

    @property
    def frame(self) -> int:
        """Frames published so far: the number of the last one (the first is 1; a resize does not
        reset it), 0 before the first."""
        return self._native.frame

    @property
    def frame_rate(self) -> float:
        """Frames per second this sender publishes, measured over its publish times of the last two
        seconds; 0.0 when it published fewer than two frames in them."""
        now, ticks_per_second = _native.clock_ticks()
        times = [ticks / ticks_per_second for ticks in self._native.publish_ticks()]
        return _frames.rate_of(times, now / ticks_per_second)

    @property
    def receivers(self) -> int:
        """Receivers taking this sender's frames now (a receiver that died no longer counts)."""
        return self._native.receivers

    def send(self, texture: SupportsIndex, target: SupportsIndex = GL_TEXTURE_2D, invert: bool = False,
             host_fbo: SupportsIndex = 0) -> bool:
        """Publishes one frame from ``texture``, a texture name of the current OpenGL context of the
        sender's size (an int, a NumPy integer such as PyOpenGL's glGenTextures gives, or a toolkit's
        texture id: moderngl's ``texture.glo``, pyglet's ``texture.id``).

        invert flips the frame vertically; host_fbo is the framebuffer object bound again when the
        call returns (0: the window's own). Returns False when this frame could not be delivered (a
        receiver held the shared texture for longer than the wait); the next call tries again.
        Raises VeltoError for a closed sender, a wrong context or a name that is no texture.
        """
        return self._native.send(uint32(texture, "texture"), uint32(target, "target"), bool(invert),
                                 uint32(host_fbo, "host_fbo"))

    def send_array(self, pixels: "numpy.ndarray") -> bool:
        """Publishes one frame from a NumPy array of shape (height, width, 4), uint8 RGBA, or (height,
        width, 3), uint8 RGB (sent opaque), the top row of the picture first (as NumPy, OpenCV and
        image files hold pictures). An array of another size than the sender's resizes the sender:
        receivers follow, and width and height tell the new size. Any other dtype raises TypeError
        (no silent conversion), any other shape ValueError. Returns as send does."""
        import numpy

        array = numpy.asarray(pixels)
        if array.dtype != numpy.uint8:
            raise TypeError("send_array takes uint8 pixels, not %s" % array.dtype)
        if array.ndim != 3 or array.shape[2] not in (3, 4) or 0 in array.shape[:2]:
            raise ValueError("send_array takes an array of shape (height, width, 4) or (height, width, 3), not %s"
                             % (array.shape,))
        if array.shape[2] == 3:
            array = numpy.dstack([array, numpy.full(array.shape[:2], 255, numpy.uint8)])
        array = numpy.ascontiguousarray(array)
        return self._native.send_pixels(array, *size(array.shape[1], array.shape[0]))

    def resize(self, width: SupportsIndex, height: SupportsIndex) -> None:
        """Publishes a new size, which receivers follow, with a blank frame until the next send.
        A size of 0 or beyond the OpenGL context's largest texture raises ValueError."""
        self._native.resize(*size(width, height))

    def close(self) -> None:
        """Withdraws the sender and releases what it holds; closing twice is harmless."""
        self._native.close()
    def __repr__(self):
        if self.closed:
            return "<velto.Sender closed>"
        return "<velto.Sender %r %dx%d>" % (self.name, self.width, self.height)

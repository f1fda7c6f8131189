"""What the package's classes share: checks of sender names and 32-bit integers, and closing on exit."""
import operator

from velto._native import VeltoError


def encode_name(name, what="name"):
    """A sender name as the library takes it: UTF-8 bytes (bytes pass unchanged)."""
    if isinstance(name, bytes):
        return name
    if not isinstance(name, str):
        raise TypeError("the sender %s must be a str, not %s" % (what, type(name).__name__))
    return name.encode("utf-8", "surrogateescape")


def decode_name(raw):
    """A name from the registry: any byte string, kept whole (bytes that are no UTF-8 survive a round trip)."""
    return raw.decode("utf-8", "surrogateescape")


def uint32(value, what):
    """An integer for an unsigned 32-bit parameter: int, NumPy integers, anything with __index__."""
    if isinstance(value, bool) or type(value).__name__ in ("bool_", "bool"):
        raise TypeError("%s must be an integer, not a bool" % what)
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__)) from None
    if not 0 <= number <= 0xFFFFFFFF:
        raise OverflowError("%s must be between 0 and 4294967295, not %d" % (what, number))
    return number


def size(width, height):
    """A frame size of at least 1 x 1 pixel."""
    width, height = uint32(width, "width"), uint32(height, "height")
    if width == 0 or height == 0:
        raise VeltoError("a frame needs a width and a height of at least 1 pixel, not %dx%d" % (width, height))
    return width, height


class Closing:
    """A context manager whose exit calls close()."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

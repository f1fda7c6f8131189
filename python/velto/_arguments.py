"""What the package's classes share: checks of sender names and 32-bit integers, and closing on exit."""
import operator
from typing import Tuple


def encode_name(name: object, what: str = "name", listed: bool = False) -> bytes:
    """A sender name as the library takes it: UTF-8 bytes.

    A name to publish must be text that UTF-8 can carry. A name to follow may also be one that
    senders() gave for a listed name whose bytes are no UTF-8 (kept in lone surrogates)."""
    if not isinstance(name, str):
        raise TypeError("the sender %s must be a str, not %s" % (what, type(name).__name__))
    try:
        return name.encode("utf-8", "surrogateescape" if listed else "strict")
    except UnicodeEncodeError:
        raise ValueError("the sender %s %r is no text UTF-8 can carry (it holds a lone surrogate)"
                         % (what, name)) from None


def decode_name(raw: bytes) -> str:
    """A name from the registry: any byte string, kept whole (bytes that are no UTF-8 survive a round trip)."""
    return raw.decode("utf-8", "surrogateescape")


def integer(value: object, what: str) -> int:
    """An int from an int, a NumPy integer or anything with __index__ (not a bool, nor a float)."""
    if isinstance(value, bool) or type(value).__name__ in ("bool_", "bool"):
        raise TypeError("%s must be an integer, not a bool" % what)
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__)) from None


def uint32(value: object, what: str, lowest: int = 0) -> int:
    """An integer for an unsigned 32-bit parameter, at least lowest."""
    number = integer(value, what)
    if not lowest <= number <= 0xFFFFFFFF:
        raise ValueError("%s must be between %d and 4294967295, not %d" % (what, lowest, number))
    return number


def size(width: object, height: object) -> Tuple[int, int]:
    """A frame size of at least 1 x 1 pixel."""
    return uint32(width, "width", 1), uint32(height, "height", 1)


class Closing:
    """A context manager whose exit calls close()."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

"""The live senders of this machine (of this user's objects folder), as the registry lists them."""
from dataclasses import dataclass
from typing import List, Optional, Tuple

from velto import _native
from velto._arguments import decode_name, encode_name
from velto._native import VeltoError
from velto.formats import format_name


@dataclass(frozen=True)
class SenderInfo:
    """One live sender, as its description record tells it."""

    #: The name it is published under.
    name: str
    #: Size of its shared texture, in pixels.
    width: int
    height: int
    #: Texture format code (see velto.formats); format_name gives its name.
    format: int
    #: Share handle of its texture: the 32 bits its record stores (a receiver widens them to a HANDLE by
    #: sign extension; 0 for a memory-share sender that changed size).
    share_handle: int
    #: Full path of the sending program, or "" when the sender did not publish one.
    host_path: str
    #: Whether it is the active sender: the one a receiver without a name connects to.
    active: bool

    @property
    def format_name(self) -> str:
        return format_name(self.format)

    @property
    def size(self) -> Tuple[int, int]:
        return self.width, self.height


def senders() -> List[SenderInfo]:
    """The live senders, sorted by name: each listed sender whose description record reads.

    Reading changes nothing in the registry; a listed name whose sender has ended is left out. Raises
    VeltoError, with the reason, when the objects folder is refused.
    """
    found = []
    for name, width, height, code, handle, path, active in _native.list_senders():
        found.append(SenderInfo(decode_name(name), width, height, code, handle,
                                decode_name(path), active))
    return found


def active_sender() -> Optional[SenderInfo]:
    """The active sender (a SenderInfo), or None when no live sender is active."""
    return next((sender for sender in senders() if sender.active), None)


def activate(name: str) -> None:
    """Makes the live sender ``name`` the active one, which receivers without a name follow. Raises
    TypeError or ValueError for a name no sender can have, VeltoError when no live sender has it."""
    if not _native.set_active_sender(encode_name(name, listed=True)):
        raise VeltoError("no live sender is called %r" % name)

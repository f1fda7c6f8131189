"""The live senders of this machine (of this user's objects folder), as the registry lists them."""
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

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
    #: Number of the frame it published last (the first is 1), or None for a sender that does not count
    #: its frames (one written only against the fixed record layout) or has published none yet.
    #: (This and the next two change from frame to frame: two SenderInfo of one sender compare equal
    #: whatever they say.)
    frame: Optional[int] = field(default=None, compare=False)
    #: Frames per second it publishes, measured over its last frames; None when not known.
    frame_rate: Optional[float] = field(default=None, compare=False)
    #: Receivers taking its frames now; None when the sender does not count them.
    receivers: Optional[int] = field(default=None, compare=False)
    #: Process id of the sending program; None when the sender does not tell it.
    pid: Optional[int] = None

    @property
    def format_name(self) -> str:
        return format_name(self.format)

    @property
    def size(self) -> Tuple[int, int]:
        return self.width, self.height

    @property
    def program(self) -> str:
        """The sending program's file name (the last part of host_path), or ""."""
        return self.host_path.replace("\\", "/").rsplit("/", 1)[-1]

    @property
    def stored_share_handle(self) -> int:
        """The share handle as the record holds it: an unsigned 32-bit value."""
        return self.share_handle & 0xFFFFFFFF


def sender_json(sender: SenderInfo) -> dict:
    """A sender as the command line's JSON gives it (keys documented in docs/velto-package.md)."""
    return dict(name=sender.name, width=sender.width, height=sender.height, format=sender.format,
                format_name=sender.format_name, share_handle=sender.stored_share_handle, host_path=sender.host_path,
                program=sender.program, pid=sender.pid, active=sender.active, frame=sender.frame,
                frame_rate=None if sender.frame_rate is None else round(sender.frame_rate, 3),
                receivers=sender.receivers)


class _RateMeter:
    """Senders' frame rates from their frame numbers and publish times, across looks at the list: the
    rate over the stretch from the oldest look of the last RATE_SECONDS to the newest."""

    RATE_SECONDS = 2.0

    def __init__(self) -> None:
        self._looks: Dict[Tuple[bytes, int], List[Tuple[int, float]]] = {}

    def rate(self, key: Tuple[bytes, int], frame: int, seconds: float, now: float) -> Optional[float]:
        if now - seconds > self.RATE_SECONDS:
            return 0.0  # it has published nothing for a while
        looks = self._looks.setdefault(key, [])
        if not looks or looks[-1] != (frame, seconds):
            looks.append((frame, seconds))
        while len(looks) > 2 and seconds - looks[1][1] >= self.RATE_SECONDS:
            looks.pop(0)
        (first_frame, first_seconds), (last_frame, last_seconds) = looks[0], looks[-1]
        if last_frame <= first_frame or last_seconds <= first_seconds:
            return None
        return (last_frame - first_frame) / (last_seconds - first_seconds)

    def keep_only(self, keys) -> None:
        for gone in self._looks.keys() - set(keys):
            del self._looks[gone]


_rates = _RateMeter()


def senders() -> List[SenderInfo]:
    """The live senders, sorted by name: each listed sender whose description record reads.

    Reading changes nothing in the registry; a listed name whose sender has ended is left out. A
    sender's frame_rate is known from the second look at it in this process (velto list looks twice).
    Raises VeltoError, with the reason, when the objects folder is refused.
    """
    found = []
    keys = []
    now_ticks, now_per_second = _native.clock_ticks()
    for name, width, height, code, handle, path, active, frames in _native.list_senders():
        frame: Optional[int] = None
        rate: Optional[float] = None
        receivers: Optional[int] = None
        pid: Optional[int] = None
        if frames is not None:
            frame, frame_ticks, ticks_per_second, pid, receivers = frames
            key = (name, pid)
            keys.append(key)
            rate = _rates.rate(key, frame, frame_ticks / ticks_per_second, now_ticks / now_per_second) \
                if ticks_per_second and frame else None
        found.append(SenderInfo(decode_name(name), width, height, code, handle, decode_name(path), active,
                                frame=frame, frame_rate=rate, receivers=receivers, pid=pid or None))
    _rates.keep_only(keys)
    return found


def senders_with_rates(sample: float = 0.25) -> List[SenderInfo]:
    """senders(), looked at twice sample seconds apart when a sender counts its frames, so that the
    frame rates of senders that publish are known."""
    found = senders()
    if any(sender.frame is not None and sender.frame_rate is None for sender in found):
        time.sleep(sample)
        found = senders()
    return found


def active_sender() -> Optional[SenderInfo]:
    """The active sender (a SenderInfo), or None when no live sender is active."""
    return next((sender for sender in senders() if sender.active), None)


def activate(name: str) -> None:
    """Makes the live sender ``name`` the active one, which receivers without a name follow. Raises
    TypeError or ValueError for a name no sender can have, VeltoError when no live sender has it."""
    if not _native.set_active_sender(encode_name(name, listed=True)):
        raise VeltoError("no live sender is called %r" % name)

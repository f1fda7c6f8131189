"""Frames with an identity: what a receiver and a sender tell of their frames (number, publish time,
frames dropped, rate), the wait for the next frame, and the frame iterators (plain and asyncio)."""
import asyncio
import enum
import math
import time
from typing import Optional, Sequence

from velto import _native

# A wait without limit is made of waits of this many milliseconds, so that Ctrl-C (Python runs its
# handler between them) and a cancelled asyncio task are noticed; each ends at once when a frame comes.
WAIT_SLICE_MS = 1000
# A receiver with no sender looks for one again after this long.
ABSENT_LOOK_SECONDS = 0.1
# The sender's rate is measured over the publish times of at most this last stretch.
RATE_WINDOW_SECONDS = 2.0


class WaitResult(enum.Enum):
    """What Receiver.wait_frame found."""

    #: A frame newer than the last one taken is ready (for a sender without frame numbers: a possibly
    #: new frame, after a short pause).
    FRAME = "frame"
    #: None came within the timeout.
    TIMEOUT = "timeout"
    #: There is no sender: it withdrew, its process died, or it was never there.
    GONE = "gone"
    #: The sender changed its size or format: the next receive call follows it.
    CHANGED = "changed"

    def __bool__(self) -> bool:
        return self is WaitResult.FRAME


_WAIT_RESULTS = {_native.WAIT_FRAME: WaitResult.FRAME, _native.WAIT_TIMEOUT: WaitResult.TIMEOUT,
                 _native.WAIT_GONE: WaitResult.GONE, _native.WAIT_CHANGED: WaitResult.CHANGED}


def frame_clock() -> float:
    """Now, in seconds, on the clock of frame_time (the machine's monotonic clock that every process
    reads alike: time.monotonic() on Linux, QueryPerformanceCounter on Windows)."""
    ticks, ticks_per_second = _native.clock_ticks()
    return ticks / ticks_per_second


def timeout_milliseconds(timeout: Optional[float], what: str = "timeout") -> Optional[int]:
    """A timeout in seconds (None: no limit) as whole milliseconds, rounded up so a short wait waits."""
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or math.isnan(timeout):
        raise TypeError("%s must be a number of seconds or None, not %r" % (what, timeout))
    if timeout < 0:
        raise ValueError("%s must be 0 or more seconds, not %r" % (what, timeout))
    if math.isinf(timeout):
        return None
    return int(math.ceil(timeout * 1000))


def wait_frame(native, timeout: Optional[float]) -> WaitResult:
    """Waits in slices (the GIL released in each) until a result other than a slice's timeout."""
    left = timeout_milliseconds(timeout)
    while True:
        piece = WAIT_SLICE_MS if left is None else min(left, WAIT_SLICE_MS)
        result = _WAIT_RESULTS[native.wait_frame(piece)]
        if result is not WaitResult.TIMEOUT:
            return result
        if left is not None:
            left -= piece
            if left <= 0:
                return result


def seconds_of(ticks: int, ticks_per_second: int) -> Optional[float]:
    return ticks / ticks_per_second if ticks and ticks_per_second else None


def rate_of(times: Sequence[float], now: float) -> float:
    """Frames per second from the last publish times (seconds, oldest first): over those of the last
    RATE_WINDOW_SECONDS; 0.0 for a sender that published fewer than two frames in that window."""
    recent = [moment for moment in times if now - moment <= RATE_WINDOW_SECONDS]
    if len(recent) < 2 or recent[-1] <= recent[0]:
        return 0.0
    return (len(recent) - 1) / (recent[-1] - recent[0])


class Frames:
    """The frames of a receiver as they come, each once: ``for picture in receiver.frames()`` or
    ``async for picture in receiver.frames()``.

    Each picture is a NumPy array as receive_array gives it; with reuse (the default) it is the same
    array every time while the sender's size stays, so copy it to keep it. The iteration follows the
    sender through a resize and waits for a sender that is away; it ends when timeout seconds pass
    without a frame (None: never), or when the receiver is closed.
    """

    def __init__(self, receiver, timeout: Optional[float], reuse: bool) -> None:
        timeout_milliseconds(timeout)
        self._receiver = receiver
        self._timeout = timeout
        self._reuse = bool(reuse)
        self._picture = None
        self._taken = False

    def _take(self):
        """The new frame, if one is ready now (None otherwise)."""
        picture = self._receiver.receive_array(out=self._picture if self._reuse else None, wait=0)
        if picture is not None:
            self._taken = True
            if self._reuse:
                self._picture = picture
        return picture

    def _unnumbered(self) -> bool:
        """A sender without frame numbers gives a frame at every look: the iteration then waits (the
        short pause its wait makes) before each frame after the first, instead of spinning."""
        return self._taken and self._receiver.connected and self._receiver.frame is None

    def __iter__(self):
        return self

    def __next__(self):
        deadline = None if self._timeout is None else frame_clock() + self._timeout
        if not self._receiver.closed and self._unnumbered():
            self._receiver.wait_frame(timeout=self._timeout)
        while not self._receiver.closed:
            picture = self._take()
            if picture is not None:
                return picture
            left = None if deadline is None else deadline - frame_clock()
            if left is not None and left <= 0:
                break
            result = self._receiver.wait_frame(timeout=left)
            if result is WaitResult.GONE:
                # No sender: look for it again after a pause (waits need a connection to wait on).
                time.sleep(ABSENT_LOOK_SECONDS if left is None else min(left, ABSENT_LOOK_SECONDS))
        raise StopIteration

    def __aiter__(self):
        return self

    async def __anext__(self):
        # The wait runs on an executor thread (it holds no GL context and releases the GIL); the copy
        # runs here, on the loop's thread, in the context the receiver was first used in.
        loop = asyncio.get_running_loop()
        deadline = None if self._timeout is None else loop.time() + self._timeout
        if not self._receiver.closed and self._unnumbered():
            await loop.run_in_executor(None, self._receiver.wait_frame, self._timeout)
        while not self._receiver.closed:
            picture = self._take()
            if picture is not None:
                return picture
            left = None if deadline is None else deadline - loop.time()
            if left is not None and left <= 0:
                break
            slice_seconds = WAIT_SLICE_MS / 1000 if left is None else min(left, WAIT_SLICE_MS / 1000)
            result = await loop.run_in_executor(None, self._receiver.wait_frame, slice_seconds)
            if result is WaitResult.GONE:
                await asyncio.sleep(ABSENT_LOOK_SECONDS if left is None else min(left, ABSENT_LOOK_SECONDS))
        raise StopAsyncIteration

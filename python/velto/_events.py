"""velto.watch_senders(): the sender list as events (appeared, changed, gone, active)."""
import threading
import time
from dataclasses import dataclass
from typing import Callable, Dict, Iterator, List, Optional, Tuple

from velto._senders import SenderInfo, senders

APPEARED = "appeared"
CHANGED = "changed"
GONE = "gone"
ACTIVE = "active"
# The record's fields whose change is a "changed" event, by the name the event gives them.
WATCHED_FIELDS = (("size", lambda sender: sender.size), ("format", lambda sender: sender.format),
                  ("share_handle", lambda sender: sender.share_handle), ("host_path", lambda sender: sender.host_path))
# A look reads the list (one small block) and each sender's record and frame block: some 30 us a
# sender here. Ten looks a second find a change well within what a person notices, at well under 1%
# of a core for a dozen senders.
DEFAULT_INTERVAL = 0.1


@dataclass(frozen=True)
class SenderEvent:
    """One change of the sender list.

    kind is "appeared", "changed", "gone" or "active". name is the sender concerned; for "active"
    the sender that is active now, or None when none is. sender is the sender as it is now (for
    "gone": as it was last seen; for "active": the active one, or None). previous is the sender
    before a "changed", or the sender active before an "active" (None when none was). changes
    names what a "changed" changed: "size", "format", "share_handle", "host_path".
    """

    kind: str
    name: Optional[str]
    sender: Optional[SenderInfo]
    previous: Optional[SenderInfo] = None
    changes: Tuple[str, ...] = ()


def _changes(before: SenderInfo, now: SenderInfo) -> Tuple[str, ...]:
    return tuple(name for name, field in WATCHED_FIELDS if field(before) != field(now))


def _active_of(listed: Dict[str, SenderInfo]) -> Optional[SenderInfo]:
    return next((sender for sender in listed.values() if sender.active), None)


def sender_events(before: Dict[str, SenderInfo], now: Dict[str, SenderInfo]) -> List[SenderEvent]:
    """What changed from one look at the list to the next, in this order: senders gone, senders
    that appeared (by name), senders changed (by name), then the active sender."""
    events = [SenderEvent(GONE, name, before[name]) for name in sorted(before.keys() - now.keys())]
    events += [SenderEvent(APPEARED, name, now[name]) for name in sorted(now.keys() - before.keys())]
    for name in sorted(now.keys() & before.keys()):
        changes = _changes(before[name], now[name])
        if changes:
            events.append(SenderEvent(CHANGED, name, now[name], before[name], changes))
    was, active = _active_of(before), _active_of(now)
    if (was and was.name) != (active and active.name):
        events.append(SenderEvent(ACTIVE, active.name if active else None, active, was))
    return events


class SenderWatch:
    """The events of the sender list, as an iterator or delivered to a callback on a thread of its own.

    Made by velto.watch_senders(); close() (or the end of a ``with`` block) ends it: an iterator then
    stops, and the callback thread is joined (unless close() is called from the callback itself).
    """

    def __init__(self, callback: Optional[Callable[[SenderEvent], None]], interval: float, existing: bool) -> None:
        if not isinstance(interval, (int, float)) or isinstance(interval, bool) or not interval > 0:
            raise ValueError("interval must be a number of seconds above 0, not %r" % (interval,))
        if callback is not None and not callable(callback):
            raise TypeError("callback must be callable, not %s" % type(callback).__name__)
        self._interval = float(interval)
        self._stopped = threading.Event()
        self._known: Dict[str, SenderInfo] = {} if existing else self._look()
        self._pending: List[SenderEvent] = []
        self._thread = None
        if callback is not None:
            self._thread = threading.Thread(target=self._deliver, args=(callback,), name="velto.watch_senders",
                                            daemon=True)
            self._thread.start()

    @staticmethod
    def _look() -> Dict[str, SenderInfo]:
        return {sender.name: sender for sender in senders()}

    def poll(self) -> List[SenderEvent]:
        """The events since the last look (or since the watch began), without waiting."""
        now = self._look()
        events = sender_events(self._known, now)
        self._known = now
        return events

    def next_event(self, timeout: Optional[float] = None) -> Optional[SenderEvent]:
        """The next event; None when timeout seconds passed without one, or once the watch is closed."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self._pending:
            if self._stopped.is_set():
                return None
            self._pending = self.poll()
            if self._pending:
                break
            wait = self._interval if deadline is None else min(self._interval, deadline - time.monotonic())
            if wait <= 0:
                return None
            self._stopped.wait(wait)
        return self._pending.pop(0)

    def __iter__(self) -> Iterator[SenderEvent]:
        while True:
            event = self.next_event()
            if event is None:
                return
            yield event

    def _deliver(self, callback: Callable[[SenderEvent], None]) -> None:
        while not self._stopped.is_set():
            for event in self.poll():
                if self._stopped.is_set():
                    return
                callback(event)
            self._stopped.wait(self._interval)

    @property
    def closed(self) -> bool:
        return self._stopped.is_set()

    def close(self) -> None:
        self._stopped.set()
        if self._thread is not None and self._thread is not threading.current_thread():
            self._thread.join()

    def __enter__(self) -> "SenderWatch":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def watch_senders(callback: Optional[Callable[[SenderEvent], None]] = None, interval: float = DEFAULT_INTERVAL,
                  existing: bool = True) -> SenderWatch:
    """Watches the sender list and tells each change as a SenderEvent::

        with velto.watch_senders() as watch:          # an iterator
            for event in watch:
                print(event.kind, event.name)

        watch = velto.watch_senders(print)             # or a callback, on a thread of the watch's own
        ...
        watch.close()

    The list is looked at every interval seconds (a read of one small block and of each sender's
    record and frame block, nothing written), and between looks the watch sleeps; a sender that
    appears and is gone again between two looks is not told. With existing (the default), the senders live when the watch
    begins come first, as "appeared" events (and the active one as an "active" event).
    """
    return SenderWatch(callback, interval, existing)


def event_json(event: SenderEvent) -> dict:
    """An event as `velto watch --json` prints it: the keys "event", "name", "sender", "previous" and
    "changes", always all of them (docs/velto-package.md)."""
    from velto._senders import sender_json

    return {"event": event.kind, "name": event.name,
            "sender": None if event.sender is None else sender_json(event.sender),
            "previous": None if event.previous is None else sender_json(event.previous),
            "changes": list(event.changes)}

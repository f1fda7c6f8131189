"""velto.watch_senders and `velto watch --json`: the changes other processes make to the sender list,
told once each and in the order they were made."""
import json
import queue

import pytest

import velto
from programs.helper_process import HelperProcess
from programs.running_program import PYTHON, RunningProgram, python_environment

HANDLE = 0x80000010
# A step another process takes, and the events (kind, name, changes, size, format) it must give.
STEPS = [
    (("registry_publish", "Alpha", 64, 32, HANDLE, 87),
     [("appeared", "Alpha", (), (64, 32), 87), ("active", "Alpha", (), (64, 32), 87)]),
    (("registry_publish", "Beta", 16, 16, HANDLE, 87),
     [("appeared", "Beta", (), (16, 16), 87), ("active", "Beta", (), (16, 16), 87)]),
    (("registry_publish", "Alpha", 128, 64, HANDLE, 87), [("changed", "Alpha", ("size",), (128, 64), 87)]),
    (("registry_publish", "Alpha", 128, 64, HANDLE, 28), [("changed", "Alpha", ("format",), (128, 64), 28)]),
    (("registry_choose_active", "Alpha"), [("active", "Alpha", (), (128, 64), 28)]),
    (("registry_unlist", "Alpha"), [("gone", "Alpha", (), (128, 64), 28), ("active", "Beta", (), (16, 16), 87)]),
]


def summary(event):
    return event.kind, event.name, event.changes, event.sender.size, event.sender.format


class CallbackEvents:
    """The callback form, read through a queue with bounded waits."""

    def __init__(self):
        self.events = queue.Queue()
        self.watch = velto.watch_senders(self.events.put, interval=0.01)

    def next_event(self, timeout):
        try:
            return self.events.get(timeout=timeout)
        except queue.Empty:
            return None

    def close(self):
        self.watch.close()


class IteratorEvents:
    def __init__(self):
        self.watch = velto.watch_senders(interval=0.01)

    def next_event(self, timeout):
        return self.watch.next_event(timeout=timeout)

    def close(self):
        self.watch.close()


@pytest.mark.parametrize("form", [IteratorEvents, CallbackEvents], ids=["iterator", "callback"])
def test_each_change_of_another_process_is_told_once_in_order(build_dir, form):
    with HelperProcess(build_dir) as helper:
        events = form()
        try:
            assert events.next_event(timeout=0.05) is None, "an empty list tells nothing"
            for step, expected in STEPS:
                assert helper.call(*step) == ""
                told = [events.next_event(timeout=10) for _ in expected]
                assert [event and summary(event) for event in told] == expected, step
            helper.close()  # the process ends: its sender's record goes with it
            gone = events.next_event(timeout=10)
            assert (gone.kind, gone.name, gone.sender.size) == ("gone", "Beta", (16, 16))
            active = events.next_event(timeout=10)
            assert (active.kind, active.name, active.sender, active.previous.name) == ("active", None, None, "Beta")
            assert events.next_event(timeout=0.05) is None
        finally:
            events.close()


def test_a_watch_begins_with_the_live_senders_and_ends_when_closed(build_dir):
    with HelperProcess(build_dir) as helper:
        assert helper.call("registry_publish", "Cam", 8, 8, HANDLE, 87) == ""
        with velto.watch_senders(interval=0.01) as watch:
            first = [summary(watch.next_event(timeout=10)) for _ in range(2)]
            assert first == [("appeared", "Cam", (), (8, 8), 87), ("active", "Cam", (), (8, 8), 87)]
        assert watch.closed and watch.next_event(timeout=0) is None and list(watch) == []
        with velto.watch_senders(interval=0.01, existing=False) as watch:
            assert watch.poll() == []
    with pytest.raises(ValueError):
        velto.watch_senders(interval=0)
    with pytest.raises(TypeError):
        velto.watch_senders(callback=3)


def test_watch_json_prints_one_object_a_line_per_event(build_dir):
    with HelperProcess(build_dir) as helper:
        environment = python_environment(build_dir)
        with RunningProgram([PYTHON, "-m", "velto", "watch", "--json", "--count", "5", "--interval", "0.01"],
                            env=environment) as watch:
            assert helper.call("registry_publish", "Cam", 8, 4, HANDLE, 87) == ""
            for _ in range(2):
                watch.wait_for("{")
            assert helper.call("registry_publish", "Cam", 9, 4, HANDLE, 87) == ""
            watch.wait_for("{")
            assert helper.call("registry_unlist", "Cam") == ""
            code, lines = watch.finish(timeout=20)
    told = [json.loads(line) for line in lines]
    # The sender's record goes before its name leaves the list: a look in between may see the
    # active sender end before the sender itself, so the last two come in either order.
    events = [(line["event"], line["name"]) for line in told]
    assert code == 0 and events[:3] == [("appeared", "Cam"), ("active", "Cam"), ("changed", "Cam")]
    assert sorted(events[3:], key=str) == sorted([("gone", "Cam"), ("active", None)], key=str)
    assert all(set(line) == {"event", "name", "sender", "previous", "changes"} for line in told)
    appeared, _, changed = told[:3]
    none_active = next(line for line in told[3:] if line["event"] == "active")
    assert (changed["changes"], changed["previous"]["width"], changed["sender"]["width"]) == (["size"], 8, 9)
    assert (none_active["sender"], none_active["previous"]["name"]) == (None, "Cam")
    sender = appeared["sender"]
    assert (sender["name"], sender["width"], sender["height"], sender["format_name"], sender["share_handle"]) == \
        ("Cam", 8, 4, "DXGI_FORMAT_B8G8R8A8_UNORM", HANDLE)
    assert {"program", "pid", "frame", "frame_rate", "receivers", "active", "host_path"} <= set(sender)

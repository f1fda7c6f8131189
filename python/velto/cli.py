"""The velto command line: velto COMMAND (the program a pip install adds), or python3 -m velto COMMAND.

    list [--json]                       the live senders, one line each
    watch [--interval S] [--json]       the same table, redrawn in place until Ctrl-C; --json: one
                                        JSON object a line for each sender that appears, changes or goes
    info NAME [--json]                  one sender in full
    activate NAME                       makes a sender the active one
    doctor                              which path frames take on this machine, and why
    send-pattern NAME [--size WxH]      publishes a moving test pattern, headless, until Ctrl-C
    show [NAME]                         a window that shows a sender (the active one without a name)
    settings [--mode M] [--buffering on|off] [--dx9 on|off] [--max-senders N]
                                        shows the settings with their meanings; options change them
    register-panel                      writes this package's VeltoPanel as "InstallPath"

Standard output holds only what a command was asked for; failures are one line on standard error with
exit status 1 (2 for arguments the parser refuses), and Ctrl-C or a closed pipe end a command quietly.
The library's own diagnostic lines are hidden; --verbose shows them on standard error.

A further subcommand lives in a module of its own beside this one with an ``add_parser(subparsers)``
that adds its parser (description, arguments, ``set_defaults(run=...)``); its name joins
COMMAND_MODULES below.
"""
import argparse
import importlib
import json
import os
import signal
import sys
import time

from velto import _panel, settings
from velto._events import DEFAULT_INTERVAL, event_json, watch_senders
from velto._senders import sender_json, senders, senders_with_rates
from velto._version import VERSION
from velto.cli_output import OK, run_command
from velto.formats import format_short_name

#: Modules that each add subcommands through add_parser(subparsers), in the order of --help.
COMMAND_MODULES = ("velto.cli_info", "velto.cli_doctor")

COLUMNS = ("NAME", "SIZE", "FORMAT", "FRAME", "FPS", "RECEIVERS", "HANDLE", "PID", "HOST")


def _known(value, shape="%d"):
    return "-" if value is None else shape % value


def _rows(found):
    for sender in found:
        yield ("* " if sender.active else "  ") + sender.name, "%dx%d" % sender.size, \
            "%s (%d)" % (format_short_name(sender.format), sender.format), _known(sender.frame), \
            _known(sender.frame_rate, "%.1f"), _known(sender.receivers), "0x%08X" % sender.stored_share_handle, \
            _known(sender.pid), sender.host_path or "-"


def sender_table(found):
    """The senders as a text table; the active sender is marked with "*"."""
    if not found:
        return "no senders"
    rows = [("  " + COLUMNS[0],) + COLUMNS[1:]] + list(_rows(found))
    widths = [max(len(row[i]) for row in rows) for i in range(len(COLUMNS) - 1)]
    return "\n".join("  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[-1]
                     for row in rows)


def command_list(args):
    found = senders_with_rates()
    if args.json:
        print(json.dumps([sender_json(sender) for sender in found], indent=2))
    else:
        print(sender_table(found))
    return OK


def command_watch(args):
    if args.json:
        return watch_events(args)
    interval = 0.5 if args.interval is None else args.interval
    shown = 0
    in_place = sys.stdout.isatty()  # a pipe or a file gets plain tables, one after another
    try:
        while args.count is None or shown < args.count:
            table = sender_table(senders())
            if in_place:
                # Home, the table, then clear what an older, longer table left below it.
                sys.stdout.write(("\x1b[H\x1b[2J" if shown == 0 else "\x1b[H") + table.replace("\n", "\x1b[K\n") +
                                 "\x1b[K\n\x1b[J")
            else:
                sys.stdout.write(("\n" if shown else "") + table + "\n")
            sys.stdout.flush()
            shown += 1
            if args.count is None or shown < args.count:
                time.sleep(interval)
    except KeyboardInterrupt:
        pass  # the way watch ends
    return OK


def watch_events(args):
    """One JSON object a line per change of the sender list, flushed at once, until Ctrl-C or SIGTERM
    (or --count events)."""
    stopping = _stop_on_sigterm()
    printed = 0
    try:
        with watch_senders(interval=args.interval or DEFAULT_INTERVAL) as watch:
            while not stopping and (args.count is None or printed < args.count):
                event = watch.next_event(timeout=0.5)
                if event is not None:
                    print(json.dumps(event_json(event), sort_keys=True), flush=True)
                    printed += 1
    except KeyboardInterrupt:
        pass  # the way watch ends
    return OK


def _size(text):
    try:
        width, height = (int(part) for part in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError("a size is WIDTHxHEIGHT, such as 640x480, not %r" % text) from None
    if width < 1 or height < 1:
        raise argparse.ArgumentTypeError("a size is at least 1x1, not %s" % text)
    return width, height


def number(kind, lowest, above=False, highest=None):
    """An argparse type: a kind (int or float) of at least lowest (above: more than lowest)."""
    def parse(text):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError("%r is no %s" % (text, "whole number" if kind is int else "number")) \
                from None
        if value != value or (value <= lowest if above else value < lowest) or \
                (highest is not None and value > highest):
            bounds = ("more than %s" if above else "at least %s") % lowest
            if highest is not None:
                bounds = "%s to %s" % (lowest, highest)
            raise argparse.ArgumentTypeError("%s is out of range (%s)" % (text, bounds))
        return value
    return parse


def sender_name(text):
    """An argparse type: a name a sender may have (not empty)."""
    if not text:
        raise argparse.ArgumentTypeError("a sender name cannot be empty")
    return text


def _stop_on_sigterm():
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    return stopping


def command_send_pattern(args):
    from velto import pattern
    from velto._sender import Sender

    stopping = _stop_on_sigterm()
    width, height = args.size
    period = 1.0 / args.fps if args.fps > 0 else 0.0
    with Sender(args.name, width, height) as sender:
        frame, started = 0, time.monotonic()
        try:
            print("sending %r %dx%d" % (sender.name, width, height), flush=True)
            while not stopping and (args.frames is None or frame < args.frames) and \
                    (args.seconds is None or time.monotonic() - started < args.seconds):
                if sender.send_array(pattern.frame_array(frame % pattern.FRAME_PERIOD, width, height)):
                    if frame == 0:
                        print("ready", flush=True)
                    frame += 1
                if period:
                    time.sleep(max(0.0, started + frame * period - time.monotonic()))
        except KeyboardInterrupt:
            pass  # the way it ends
        elapsed = time.monotonic() - started
        print("sent %d frames in %.2f s" % (frame, elapsed), flush=True)
    return OK


def command_show(args):
    from velto import show

    return show.run(args.name, seconds=args.seconds, frames=args.frames, save=args.save)


def _on_off(text):
    if text not in ("on", "off"):
        raise argparse.ArgumentTypeError("on or off, not %r" % text)
    return text == "on"


def describe_settings(current):
    lines = ["share mode: %s" % current.share_mode, ""]
    for mode, meaning in settings.SHARE_MODES.items():
        lines.append("  %s %-8s %s" % ("*" if mode == current.share_mode else " ", mode, meaning))
    lines += ["", "values under HKEY_CURRENT_USER\\Software\\Quorrin\\Velto:"]
    for name, meaning in settings.SETTING_MEANINGS.items():
        value = current.values.get(name)
        lines.append("  %-12s %-8s %s" % (name, "not set" if value is None else str(value), meaning))
    lines += ["", "Programs read these when they make a sender or receiver; restart them after a change."]
    return "\n".join(lines)


def command_settings(args):
    if all(value is None for value in (args.mode, args.buffering, args.dx9, args.max_senders)):
        current = settings.read()
    else:
        current = settings.write(share_mode=args.mode, dx9=args.dx9, buffering=args.buffering,
                                 max_senders=args.max_senders)
    print(describe_settings(current))
    return OK


def command_register_panel(args):
    from velto.cli_output import fail

    program = _panel.packaged_panel()
    if program is None:
        return fail("this installation has no VeltoPanel of its own")
    if not _panel.register_packaged_panel():
        return fail("VeltoPanel --register failed")
    print("InstallPath = %s" % program)
    return OK


def add_command(commands, name, summary, description=None):
    """A subcommand whose --help starts with its summary and, below it, what it does."""
    return commands.add_parser(name, help=summary, description=summary[0].upper() + summary[1:] + "." +
                               ("\n\n" + description if description else ""),
                               formatter_class=argparse.RawDescriptionHelpFormatter)


def add_core_commands(commands):
    listing = add_command(commands, "list", "the live senders, the active one marked with *",
                       "One line per sender: name, size, texture format, share handle, the program that sends.")
    listing.add_argument("--json", action="store_true", help="print a JSON list of objects instead of a table")
    listing.set_defaults(run=command_list)

    watch = add_command(commands, "watch", "the live senders, redrawn until Ctrl-C",
                     "On a terminal the table is redrawn in place; into a pipe or a file each table follows "
                     "the last, as plain text. With --json: one JSON object a line for each sender that "
                     "appears, changes or goes, and each change of the active sender.")
    watch.add_argument("--interval", type=number(float, 0), metavar="SECONDS",
                       help="seconds between redraws, at least 0 (default 0.5; with --json between looks, 0.1)")
    watch.add_argument("--count", type=number(int, 1), metavar="N", help="stop after N tables (with --json: events)")
    watch.add_argument("--json", action="store_true",
                       help="print each appearance, change and end of a sender as one JSON object a line")
    watch.set_defaults(run=command_watch)

    send = add_command(commands, "send-pattern", "publish a moving test pattern, headless, until Ctrl-C",
                    "Prints the name it got, then \"ready\" once the first frame is out.")
    send.add_argument("name", type=sender_name, help="the name to publish (\"_1\", \"_2\", ... is added when taken)")
    send.add_argument("--size", type=_size, default=(640, 480), metavar="WxH",
                      help="width and height in pixels (default 640x480)")
    send.add_argument("--fps", type=number(float, 0), default=60.0,
                      help="frames per second; 0: as fast as possible (default 60)")
    send.add_argument("--seconds", type=number(float, 0, above=True), help="stop after this many seconds")
    send.add_argument("--frames", type=number(int, 1), metavar="N", help="stop after N frames")
    send.set_defaults(run=command_send_pattern)

    show = add_command(commands, "show", "show a sender in a window (needs a display and pygame)",
                    "Says on standard error when it waits for a sender that is not there yet.")
    show.add_argument("name", nargs="?", default="", help="the sender; the active one when left out")
    show.add_argument("--seconds", type=number(float, 0, above=True), help="close after this many seconds")
    show.add_argument("--frames", type=number(int, 1), metavar="N", help="close after N frames")
    show.add_argument("--save", metavar="PNG", help="write the last frame shown, as the window shows it, to PNG")
    show.set_defaults(run=command_show)

    setting = add_command(commands, "settings", "show or change the share mode and the other settings",
                       "Without options: the settings and what each means. Programs read them when they make "
                       "a sender or receiver.")
    setting.add_argument("--mode", choices=list(settings.SHARE_MODES), help="the share mode")
    setting.add_argument("--buffering", type=_on_off, metavar="on|off", help="pixel-buffer transfers")
    setting.add_argument("--dx9", type=_on_off, metavar="on|off", help="Direct3D 9Ex instead of Direct3D 11")
    setting.add_argument("--max-senders", type=number(int, 0, highest=4096), metavar="N",
                         help="slots of the sender list, 1 to 4096; 0: back to the default (10)")
    setting.set_defaults(run=command_settings)

    register = add_command(commands, "register-panel", "make this package's VeltoPanel the one the library starts",
                        "Writes its path as \"InstallPath\" in the settings.")
    register.set_defaults(run=command_register_panel)


def parser():
    top = argparse.ArgumentParser(prog="velto", description="Senders and receivers of textures between programs.")
    top.add_argument("--version", action="version", version="velto %s" % VERSION)
    top.add_argument("--verbose", action="store_true",
                     help="also show the library's own diagnostic lines, and the stand-in's report of the path "
                          "frames take (VELTO_STAND_IN_REPORT=1), on standard error")
    commands = top.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True
    add_core_commands(commands)
    for module in COMMAND_MODULES:
        importlib.import_module(module).add_parser(commands)
    return top


def main(argv=None):
    try:
        args = parser().parse_args(argv)
    except KeyboardInterrupt:
        return 130
    if args.verbose:
        os.environ["VELTO_STAND_IN_REPORT"] = "1"
    return run_command(args.run, args, verbose=args.verbose)

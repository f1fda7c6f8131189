"""The velto command line: python3 -m velto COMMAND (or the "velto" program a pip install adds).

    list [--json]                       the live senders, one line each
    watch [--interval S]                the same table, redrawn in place until Ctrl-C
    send-pattern NAME [--size WxH]      publishes a moving test pattern, headless, until Ctrl-C
    show [NAME]                         a window that shows a sender (the active one without a name)
    settings [--mode M] [--buffering on|off] [--dx9 on|off] [--max-senders N]
                                        shows the settings with their meanings; options change them
    register-panel                      writes this package's VeltoPanel as "InstallPath"
"""
import argparse
import json
import signal
import sys
import time

from velto import _panel, settings
from velto._native import VeltoError
from velto._senders import senders
from velto.formats import format_short_name

COLUMNS = ("NAME", "SIZE", "FORMAT", "HANDLE", "HOST")


def _rows(found):
    for sender in found:
        yield ("* " if sender.active else "  ") + sender.name, "%dx%d" % sender.size, \
            "%s (%d)" % (format_short_name(sender.format), sender.format), "0x%08X" % (sender.share_handle & 0xFFFFFFFF), \
            sender.host_path or "-"


def sender_table(found):
    """The senders as a text table; the active sender is marked with "*"."""
    if not found:
        return "no senders"
    rows = [("  " + COLUMNS[0],) + COLUMNS[1:]] + list(_rows(found))
    widths = [max(len(row[i]) for row in rows) for i in range(len(COLUMNS) - 1)]
    return "\n".join("  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[-1]
                     for row in rows)


def command_list(args):
    found = senders()
    if args.json:
        print(json.dumps([dict(name=s.name, width=s.width, height=s.height, format=s.format,
                               format_name=s.format_name, share_handle=s.share_handle, host_path=s.host_path,
                               active=s.active) for s in found], indent=2))
    else:
        print(sender_table(found))
    return 0


def command_watch(args):
    shown = 0
    try:
        while args.count is None or shown < args.count:
            table = sender_table(senders())
            # Home, the table, then clear what an older, longer table left below it.
            sys.stdout.write(("\x1b[H\x1b[2J" if shown == 0 else "\x1b[H") + table.replace("\n", "\x1b[K\n") +
                             "\x1b[K\n\x1b[J")
            sys.stdout.flush()
            shown += 1
            if args.count is None or shown < args.count:
                time.sleep(args.interval)
    except KeyboardInterrupt:
        pass
    return 0


def _size(text):
    try:
        width, height = (int(part) for part in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError("a size is WIDTHxHEIGHT, such as 640x480") from None
    if width < 1 or height < 1:
        raise argparse.ArgumentTypeError("a size is at least 1x1")
    return width, height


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
        print("sending %r %dx%d" % (sender.name, width, height), flush=True)
        frame, started = 0, time.monotonic()
        try:
            while not stopping and (args.frames is None or frame < args.frames) and \
                    (args.seconds is None or time.monotonic() - started < args.seconds):
                if sender.send_array(pattern.frame_array(frame % pattern.FRAME_PERIOD, width, height)):
                    if frame == 0:
                        print("ready", flush=True)
                    frame += 1
                if period:
                    time.sleep(max(0.0, started + frame * period - time.monotonic()))
        except KeyboardInterrupt:
            pass
        elapsed = time.monotonic() - started
        print("sent %d frames in %.2f s" % (frame, elapsed), flush=True)
    return 0


def command_show(args):
    from velto import show

    return show.run(args.name, seconds=args.seconds, frames=args.frames, save=args.save)


def _on_off(text):
    if text not in ("on", "off"):
        raise argparse.ArgumentTypeError("on or off")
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
    return 0


def command_register_panel(args):
    program = _panel.packaged_panel()
    if program is None:
        print("this installation has no VeltoPanel of its own", file=sys.stderr)
        return 1
    if not _panel.register_packaged_panel():
        print("VeltoPanel --register failed", file=sys.stderr)
        return 1
    print("InstallPath = %s" % program)
    return 0


def parser():
    top = argparse.ArgumentParser(prog="velto", description="Senders and receivers of textures between programs.")
    commands = top.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True

    listing = commands.add_parser("list", help="the live senders")
    listing.add_argument("--json", action="store_true", help="as JSON: a list of objects")
    listing.set_defaults(run=command_list)

    watch = commands.add_parser("watch", help="the live senders, redrawn in place until Ctrl-C")
    watch.add_argument("--interval", type=float, default=0.5, help="seconds between redraws (0.5)")
    watch.add_argument("--count", type=int, help="stop after this many redraws")
    watch.set_defaults(run=command_watch)

    send = commands.add_parser("send-pattern", help="publish a moving test pattern, headless")
    send.add_argument("name")
    send.add_argument("--size", type=_size, default=(640, 480), help="WIDTHxHEIGHT (640x480)")
    send.add_argument("--fps", type=float, default=60.0, help="frames per second, 0: as fast as possible (60)")
    send.add_argument("--seconds", type=float, help="stop after this long")
    send.add_argument("--frames", type=int, help="stop after this many frames")
    send.set_defaults(run=command_send_pattern)

    show = commands.add_parser("show", help="show a sender in a window (needs a display and pygame)")
    show.add_argument("name", nargs="?", default="", help="the sender; the active one when left out")
    show.add_argument("--seconds", type=float, help="close after this long")
    show.add_argument("--frames", type=int, help="close after this many frames")
    show.add_argument("--save", help="write the last frame shown, as the window shows it, to this PNG file")
    show.set_defaults(run=command_show)

    setting = commands.add_parser("settings", help="show or change the share mode and the other settings")
    setting.add_argument("--mode", choices=list(settings.SHARE_MODES), help="the share mode")
    setting.add_argument("--buffering", type=_on_off, help="pixel-buffer transfers: on or off")
    setting.add_argument("--dx9", type=_on_off, help="Direct3D 9Ex instead of 11: on or off")
    setting.add_argument("--max-senders", type=int, help="slots of the sender list; 0: back to the default (10)")
    setting.set_defaults(run=command_settings)

    register = commands.add_parser("register-panel", help="make this package's VeltoPanel the one the library starts")
    register.set_defaults(run=command_register_panel)

    from velto import bridge, pipewire
    for module in (pipewire, bridge):
        module.add_parser(commands)
    return top


def main(argv=None):
    args = parser().parse_args(argv)
    try:
        return args.run(args)
    except VeltoError as error:
        print("velto: %s" % error, file=sys.stderr)
        return 1
    except BrokenPipeError:
        return 0

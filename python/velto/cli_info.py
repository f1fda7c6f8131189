"""velto info NAME and velto activate NAME: one sender in full, and the choice of the active sender
(the one that a receiver without a name, VeltoPanel's highlight and veltosrc without a sender name
follow)."""
import json

from velto._senders import activate, senders
from velto.cli import add_command, sender_json, sender_name
from velto.cli_output import OK, fail


def find_sender(name):
    return next((sender for sender in senders() if sender.name == name), None)


def command_info(args):
    sender = find_sender(args.name)
    if sender is None:
        return fail("no sender is called %r" % args.name)
    if args.json:
        print(json.dumps(sender_json(sender), indent=2))
        return OK
    print("name:         %s" % sender.name)
    print("size:         %dx%d" % sender.size)
    print("format:       %s (%d)" % (sender.format_name, sender.format))
    print("share handle: 0x%08X" % sender.share_handle)
    print("host:         %s" % (sender.host_path or "-"))
    print("active:       %s" % ("yes" if sender.active else "no"))
    return OK


def command_activate(args):
    if find_sender(args.name) is None:
        return fail("no sender is called %r" % args.name)
    activate(args.name)
    return OK


def add_parser(commands):
    info = add_command(commands, "info", "one sender in full; exit status 1 when there is none of that name")
    info.add_argument("name", type=sender_name, help="the sender's name, as list shows it")
    info.add_argument("--json", action="store_true", help="print a JSON object instead of lines")
    info.set_defaults(run=command_info)

    active = add_command(commands, "activate", "make a sender the active one",
                         "The active sender is the one that receivers without a name follow.")
    active.add_argument("name", type=sender_name, help="the sender's name, as list shows it")
    active.set_defaults(run=command_activate)

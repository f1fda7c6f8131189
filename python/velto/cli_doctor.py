"""velto doctor: in one place, which path frames take on this machine and why: where shared textures
live (GPU or CPU memory, and the reason), whether GL reaches them through interop or CPU copies, the
GL renderer, the objects folder, the settings hive and settings, and whether GStreamer finds the plugin.

It publishes a short-lived sender ("velto doctor <pid>", 16x16) to see the library's own choice, and
withdraws it before it ends."""
import os
import shutil
import subprocess

from velto import _native, settings
from velto._sender import Sender
from velto._version import VERSION
from velto.cli import add_command
from velto.cli_output import FAILED, OK

STAND_IN_PREFIX = "Stand-in: "


def _line(label, text):
    print("%-16s %s" % (label + ":", text))


def _stand_in_text(line, unknown):
    return line[len(STAND_IN_PREFIX):] if line.startswith(STAND_IN_PREFIX) else (line or unknown)


def _plugin_folder():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "gstreamer")


def _gstreamer_plugin():
    """Where GStreamer finds the velto plugin, or why it does not."""
    inspect = shutil.which("gst-inspect-1.0")
    if inspect is None:
        return "GStreamer's gst-inspect-1.0 is not installed (Debian: gstreamer1.0-tools)"
    try:
        shown = subprocess.run([inspect, "velto"], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return "gst-inspect-1.0 failed: %s" % error
    for line in shown.stdout.splitlines():
        if line.strip().startswith("Filename"):
            return "found: %s" % line.split(None, 1)[1].strip()
    hint = "set GST_PLUGIN_PATH"
    if os.path.exists(os.path.join(_plugin_folder(), "libgstvelto.so")):
        hint += "=%s" % _plugin_folder()
    return "not found (%s)" % hint


def command_doctor(args):
    folder, refusal = _native.objects_folder()
    _line("velto", "%s (%s)" % (VERSION, os.path.dirname(os.path.abspath(__file__))))
    _line("objects folder", folder + (" (refused: %s)" % refusal.split(" refused: ", 1)[-1] if refusal else ""))
    _line("settings hive", _native.hive_path() or "(no home folder)")
    current = settings.read()
    _line("settings", "share mode %s, DX9 %s, buffering %s, max senders %d" % (
        current.share_mode, "on" if current.dx9 else "off", "on" if current.buffering else "off",
        current.max_senders))
    try:
        vendor, renderer, version = _native.headless_renderer()
        _line("OpenGL", "%s (%s; %s), the package's headless context" % (renderer, vendor, version))
    except _native.VeltoError as error:
        _line("OpenGL", "no headless context: %s" % error)
    failed = bool(refusal)
    if not refusal:
        try:
            with Sender("velto doctor %d" % os.getpid(), 16, 16):
                residence, link = _native.stand_in_paths()
            _line("textures", _stand_in_text(residence, "no shared texture was made (memory share)"))
            _line("frames", _stand_in_text(link, "no GL texture was linked (CPU copy or memory share)"))
        except _native.VeltoError as error:
            _line("frames", "no sender can be made: %s" % error)
            failed = True
    _line("GStreamer", _gstreamer_plugin())
    return FAILED if failed else OK


def add_parser(commands):
    doctor = add_command(commands, "doctor", "which path frames take on this machine, and why",
                         __doc__.split("\n\n", 1)[1].replace("\n", " ").strip() +
                         " Exit status 1 when no sender can be made.")
    doctor.set_defaults(run=command_doctor)

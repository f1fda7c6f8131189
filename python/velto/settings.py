"""The library's settings: DWORD values under HKEY_CURRENT_USER\\Software\\Quorrin\\Velto, read by every
sender and receiver when it is made (a running program keeps what it read).

On Linux the hive is a text file: $VELTO_REGISTRY, else $XDG_CONFIG_HOME/velto/user.reg, else
~/.config/velto/user.reg.
"""
from dataclasses import dataclass
from typing import Optional

from velto import _native
from velto._arguments import integer
from velto._native import VeltoError

#: What each share mode does, and when to pick it.
SHARE_MODES = {
    "interop": "GPU interop (the default): the sender's frame is copied on the graphics card into a shared "
               "Direct3D texture linked to OpenGL; one GPU copy per frame. Pick it whenever the driver links "
               "OpenGL and Direct3D (WGL_NV_DX_interop); the library falls back to cpu by itself where it "
               "cannot, and stores \"CPU\" = 1 when it does.",
    "cpu": "CPU copy: frames still travel in a shared Direct3D texture, but go through system memory on both "
           "sides (read back from OpenGL, written into Direct3D). Slower; pick it when interop misbehaves on a "
           "driver, and keep the peers able to open shared textures.",
    "memory": "Memory share: frames travel through a named shared-memory block (\"<sender>_map\") alone, no "
              "Direct3D texture is used to carry pixels. The slowest; pick it when Direct3D cannot be used "
              "at all, and set it for senders and receivers alike.",
}

#: The other settings, and what they do.
SETTING_MEANINGS = {
    "DX9": "1: open Direct3D 9Ex instead of Direct3D 11 (needs a window for the OpenGL context)",
    "CPU": "1: CPU copy mode (see the share modes)",
    "MemoryShare": "1: memory-share mode (see the share modes); wins over CPU",
    "Buffering": "1: CPU copy and memory share move pixels through two pixel-buffer objects, so the read-back "
                 "of one frame overlaps the next; smoother at large sizes, one frame of latency",
    "MaxSenders": "slots of the machine-wide sender list (default 10); every program of a machine must agree",
}

DEFAULT_MAX_SENDERS = 10


@dataclass(frozen=True)
class Settings:
    """The settings as a new sender or receiver would read them."""

    share_mode: str
    dx9: bool
    buffering: bool
    max_senders: int
    #: The stored values (None where a value is not set).
    values: dict


def _flag(values, name):
    # A flag is on only when its value is set and is exactly 1.
    return values.get(name) == 1


def read() -> "Settings":
    """The current settings (a Settings)."""
    values = {name: _native.read_setting(name) for name in SETTING_MEANINGS}
    if _flag(values, "MemoryShare"):
        mode = "memory"
    elif _flag(values, "CPU"):
        mode = "cpu"
    else:
        mode = "interop"
    max_senders = values["MaxSenders"] if values["MaxSenders"] is not None else DEFAULT_MAX_SENDERS
    return Settings(mode, _flag(values, "DX9"), _flag(values, "Buffering"), max_senders, values)


def _write(name, value):
    if not _native.write_setting(name, value):
        raise VeltoError("the setting \"%s\" could not be written" % name)


def _checked_flag(value, name):
    if value is not None and not isinstance(value, bool):
        raise TypeError("%s must be True or False, not %r" % (name, value))
    return value


def write(share_mode: Optional[str] = None, dx9: Optional[bool] = None, buffering: Optional[bool] = None,
          max_senders: Optional[int] = None) -> "Settings":
    """Changes the given settings (None: leave as is) and returns the new Settings.

    share_mode is "interop", "cpu" or "memory"; dx9 and buffering are True or False (nothing else: a
    string such as "no" is refused, not taken as true); max_senders is 1 to 4096 (0 goes back to the
    default of 10 by removing the value). Every value is checked before any is written: TypeError or
    ValueError for one that is refused, VeltoError when the hive cannot be written.
    """
    if share_mode is not None:
        if not isinstance(share_mode, str):
            raise TypeError("share_mode must be a str, not %s" % type(share_mode).__name__)
        if share_mode not in SHARE_MODES:
            raise ValueError("share_mode must be one of %s, not %r" % (", ".join(SHARE_MODES), share_mode))
    _checked_flag(dx9, "dx9")
    _checked_flag(buffering, "buffering")
    slots = None if max_senders is None else integer(max_senders, "max_senders")
    if slots is not None and not 0 <= slots <= 4096:
        raise ValueError("max_senders must be 1 to 4096 (0: the default), not %d" % slots)

    if share_mode is not None:
        _write("CPU", 1 if share_mode == "cpu" else 0)
        _write("MemoryShare", 1 if share_mode == "memory" else 0)
    if dx9 is not None:
        _write("DX9", 1 if dx9 else 0)
    if buffering is not None:
        _write("Buffering", 1 if buffering else 0)
    if slots == 0:
        if not _native.delete_setting("MaxSenders"):
            raise VeltoError("the setting \"MaxSenders\" could not be removed")
    elif slots is not None:
        _write("MaxSenders", slots)
    return read()

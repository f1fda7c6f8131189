"""velto: the Python companion of VeltoSDK.

VeltoSDK keeps its fixed surface (VeltoSender, VeltoReceiver); velto offers what Python programs
need around it, over the same library:

    velto.senders()                      the live senders: name, size, format, share handle, host path, active
    velto.active_sender()                the active sender, or None
    velto.watch_senders()                the senders that appear, change and go, as events
    velto.activate(name)                 makes a live sender the active one
    velto.Sender(name, width, height)    a sender that tells the name it got, raises VeltoError with a reason,
                                         and sends OpenGL textures or NumPy arrays
    velto.Receiver(name)                 a receiver that follows its sender by itself, into an OpenGL texture
                                         or a NumPy array (no OpenGL setup needed), and can ask the user to
                                         choose a sender in VeltoPanel; it takes each frame once when asked
                                         (receiver.frames(), wait=), waits for the next one, and knows the
                                         frame's number and publish time
    velto.settings                       the share mode and the other settings, with what they mean
    velto --help                         list, watch, info, activate, doctor, send-pattern, show, settings
                                         from the shell (also python3 -m velto)

Names are str (UTF-8 on the wire, at most 242 bytes for a sender); sizes and texture names are ints or
NumPy integers.
"""
from velto._frames import Frames, WaitResult, frame_clock
from velto._events import SenderEvent, SenderWatch, watch_senders
from velto._native import VeltoError
from velto._receiver import Receiver
from velto._sender import GL_TEXTURE_2D, Sender
from velto._senders import SenderInfo, activate, active_sender, senders
from velto._version import VERSION as __version__
from velto import settings
from velto.formats import format_name

__all__ = ["VeltoError", "Sender", "Receiver", "SenderInfo", "senders", "active_sender", "activate",
           "watch_senders", "SenderEvent", "SenderWatch", "WaitResult", "Frames", "frame_clock", "settings",
           "format_name", "GL_TEXTURE_2D", "__version__"]

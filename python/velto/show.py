"""python3 -m velto show: a window that shows a sender, drawn with pygame from receive_array (no OpenGL
in the window; the frames come through the package's headless context)."""
import os
import sys
import time

from velto._native import VeltoError
from velto._receiver import Receiver

WAIT_SECONDS = 0.05


def _pygame():
    os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")
    try:
        import pygame
    except ImportError:
        raise VeltoError("show needs pygame (Debian: python3-pygame)") from None
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        raise VeltoError("show needs a display (DISPLAY is not set)")
    return pygame


def run(name, seconds=None, frames=None, save=None):
    """Shows the sender until the window is closed, seconds pass or frames were shown; 0 on success."""
    pygame = _pygame()
    pygame.display.init()
    screen = picture = None
    shown, started = 0, time.monotonic()
    try:
        with Receiver(name, active=not name) as receiver:
            wanted = "sender %r" % name if name else "the active sender"
            pygame.display.set_caption("velto: waiting for %s" % wanted)
            waiting_said = False
            while (frames is None or shown < frames) and (seconds is None or time.monotonic() - started < seconds):
                if any(event.type == pygame.QUIT for event in pygame.event.get()):
                    break
                picture = receiver.receive_array(out=picture)
                if picture is None:
                    if not waiting_said:
                        print("velto: waiting for %s (Ctrl-C ends)" % wanted, file=sys.stderr, flush=True)
                        waiting_said = True
                    time.sleep(WAIT_SECONDS)
                    continue
                size = (picture.shape[1], picture.shape[0])
                if screen is None or screen.get_size() != size:
                    screen = pygame.display.set_mode(size)
                    pygame.display.set_caption("velto: %s %dx%d" % ((receiver.name,) + size))
                screen.blit(pygame.image.frombuffer(picture, size, "RGBA"), (0, 0))
                pygame.display.flip()
                shown += 1
            if save and screen is not None:
                pygame.image.save(screen, save)
    except KeyboardInterrupt:
        pass  # the way the window is closed from the terminal
    finally:
        pygame.display.quit()
    if shown == 0:
        print("velto: no frame of %s was shown" % (name or "the active sender"), file=sys.stderr, flush=True)
        return 1
    return 0

"""A headless OpenGL context (EGL pbuffer on Mesa) and the few texture helpers the examples use.

VeltoSDK works on whatever OpenGL context is current on the calling thread; a program with a
window would use its window's context instead of this one.
"""
import ctypes
import os

os.environ.setdefault("PYOPENGL_PLATFORM", "egl")

from OpenGL import EGL  # noqa: E402
from OpenGL import GL  # noqa: E402

EGL_PLATFORM_SURFACELESS_MESA = 0x31DD


def _headless_display():
    """The surfaceless Mesa platform needs no display server; fall back to the default display."""
    try:
        from OpenGL.EGL.EXT.platform_base import eglGetPlatformDisplayEXT
        display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, None, None)
        if display:
            return display
    except Exception:  # an EGL without the extension: the default display below
        pass
    return EGL.eglGetDisplay(EGL.EGL_DEFAULT_DISPLAY)


class HeadlessContext:
    """A current desktop-OpenGL context on a small pbuffer, for as long as the `with` block runs."""

    def __init__(self, width=16, height=16):
        self.size = (width, height)
        self.display = self.surface = self.context = None

    def __enter__(self):
        self.display = _headless_display()
        major, minor = EGL.EGLint(), EGL.EGLint()
        if not EGL.eglInitialize(self.display, ctypes.pointer(major), ctypes.pointer(minor)):
            raise RuntimeError("EGL cannot be initialised")
        EGL.eglBindAPI(EGL.EGL_OPENGL_API)
        attributes = (EGL.EGLint * 13)(EGL.EGL_SURFACE_TYPE, EGL.EGL_PBUFFER_BIT, EGL.EGL_RED_SIZE, 8,
                                       EGL.EGL_GREEN_SIZE, 8, EGL.EGL_BLUE_SIZE, 8, EGL.EGL_ALPHA_SIZE, 8,
                                       EGL.EGL_RENDERABLE_TYPE, EGL.EGL_OPENGL_BIT, EGL.EGL_NONE)
        config = EGL.EGLConfig()
        count = EGL.EGLint()
        if not EGL.eglChooseConfig(self.display, attributes, ctypes.pointer(config), 1, ctypes.pointer(count)) \
                or count.value < 1:
            self.__exit__(None, None, None)
            raise RuntimeError("no EGL configuration with a pbuffer and desktop OpenGL")
        surface_attributes = (EGL.EGLint * 5)(EGL.EGL_WIDTH, self.size[0], EGL.EGL_HEIGHT, self.size[1],
                                              EGL.EGL_NONE)
        self.surface = EGL.eglCreatePbufferSurface(self.display, config, surface_attributes)
        self.context = EGL.eglCreateContext(self.display, config, EGL.EGL_NO_CONTEXT, None)
        if not self.surface or not self.context or \
                not EGL.eglMakeCurrent(self.display, self.surface, self.surface, self.context):
            self.__exit__(None, None, None)
            raise RuntimeError("the EGL context cannot be made current")
        return self

    def __exit__(self, *exc):
        if self.display is None:
            return False
        EGL.eglMakeCurrent(self.display, EGL.EGL_NO_SURFACE, EGL.EGL_NO_SURFACE, EGL.EGL_NO_CONTEXT)
        if self.context:
            EGL.eglDestroyContext(self.display, self.context)
        if self.surface:
            EGL.eglDestroySurface(self.display, self.surface)
        EGL.eglTerminate(self.display)
        self.display = self.surface = self.context = None
        return False


# The texture helpers work on any current context; they live in gl_textures.
from gl_textures import TextureTarget, make_texture, read_texture  # noqa: E402,F401

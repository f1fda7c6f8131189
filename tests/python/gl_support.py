"""OpenGL contexts and texture helpers for tests and the sender/receiver processes they start.

Import this module before anything else imports OpenGL: it sets PYOPENGL_PLATFORM to "egl" unless
the environment already chose a platform (a process that wants PyOpenGL's GLX platform sets
PYOPENGL_PLATFORM=glx itself first). The contexts are made through ctypes, so each kind works under
either PyOpenGL platform; GL calls go to whichever context is current.

Contexts (context managers; each makes its context current on entry and releases and destroys
it on exit; failures raise GlContextError, whose .unavailable is True when this machine cannot
have that kind of context at all, e.g. no X server, so a test may skip):

    with egl_pbuffer_context(width=64, height=64) as ctx:   # headless desktop OpenGL (compat)
        ...                                                 # ctx.kind == "egl-pbuffer"
    with egl_surfaceless_context() as ctx:                  # desktop OpenGL without any surface
        ...
    with glx_window_context(width=64, height=64) as ctx:    # an X window on $VELTO_TEST_XDISPLAY
        ctx.window                                          # its X window id (the HWND the library sees)

Textures (need a current context; pixels are numpy (h, w, 4) uint8, GL row 0 first):

    tex = create_texture(width, height, pixels=None)   # RGBA8 2D texture; pixels: array, bytes or None
    img = read_texture(tex, width, height)              # numpy (h, w, 4) uint8 of level 0
    delete_textures(tex, ...)
    pattern(width, height, seed)                        # a deterministic test image
    with require_context(glx_window_context) as ctx:    # pytest: skip when the kind is unavailable
    current_context_api()                               # "egl", "glx" or None on this thread

Nothing here starts processes or X servers; $VELTO_TEST_XDISPLAY is set by tools/run_tests.sh.
"""
import contextlib
import ctypes
import os

os.environ.setdefault("PYOPENGL_PLATFORM", "egl")

import numpy as np  # noqa: E402
from OpenGL import GL  # noqa: E402
from OpenGL.raw.GL.VERSION import GL_1_0 as _raw_gl  # noqa: E402

__all__ = [
    "GlContextError", "egl_pbuffer_context", "egl_surfaceless_context", "glx_window_context",
    "create_texture", "read_texture", "delete_textures", "pattern", "require_context", "current_context_api",
]


class GlContextError(RuntimeError):
    def __init__(self, message, unavailable=False):
        super().__init__(message)
        self.unavailable = unavailable


class _Context:
    def __init__(self, kind, window=0):
        self.kind = kind
        self.window = window


# --------------------------------------------------------------------------- EGL

_EGL_NONE = 0x3038
_EGL_SURFACE_TYPE = 0x3033
_EGL_PBUFFER_BIT = 0x0001
_EGL_RENDERABLE_TYPE = 0x3040
_EGL_OPENGL_BIT = 0x0008
_EGL_RED_SIZE, _EGL_GREEN_SIZE, _EGL_BLUE_SIZE, _EGL_ALPHA_SIZE = 0x3024, 0x3023, 0x3022, 0x3021
_EGL_WIDTH, _EGL_HEIGHT = 0x3057, 0x3056
_EGL_OPENGL_API = 0x30A2
_EGL_EXTENSIONS = 0x3055
_EGL_PLATFORM_SURFACELESS_MESA = 0x31DD
_EGL_PLATFORM_DEVICE_EXT = 0x313F

_egl_library = None
_egl_display = None


def _egl():
    global _egl_library
    if _egl_library is None:
        lib = ctypes.CDLL("libEGL.so.1")
        vp, i32, u32 = ctypes.c_void_p, ctypes.c_int32, ctypes.c_uint32
        signatures = {
            "eglGetProcAddress": (vp, [ctypes.c_char_p]),
            "eglInitialize": (u32, [vp, vp, vp]),
            "eglQueryString": (ctypes.c_char_p, [vp, i32]),
            "eglChooseConfig": (u32, [vp, ctypes.POINTER(i32), ctypes.POINTER(vp), i32, ctypes.POINTER(i32)]),
            "eglCreatePbufferSurface": (vp, [vp, vp, ctypes.POINTER(i32)]),
            "eglBindAPI": (u32, [u32]),
            "eglCreateContext": (vp, [vp, vp, vp, ctypes.POINTER(i32)]),
            "eglMakeCurrent": (u32, [vp, vp, vp, vp]),
            "eglGetCurrentContext": (vp, []),
            "eglDestroySurface": (u32, [vp, vp]),
            "eglDestroyContext": (u32, [vp, vp]),
            "eglGetError": (i32, []),
        }
        for name, (restype, argtypes) in signatures.items():
            function = getattr(lib, name)
            function.restype, function.argtypes = restype, argtypes
        _egl_library = lib
    return _egl_library


def _egl_failure(step):
    return GlContextError("%s failed with EGL error 0x%04X" % (step, _egl().eglGetError() & 0xFFFF))


def _egl_proc(name, restype, *argtypes):
    address = _egl().eglGetProcAddress(name.encode())
    return ctypes.CFUNCTYPE(restype, *argtypes)(address) if address else None


def _open_headless_display():
    egl = _egl()
    vp = ctypes.c_void_p
    get_platform_display = _egl_proc("eglGetPlatformDisplayEXT", vp, ctypes.c_uint32, vp, vp)
    if get_platform_display is None:
        raise GlContextError("EGL lacks eglGetPlatformDisplayEXT", unavailable=True)
    display = get_platform_display(_EGL_PLATFORM_SURFACELESS_MESA, None, None)
    if display and egl.eglInitialize(display, None, None):
        return display
    query_devices = _egl_proc("eglQueryDevicesEXT", ctypes.c_uint32, ctypes.c_int32,
                              ctypes.POINTER(vp), ctypes.POINTER(ctypes.c_int32))
    device, count = vp(), ctypes.c_int32(0)
    if query_devices is not None and query_devices(1, ctypes.byref(device), ctypes.byref(count)) and count.value:
        display = get_platform_display(_EGL_PLATFORM_DEVICE_EXT, device, None)
        if display and egl.eglInitialize(display, None, None):
            return display
    raise _egl_failure("opening a headless EGL display")


def _headless_display():
    # One display for the whole process, kept initialised: contexts may outlive each other.
    global _egl_display
    if _egl_display is None:
        _egl_display = _open_headless_display()
    return _egl_display


def _attributes(*values):
    return (ctypes.c_int32 * (len(values) + 1))(*values, _EGL_NONE)


def _desktop_config(display):
    config, count = ctypes.c_void_p(), ctypes.c_int32(0)
    wanted = _attributes(_EGL_SURFACE_TYPE, _EGL_PBUFFER_BIT, _EGL_RENDERABLE_TYPE, _EGL_OPENGL_BIT,
                         _EGL_RED_SIZE, 8, _EGL_GREEN_SIZE, 8, _EGL_BLUE_SIZE, 8, _EGL_ALPHA_SIZE, 8)
    if not _egl().eglChooseConfig(display, wanted, ctypes.byref(config), 1, ctypes.byref(count)) or count.value < 1:
        raise _egl_failure("eglChooseConfig")
    return config


def _desktop_context(display, config):
    egl = _egl()
    if not egl.eglBindAPI(_EGL_OPENGL_API):
        raise _egl_failure("eglBindAPI(EGL_OPENGL_API)")
    context = egl.eglCreateContext(display, config, None, None)
    if not context:
        raise _egl_failure("eglCreateContext")
    return context


def _release_egl(display, context, surface):
    egl = _egl()
    if context:
        if egl.eglGetCurrentContext() == context:
            egl.eglMakeCurrent(display, None, None, None)
        egl.eglDestroyContext(display, context)
    if surface:
        egl.eglDestroySurface(display, surface)


@contextlib.contextmanager
def egl_pbuffer_context(width=64, height=64):
    """A current desktop OpenGL context on a headless width x height EGL pbuffer."""
    egl = _egl()
    display = _headless_display()
    context = surface = None
    try:
        config = _desktop_config(display)
        surface = egl.eglCreatePbufferSurface(display, config, _attributes(_EGL_WIDTH, width, _EGL_HEIGHT, height))
        if not surface:
            raise _egl_failure("eglCreatePbufferSurface")
        context = _desktop_context(display, config)
        if not egl.eglMakeCurrent(display, surface, surface, context):
            raise _egl_failure("eglMakeCurrent")
        yield _Context("egl-pbuffer")
    finally:
        _release_egl(display, context, surface)


@contextlib.contextmanager
def egl_surfaceless_context():
    """A current desktop OpenGL context with no surface (EGL_KHR_surfaceless_context)."""
    egl = _egl()
    display = _headless_display()
    extensions = (egl.eglQueryString(display, _EGL_EXTENSIONS) or b"").split()
    if b"EGL_KHR_surfaceless_context" not in extensions:
        raise GlContextError("the EGL display lacks EGL_KHR_surfaceless_context", unavailable=True)
    context = None
    try:
        context = _desktop_context(display, _desktop_config(display))
        if not egl.eglMakeCurrent(display, None, None, context):
            raise _egl_failure("eglMakeCurrent without a surface")
        yield _Context("egl-surfaceless")
    finally:
        _release_egl(display, context, None)


# --------------------------------------------------------------------------- GLX

_GLX_DRAWABLE_TYPE, _GLX_WINDOW_BIT = 0x8010, 0x0001
_GLX_RENDER_TYPE, _GLX_RGBA_BIT, _GLX_RGBA_TYPE = 0x8011, 0x0001, 0x8014
_GLX_RED_SIZE, _GLX_GREEN_SIZE, _GLX_BLUE_SIZE, _GLX_DOUBLEBUFFER = 8, 9, 10, 5
_CW_COLORMAP = 1 << 13
_INPUT_OUTPUT = 1
_ALLOC_NONE = 0


class _XVisualInfo(ctypes.Structure):
    _fields_ = [("visual", ctypes.c_void_p), ("visualid", ctypes.c_ulong), ("screen", ctypes.c_int),
                ("depth", ctypes.c_int), ("c_class", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("colormap_size", ctypes.c_int),
                ("bits_per_rgb", ctypes.c_int)]


class _XSetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]


_x_libraries = None


def _x():
    global _x_libraries
    if _x_libraries is None:
        x11, glx = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libGLX.so.0")
        vp, ul, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
        signatures = {
            (x11, "XOpenDisplay"): (vp, [ctypes.c_char_p]),
            (x11, "XCloseDisplay"): (i, [vp]),
            (x11, "XDefaultScreen"): (i, [vp]),
            (x11, "XRootWindow"): (ul, [vp, i]),
            (x11, "XCreateColormap"): (ul, [vp, ul, vp, i]),
            (x11, "XFreeColormap"): (i, [vp, ul]),
            (x11, "XCreateWindow"): (ul, [vp, ul, i, i, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, i,
                                          ctypes.c_uint, vp, ul, ctypes.POINTER(_XSetWindowAttributes)]),
            (x11, "XDestroyWindow"): (i, [vp, ul]),
            (x11, "XFree"): (i, [vp]),
            (glx, "glXChooseFBConfig"): (ctypes.POINTER(vp), [vp, i, ctypes.POINTER(i), ctypes.POINTER(i)]),
            (glx, "glXGetVisualFromFBConfig"): (ctypes.POINTER(_XVisualInfo), [vp, vp]),
            (glx, "glXCreateNewContext"): (vp, [vp, vp, i, vp, i]),
            (glx, "glXMakeCurrent"): (i, [vp, ul, vp]),
            (glx, "glXGetCurrentContext"): (vp, []),
            (glx, "glXDestroyContext"): (None, [vp, vp]),
        }
        for (lib, name), (restype, argtypes) in signatures.items():
            function = getattr(lib, name)
            function.restype, function.argtypes = restype, argtypes
        _x_libraries = (x11, glx)
    return _x_libraries


def _glx_window_config(x11, glx, display):
    wanted = (ctypes.c_int * 13)(_GLX_DRAWABLE_TYPE, _GLX_WINDOW_BIT, _GLX_RENDER_TYPE, _GLX_RGBA_BIT,
                                 _GLX_RED_SIZE, 8, _GLX_GREEN_SIZE, 8, _GLX_BLUE_SIZE, 8, _GLX_DOUBLEBUFFER, 1, 0)
    count = ctypes.c_int(0)
    configs = glx.glXChooseFBConfig(display, x11.XDefaultScreen(display), wanted, ctypes.byref(count))
    if not configs:
        raise GlContextError("glXChooseFBConfig found no RGBA window configuration")
    config = configs[0] if count.value > 0 else None
    x11.XFree(configs)
    if config is None:
        raise GlContextError("glXChooseFBConfig found no RGBA window configuration")
    return config


@contextlib.contextmanager
def glx_window_context(width=64, height=64):
    """A current GLX context on a new (unmapped) X window of $VELTO_TEST_XDISPLAY.

    The X window itself is the current drawable; ctx.window is its id.
    """
    name = os.environ.get("VELTO_TEST_XDISPLAY", "")
    if not name:
        raise GlContextError("VELTO_TEST_XDISPLAY is not set: no X server for GLX window tests", unavailable=True)
    x11, glx = _x()
    display = x11.XOpenDisplay(name.encode())
    if not display:
        raise GlContextError('XOpenDisplay("%s") failed' % name)
    colormap = window = 0
    context = None
    try:
        config = _glx_window_config(x11, glx, display)
        visual = glx.glXGetVisualFromFBConfig(display, config)
        if not visual:
            raise GlContextError("glXGetVisualFromFBConfig failed")
        info = visual.contents
        root = x11.XRootWindow(display, info.screen)
        colormap = x11.XCreateColormap(display, root, info.visual, _ALLOC_NONE)
        attributes = _XSetWindowAttributes(colormap=colormap)
        window = x11.XCreateWindow(display, root, 0, 0, width, height, 0, info.depth, _INPUT_OUTPUT, info.visual,
                                   _CW_COLORMAP, ctypes.byref(attributes))
        x11.XFree(visual)
        if not window:
            raise GlContextError("XCreateWindow failed")
        context = glx.glXCreateNewContext(display, config, _GLX_RGBA_TYPE, None, 1)
        if not context:
            raise GlContextError("glXCreateNewContext failed")
        if not glx.glXMakeCurrent(display, window, context):
            raise GlContextError("glXMakeCurrent failed")
        yield _Context("glx-window", window)
    finally:
        if context:
            if glx.glXGetCurrentContext() == context:
                glx.glXMakeCurrent(display, 0, None)
            glx.glXDestroyContext(display, context)
        if window:
            x11.XDestroyWindow(display, window)
        if colormap:
            x11.XFreeColormap(display, colormap)
        x11.XCloseDisplay(display)


@contextlib.contextmanager
def require_context(factory, *args, **kwargs):
    """factory(*args, **kwargs) entered inside a pytest test, which is skipped when the kind is
    unavailable here: `with require_context(glx_window_context) as ctx:`."""
    import pytest

    with contextlib.ExitStack() as stack:
        try:
            ctx = stack.enter_context(factory(*args, **kwargs))
        except GlContextError as error:
            if error.unavailable:
                pytest.skip(str(error))
            raise
        yield ctx


def current_context_api():
    """"egl" or "glx" for the API whose context is current on this thread, else None."""
    if _egl().eglGetCurrentContext():
        return "egl"
    if _x()[1].glXGetCurrentContext():
        return "glx"
    return None


# --------------------------------------------------------------------------- textures

@contextlib.contextmanager
def _client_memory_transfers():
    # A pixel buffer left bound by the caller would turn these transfers into buffer offsets.
    unpack = GL.glGetIntegerv(GL.GL_PIXEL_UNPACK_BUFFER_BINDING)
    pack = GL.glGetIntegerv(GL.GL_PIXEL_PACK_BUFFER_BINDING)
    unpack_alignment = GL.glGetIntegerv(GL.GL_UNPACK_ALIGNMENT)
    pack_alignment = GL.glGetIntegerv(GL.GL_PACK_ALIGNMENT)
    if unpack:
        GL.glBindBuffer(GL.GL_PIXEL_UNPACK_BUFFER, 0)
    if pack:
        GL.glBindBuffer(GL.GL_PIXEL_PACK_BUFFER, 0)
    GL.glPixelStorei(GL.GL_UNPACK_ALIGNMENT, 1)
    GL.glPixelStorei(GL.GL_PACK_ALIGNMENT, 1)
    try:
        yield
    finally:
        GL.glPixelStorei(GL.GL_UNPACK_ALIGNMENT, unpack_alignment)
        GL.glPixelStorei(GL.GL_PACK_ALIGNMENT, pack_alignment)
        if unpack:
            GL.glBindBuffer(GL.GL_PIXEL_UNPACK_BUFFER, unpack)
        if pack:
            GL.glBindBuffer(GL.GL_PIXEL_PACK_BUFFER, pack)


def _rgba_array(width, height, pixels):
    if isinstance(pixels, (bytes, bytearray, memoryview)):
        pixels = np.frombuffer(pixels, dtype=np.uint8)
    array = np.ascontiguousarray(pixels, dtype=np.uint8)
    if array.size != width * height * 4:
        raise ValueError("pixels hold %d bytes, a %dx%d RGBA image needs %d"
                         % (array.size, width, height, width * height * 4))
    return array.reshape(height, width, 4)


def create_texture(width, height, pixels=None):
    """A new GL_TEXTURE_2D of width x height, RGBA8, nearest filtering, level 0 only.

    pixels: numpy (h, w, 4) uint8 (or anything of w*h*4 bytes), GL row 0 first; None leaves the
    texture undefined. Leaves texture 0 bound.
    """
    data = None if pixels is None else _rgba_array(width, height, pixels)
    texture = int(GL.glGenTextures(1))
    with _client_memory_transfers():
        GL.glBindTexture(GL.GL_TEXTURE_2D, texture)
        GL.glTexParameteri(GL.GL_TEXTURE_2D, GL.GL_TEXTURE_MIN_FILTER, GL.GL_NEAREST)
        GL.glTexParameteri(GL.GL_TEXTURE_2D, GL.GL_TEXTURE_MAG_FILTER, GL.GL_NEAREST)
        GL.glTexImage2D(GL.GL_TEXTURE_2D, 0, GL.GL_RGBA8, width, height, 0, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE, data)
        GL.glBindTexture(GL.GL_TEXTURE_2D, 0)
    return texture


def read_texture(texture, width, height):
    """Level 0 of a 2D texture of width x height as numpy (h, w, 4) uint8, GL row 0 first."""
    image = np.empty((height, width, 4), dtype=np.uint8)
    with _client_memory_transfers():
        bound = GL.glGetIntegerv(GL.GL_TEXTURE_BINDING_2D)
        GL.glBindTexture(GL.GL_TEXTURE_2D, texture)
        _raw_gl.glGetTexImage(GL.GL_TEXTURE_2D, 0, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE,
                              image.ctypes.data_as(ctypes.c_void_p))
        GL.glBindTexture(GL.GL_TEXTURE_2D, int(bound))
    return image


def delete_textures(*textures):
    names = [int(t) for t in textures if t]
    if names:
        GL.glDeleteTextures(np.array(names, dtype=np.uint32))


def pattern(width, height, seed=0):
    """A deterministic RGBA image (h, w, 4) uint8 whose every channel varies, including alpha."""
    y, x = np.mgrid[0:height, 0:width].astype(np.int64)
    image = np.empty((height, width, 4), dtype=np.uint8)
    image[..., 0] = (x * 7 + seed * 13) & 0xFF
    image[..., 1] = (y * 11 + seed * 5) & 0xFF
    image[..., 2] = ((x ^ y) + seed) & 0xFF
    image[..., 3] = 255 - ((x + 3 * y + seed) & 0x7F)
    return image

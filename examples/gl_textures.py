"""Texture helpers of the examples, for whatever OpenGL context is current (a headless one, or a
window's): an RGBA8 texture, its bytes, a framebuffer object that draws into it, and the test pattern
drawn with scissored clears (exact colours on any OpenGL).

Import it after the program chose PyOpenGL's platform (PYOPENGL_PLATFORM): it imports OpenGL.
"""
from OpenGL import GL

from velto import pattern


def make_texture(width, height):
    """An RGBA8 texture of the given size, contents zero."""
    texture = GL.glGenTextures(1)
    GL.glBindTexture(GL.GL_TEXTURE_2D, texture)
    GL.glTexParameteri(GL.GL_TEXTURE_2D, GL.GL_TEXTURE_MIN_FILTER, GL.GL_NEAREST)
    GL.glTexParameteri(GL.GL_TEXTURE_2D, GL.GL_TEXTURE_MAG_FILTER, GL.GL_NEAREST)
    GL.glTexImage2D(GL.GL_TEXTURE_2D, 0, GL.GL_RGBA8, width, height, 0, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE,
                    bytes(width * height * 4))
    GL.glBindTexture(GL.GL_TEXTURE_2D, 0)
    return int(texture)


def read_texture(texture, width, height):
    """The texture's bytes, RGBA, row y = 0 (the bottom row in OpenGL) first."""
    GL.glBindTexture(GL.GL_TEXTURE_2D, texture)
    GL.glPixelStorei(GL.GL_PACK_ALIGNMENT, 1)
    data = GL.glGetTexImage(GL.GL_TEXTURE_2D, 0, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE)
    GL.glBindTexture(GL.GL_TEXTURE_2D, 0)
    return bytes(data)[:width * height * 4]


class TextureTarget:
    """A framebuffer object that draws into, and reads from, one texture."""

    def __init__(self, texture):
        self.framebuffer = int(GL.glGenFramebuffers(1))
        GL.glBindFramebuffer(GL.GL_FRAMEBUFFER, self.framebuffer)
        GL.glFramebufferTexture2D(GL.GL_FRAMEBUFFER, GL.GL_COLOR_ATTACHMENT0, GL.GL_TEXTURE_2D, texture, 0)
        GL.glBindFramebuffer(GL.GL_FRAMEBUFFER, 0)

    def bind(self):
        GL.glBindFramebuffer(GL.GL_FRAMEBUFFER, self.framebuffer)

    def read_row(self, row, width):
        """One row of the texture, RGBA bytes."""
        self.bind()
        GL.glPixelStorei(GL.GL_PACK_ALIGNMENT, 1)
        data = GL.glReadPixels(0, row, width, 1, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE)
        GL.glBindFramebuffer(GL.GL_FRAMEBUFFER, 0)
        return bytes(data)

    def release(self):
        GL.glDeleteFramebuffers(1, [self.framebuffer])


def draw_pattern(target, frame, width, height):
    """The test pattern's frame into the target's texture, as rectangles cleared with a scissor."""
    target.bind()
    GL.glViewport(0, 0, width, height)
    GL.glEnable(GL.GL_SCISSOR_TEST)
    for x, y, w, h, (r, g, b, a) in pattern.frame_rectangles(frame % pattern.FRAME_PERIOD, width, height):
        GL.glScissor(x, y, w, h)
        GL.glClearColor(r / 255.0, g / 255.0, b / 255.0, a / 255.0)
        GL.glClear(GL.GL_COLOR_BUFFER_BIT)
    GL.glDisable(GL.GL_SCISSOR_TEST)
    GL.glBindFramebuffer(GL.GL_FRAMEBUFFER, 0)


def show_texture(target, width, height, window_width, window_height):
    """Copies the target's texture into the window's back buffer, scaled to the window."""
    GL.glBindFramebuffer(GL.GL_READ_FRAMEBUFFER, target.framebuffer)
    GL.glBindFramebuffer(GL.GL_DRAW_FRAMEBUFFER, 0)
    GL.glBlitFramebuffer(0, 0, width, height, 0, 0, window_width, window_height, GL.GL_COLOR_BUFFER_BIT,
                         GL.GL_NEAREST)
    GL.glBindFramebuffer(GL.GL_FRAMEBUFFER, 0)


def picture_of(texture, width, height):
    """The texture as a picture: numpy (height, width, 4) RGBA, the top row first."""
    import numpy

    rows = numpy.frombuffer(read_texture(texture, width, height), dtype=numpy.uint8).reshape(height, width, 4)
    return numpy.ascontiguousarray(rows[::-1])

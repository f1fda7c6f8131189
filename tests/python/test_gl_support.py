"""The GL fixtures that every GL test builds on: contexts come and go, textures round-trip."""
import numpy as np
import pytest

import gl_support
from gl_support import GlContextError, create_texture, delete_textures, read_texture, require_context
from OpenGL import GL

CONTEXTS = [gl_support.egl_pbuffer_context, gl_support.egl_surfaceless_context, gl_support.glx_window_context]


@pytest.mark.parametrize("factory", CONTEXTS, ids=lambda f: f.__name__)
def test_texture_round_trip_in_every_context_kind(factory):
    image = gl_support.pattern(13, 7, seed=3)  # odd width: rows are not 4-byte aligned
    with require_context(factory) as ctx:
        assert GL.glGetString(GL.GL_VERSION)
        assert (ctx.window != 0) == (ctx.kind == "glx-window")
        texture = create_texture(13, 7, image)
        from_bytes = create_texture(13, 7, image.tobytes())
        try:
            np.testing.assert_array_equal(read_texture(texture, 13, 7), image)
            np.testing.assert_array_equal(read_texture(from_bytes, 13, 7), image)
        finally:
            delete_textures(texture, from_bytes)
        assert gl_support.current_context_api() == ctx.kind.split("-")[0]
    assert gl_support.current_context_api() is None


def test_transfers_ignore_a_bound_pixel_buffer_and_restore_it():
    image = gl_support.pattern(8, 4, seed=9)
    with gl_support.egl_pbuffer_context():
        buffer = GL.glGenBuffers(1)
        GL.glBindBuffer(GL.GL_PIXEL_UNPACK_BUFFER, buffer)
        GL.glBindBuffer(GL.GL_PIXEL_PACK_BUFFER, buffer)
        texture = create_texture(8, 4, image)
        np.testing.assert_array_equal(read_texture(texture, 8, 4), image)
        assert GL.glGetIntegerv(GL.GL_PIXEL_UNPACK_BUFFER_BINDING) == buffer
        assert GL.glGetIntegerv(GL.GL_PIXEL_PACK_BUFFER_BINDING) == buffer
        GL.glBindBuffer(GL.GL_PIXEL_UNPACK_BUFFER, 0)
        GL.glBindBuffer(GL.GL_PIXEL_PACK_BUFFER, 0)
        GL.glDeleteBuffers(1, [buffer])
        delete_textures(texture)


def test_wrong_pixel_count_is_refused_before_gl_sees_it():
    with gl_support.egl_pbuffer_context():
        with pytest.raises(ValueError, match="a 4x4 RGBA image needs 64"):
            create_texture(4, 4, b"\0" * 63)


def test_glx_without_a_display_is_unavailable(monkeypatch):
    monkeypatch.delenv("VELTO_TEST_XDISPLAY", raising=False)
    with pytest.raises(GlContextError) as raised:
        with gl_support.glx_window_context():
            pass
    assert raised.value.unavailable

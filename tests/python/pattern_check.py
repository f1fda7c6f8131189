"""Whether a received picture is exactly one frame of velto's moving test pattern."""
import numpy as np

from velto import pattern


def exact_pattern(picture):
    """picture: (height, width, 4) RGBA or (height, width, 3) RGB, the top row first."""
    height, width, channels = picture.shape
    rgba = picture if channels == 4 else np.dstack([picture, np.full((height, width), 255, np.uint8)])
    expected = pattern.frame_array(pattern.decode_array(rgba), width, height)
    return np.array_equal(picture, expected[..., :channels])

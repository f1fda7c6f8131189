"""The examples' moving test pattern; it lives in the velto package (velto.pattern), which also
sends it from the command line: python3 -m velto send-pattern NAME --size WxH."""
from velto.pattern import *  # noqa: F401,F403
from velto.pattern import COUNTER_ROWS, FRAME_PERIOD, decode_counter, expected_frame, frame_rectangles  # noqa: F401

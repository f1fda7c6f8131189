"""A moving test pattern: colour bars that scroll, a bouncing white square, and the frame
number written as black and white blocks along the bottom rows, so a receiver can tell which frame
it got and rebuild exactly what was sent.

A frame is a list of filled rectangles (x, y, width, height, (r, g, b, a)) in OpenGL's convention,
y = 0 at the bottom. A sender draws them with OpenGL (or sends frame_array); a receiver paints the
same list into an array to know what it should have received.
"""
import numpy

BAR_COLOURS = [(255, 255, 255, 255), (255, 255, 0, 255), (0, 255, 255, 255), (0, 255, 0, 255),
               (255, 0, 255, 255), (255, 0, 0, 255), (0, 0, 255, 255), (32, 32, 32, 255)]
COUNTER_BITS = 16
# Frame numbers wrap here, so the number read back always names the frame that was drawn.
FRAME_PERIOD = 1 << COUNTER_BITS
COUNTER_ROWS = 4
WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)


def _bounce(step, span):
    """Goes 0, 1, ..., span, span - 1, ..., 0 and again."""
    if span <= 0:
        return 0
    step %= 2 * span
    return step if step <= span else 2 * span - step


def _scrolled_bars(frame, width, height):
    bar = max(1, width // len(BAR_COLOURS))
    offset = (frame * 4) % width
    rects = []
    for index, colour in enumerate(BAR_COLOURS):
        start = (index * bar + offset) % width
        length = bar if index < len(BAR_COLOURS) - 1 else width - bar * (len(BAR_COLOURS) - 1)
        first = min(length, width - start)
        rects.append((start, 0, first, height, colour))
        if first < length:
            rects.append((0, 0, length - first, height, colour))
    return rects


def _counter_blocks(frame, width):
    block = max(1, width // COUNTER_BITS)
    return [(bit * block, 0, block, COUNTER_ROWS, WHITE if frame >> bit & 1 else BLACK)
            for bit in range(COUNTER_BITS)]


def frame_rectangles(frame, width, height):
    side = max(1, min(width, height) // 5)
    square = (_bounce(frame * 5, width - side), COUNTER_ROWS + _bounce(frame * 3, height - side - COUNTER_ROWS),
              side, side, WHITE)
    return _scrolled_bars(frame, width, height) + [square] + _counter_blocks(frame, width)


def expected_frame(frame, width, height):
    """The frame's bytes as OpenGL holds them: RGBA, row y = 0 first."""
    image = numpy.zeros((height, width, 4), dtype=numpy.uint8)
    for x, y, w, h, colour in frame_rectangles(frame, width, height):
        image[y:y + h, x:x + w] = colour
    return image.tobytes()


def decode_counter(bottom_row, width):
    """The frame number written into a row of RGBA bytes taken from the counter band."""
    block = max(1, width // COUNTER_BITS)
    frame = 0
    for bit in range(COUNTER_BITS):
        centre = (bit * block + block // 2) * 4
        if bottom_row[centre] > 127:
            frame |= 1 << bit
    return frame


def frame_array(frame, width, height):
    """The frame as a picture: (height, width, 4) RGBA, the top row first, as Sender.send_array takes
    it and Receiver.receive_array gives it back."""
    image = numpy.frombuffer(expected_frame(frame, width, height), dtype=numpy.uint8).reshape(height, width, 4)
    return numpy.ascontiguousarray(image[::-1])


def decode_array(picture):
    """The frame number of a picture from frame_array (or receive_array)."""
    return decode_counter(picture[-2].tobytes(), picture.shape[1])

// CPU copies of 4-byte-per-pixel images, optionally flipped, streamed with SSE2 for large images.
#pragma once

#include <cstddef>

void CopyImage(bool useSSE2, const unsigned char* source, unsigned char* destination, unsigned int width,
               unsigned int height, bool invert);
void CopyImageFlipped(bool useSSE2, const unsigned char* source, unsigned char* destination, unsigned int width,
                      unsigned int height);
void StreamCopy(unsigned char* destination, const unsigned char* source, size_t length);

// An image between rows sourcePitch and destinationPitch bytes apart, optionally flipped, and with
// red and blue swapped (BGRA to RGBA) when asked.
void CopyRows(bool useSSE2, const unsigned char* source, size_t sourcePitch, unsigned char* destination,
              size_t destinationPitch, unsigned int width, unsigned int height, bool invert, bool swapRedBlue);
// Turns rows rowPitch bytes apart upside down where they are.
void FlipRowsInPlace(unsigned char* pixels, size_t rowPitch, unsigned int width, unsigned int height);

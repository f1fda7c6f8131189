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
// 8-bit BGRA pixels as RGBA and back (red and blue trade places); `from` may be `to`.
void SwapRedBlueRow(const unsigned char* from, unsigned char* to, size_t pixels);
// The same for an image whose rows lie rowPitch bytes apart, where it is; turned upside down too
// when asked, in the same pass.
void SwapRedBlueInPlace(unsigned char* pixels, size_t rowPitch, unsigned int width, unsigned int height, bool flip);
// Turns rows rowPitch bytes apart upside down where they are.
void FlipRowsInPlace(unsigned char* pixels, size_t rowPitch, unsigned int width, unsigned int height);

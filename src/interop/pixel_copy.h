// CPU copies of 4-byte-per-pixel images, optionally flipped, streamed with SSE2 for large images.
#pragma once

#include <cstddef>

void CopyImage(bool useSSE2, const unsigned char* source, unsigned char* destination, unsigned int width,
               unsigned int height, bool invert);
void CopyImageFlipped(bool useSSE2, const unsigned char* source, unsigned char* destination, unsigned int width,
                      unsigned int height);
void StreamCopy(unsigned char* destination, const unsigned char* source, size_t length);

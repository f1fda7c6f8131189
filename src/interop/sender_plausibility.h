// What a receiver believes of a sender's record read from shared memory: a size that nothing
// backs (a record written by a buggy program, say) is a sender that is not ready, never a frame
// to allocate for.
#pragma once

#include "platform/win32.h"

// The largest texture side Direct3D 11 makes: no sender can publish a larger frame.
#define VELTO_MAX_SENDER_SIDE 16384u

// Whether a record's size is one a sender could have published (1 to 16384 on each side).
bool IsPlausibleSenderSize(DWORD width, DWORD height);

// One line on standard output, once per sender, size and reason, that the record is not received:
// "<sender> says <width> x <height>, but <backing>".
void ReportImplausibleSender(const char* senderName, DWORD width, DWORD height, const char* backing);

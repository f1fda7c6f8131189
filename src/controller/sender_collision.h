// A new sender must not reach the objects of another live sender.
#pragma once

#include "registry/velto_sender_names.h"

// True, after one line that names both senders, when a sender named `candidate` would own an
// object of the same name as a listed sender (its description block, pixel block, their mutexes
// or the access mutex): it would write over that sender's record or pixels.
bool RefuseNameReachingAnotherSender(veltoSenderNames& names, const char* candidate);

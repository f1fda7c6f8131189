// The free-name rule of a new sender: the name itself, else name_1, name_2, ...
#pragma once

#include "registry/velto_sender_names.h"

// Writes into candidate the first of name, name_1, name_2, ... that is not listed. False, with
// candidate empty, for a name that is null, empty or over 255 bytes, or when the suffixed name
// no longer fits 255 bytes.
bool ChooseFreeSenderName(veltoSenderNames& names, const char* name, char (&candidate)[256]);

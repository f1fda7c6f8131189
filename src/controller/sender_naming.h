// The free-name rule of a new sender: the name itself, else name_1, name_2, ...
#pragma once

#include "registry/velto_sender_names.h"

// Kernel object names stop at 259 bytes, and the longest object a sender owns is its access
// mutex, "<name>_VeltoAccessMutex": a longer name could be listed but not guarded, or not be
// described at all, so it is not published.
#define VELTO_LONGEST_SENDER_NAME (259 - (sizeof("_VeltoAccessMutex") - 1))

// Writes into candidate the first of name, name_1, name_2, ... that is not listed. False, with
// candidate empty, for a name that is null or empty, or when the name, suffixed where it is taken,
// is longer than VELTO_LONGEST_SENDER_NAME (242 bytes).
bool ChooseFreeSenderName(veltoSenderNames& names, const char* name, char (&candidate)[256]);

// The same rule over a list already read, so that choosing costs no lock of the list per candidate.
bool ChooseFreeSenderName(const SenderNameSet& listed, const char* name, char (&candidate)[256]);

// Lists the first free one of name, name_1, ... with an empty record (no size, no texture), so
// that senders starting at the same moment, in one process or many, each get a name of their own
// before any of them makes its objects; receivers take an empty record for a sender not ready
// yet. `listed` is the list as last read. False, with the reason printed, when no name can be had.
bool ReserveFreeSenderName(veltoSenderNames& names, SenderNameSet listed, const char* name, char (&candidate)[256]);

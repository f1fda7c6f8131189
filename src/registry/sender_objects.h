// The kernel objects a sender owns by name, and which sender names would reach each other's.
#pragma once

#include <string>

#include "registry/velto_sender_names.h"

// Whether two different sender names own an object of the same name: a sender "Cam_map" would
// take the pixel block of sender "Cam" for its description and write its record over the pixels.
bool SendersShareObjects(const std::string& first, const std::string& second);

// The listed sender, other than `name` itself, whose objects a sender named `name` would reach;
// false when there is none.
bool FindSenderReachedBy(const SenderNameSet& listed, const std::string& name, std::string& other);

// How the chosen sender reaches the program that started the panel.
#pragma once

#include <string>

#include "panel_options.h"

class veltoSenderNames;

// Makes name the active sender and writes the answer ("Sendername" or the answer file);
// returns the exit code.
int DeliverChoice(const PanelOptions& options, veltoSenderNames& names, const std::string& name);

// Writes this program's full path as "InstallPath", where the library looks for it first.
int RegisterInstallPath();

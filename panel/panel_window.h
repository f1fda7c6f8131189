// The panel with a display: a top-level GTK window titled "VeltoPanel" listing the senders.
#pragma once

#include "panel_options.h"
#include "panel_senders.h"
#include "panel_terminal.h"

class LineSource;

// False when no display can be opened; the caller then falls back to the terminal.
bool RunPanelWindow(const PanelOptions& options, const SenderLister& list, LineSource& answers, PanelOutcome& outcome);

// The panel without a display: a numbered list on the terminal, answered by a number on stdin.
#pragma once

#include <functional>
#include <vector>

#include "panel_options.h"
#include "panel_senders.h"

class LineSource;

typedef std::function<std::vector<LiveSender>()> SenderLister;

// answers, when open, may answer instead of the terminal: a sender name, or an empty line.
PanelOutcome RunPanelTerminal(const PanelOptions& options, const SenderLister& list, LineSource& answers);

// The answer that a line on the --wait-for-line source gives: a shown sender's name chooses it,
// an empty line cancels. False when the line answers nothing.
bool AnswerFromLine(const std::string& line, const std::vector<LiveSender>& shown, PanelOutcome& outcome);

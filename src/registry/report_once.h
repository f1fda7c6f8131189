// Diagnostics that a poll or a frame would print again and again are printed once per process.
#pragma once

#include <string>

// True the first time `key` is asked for in this process, false ever after; safe from any thread.
bool FirstReportOf(const std::string& key);

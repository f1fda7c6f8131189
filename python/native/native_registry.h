// Read-only views of the machine-wide sender registry, and the DWORD settings in the user's hive.
#pragma once

#include <boost/python.hpp>

// Every listed sender whose record reads: a list of (name, width, height, format, share handle,
// host path, active, frames), names and paths as bytes; frames is (frame, frame time in ticks,
// ticks per second, process id, receivers), or None for a sender without frame numbers. The list
// itself is not changed.
boost::python::list ListSenders();
// (QueryPerformanceCounter, QueryPerformanceFrequency) now: the clock of the frames' publish times.
boost::python::object ClockTicks();
// The active sender's name (bytes) when its record reads, else None.
boost::python::object ActiveSenderName();

// A DWORD value under HKEY_CURRENT_USER\Software\Quorrin\Velto, or None when it is not set.
boost::python::object ReadSetting(const char* valueName);
bool WriteSetting(const char* valueName, unsigned int value);
bool DeleteSetting(const char* valueName);

// Read-only views of the machine-wide sender registry, and the DWORD settings in the user's hive.
#pragma once

#include <boost/python.hpp>

// Every listed sender whose record reads: a list of (name, width, height, format, share handle,
// host path, active, frames), names and paths as bytes; the share handle as its record stores it,
// 32 bits; frames is (frame, frame time in ticks, ticks per second, process id, receivers), or None
// for a sender without frame numbers. The list itself is not changed. Raises VeltoError when the
// objects folder is refused.
boost::python::list ListSenders();
// (QueryPerformanceCounter, QueryPerformanceFrequency) now: the clock of the frames' publish times.
boost::python::object ClockTicks();
// Makes a listed sender the active one; false when no live sender has that name.
bool SetActiveSender(const boost::python::object& name);
// (the objects folder's path, why it is refused or "").
boost::python::object ObjectsFolder();
// The active sender's name (bytes) when its record reads, else None.
boost::python::object ActiveSenderName();

// A DWORD value under HKEY_CURRENT_USER\Software\Quorrin\Velto, or None when it is not set.
boost::python::object ReadSetting(const char* valueName);
bool WriteSetting(const char* valueName, unsigned int value);
bool DeleteSetting(const char* valueName);

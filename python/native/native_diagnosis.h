// What `velto doctor` tells about this machine's path for frames, from the library and the stand-in
// themselves rather than from guesses.
#pragma once

#include <boost/python.hpp>

// (GL vendor, renderer, version) of the package's headless context; raises VeltoError when there is none.
boost::python::tuple HeadlessRenderer();
// (where shared textures live and why, how GL reaches them): the stand-in's own last lines, "" for
// what this process has not used yet.
boost::python::tuple StandInPaths();
// The settings hive's file ("" when no home can be found).
std::string HivePath();

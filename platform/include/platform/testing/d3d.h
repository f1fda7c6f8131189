// Test controls of the d3d stand-in.
#pragma once

// Test controls of the wgl stand-in.
#pragma once

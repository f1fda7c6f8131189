// Test controls of the user stand-in.
#pragma once

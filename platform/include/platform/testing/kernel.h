// Test controls of the kernel stand-in.
#pragma once

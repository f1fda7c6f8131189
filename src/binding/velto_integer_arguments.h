// Integer arguments as Python programs hold them: an int, or anything that Python can use as an
// index (__index__), such as the NumPy integer scalars that PyOpenGL returns for GL names, and
// bool as Boost.Python's own conversion takes it (0 or 1). NumPy bools, floats and strings are
// refused as before, and a value outside the parameter's 32-bit range raises
// OverflowError before the system sees it.
#pragma once

#include <cstdint>

struct VeltoUnsignedArgument {
    std::uint32_t value;
    operator unsigned int() const { return value; }
};

struct VeltoIntArgument {
    std::int32_t value;
    operator int() const { return value; }
};

// Registers the conversions of both types; called once while the module is initialised.
void RegisterIntegerArguments();

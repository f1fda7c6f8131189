// A field of shared memory copied out once: a foreign process can write the mapping at any
// moment, so what is checked must be exactly what is used.
#pragma once

#include <cstring>

template <class T>
T ReadOnce(const T& field) {
    T value;
    std::memcpy(&value, &field, sizeof(value));
    return value;
}

// Conversions from Python objects to VeltoUnsignedArgument and VeltoIntArgument. They are keyed by
// these types of our own, so other Boost.Python modules in the process keep their int conversions.
#include "binding/velto_integer_arguments.h"

#include <boost/python.hpp>

#include <cstring>
#include <limits>

namespace {

namespace converter = boost::python::converter;

// bool is an int subclass, which Boost.Python's own int conversion takes as 0 or 1, and so do
// these (programs written for that conversion pass True). NumPy's bool scalar is no int, and
// Boost.Python refuses it too.
bool IsBoolean(PyObject* object) { return std::strncmp(Py_TYPE(object)->tp_name, "numpy.bool", 10) == 0; }

void* IndexableInteger(PyObject* object) {
    if (IsBoolean(object) || !PyIndex_Check(object)) return nullptr;
    return object;
}

template <typename Argument, typename Value>
void ConstructInteger(PyObject* object, converter::rvalue_from_python_stage1_data* data) {
    boost::python::handle<> index(PyNumber_Index(object));  // raises what __index__ raised
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) boost::python::throw_error_already_set();
    if (overflow != 0 || value < std::numeric_limits<Value>::min() || value > std::numeric_limits<Value>::max()) {
        PyErr_Format(PyExc_OverflowError, "%S is out of range for %s 32-bit argument", index.get(),
                     std::numeric_limits<Value>::is_signed ? "a signed" : "an unsigned");
        boost::python::throw_error_already_set();
    }
    void* storage = reinterpret_cast<converter::rvalue_from_python_storage<Argument>*>(data)->storage.bytes;
    new (storage) Argument{static_cast<Value>(value)};
    data->convertible = storage;
}

PyTypeObject const* IntType() { return &PyLong_Type; }

}  // namespace

void RegisterIntegerArguments() {
    converter::registry::push_back(&IndexableInteger, &ConstructInteger<VeltoUnsignedArgument, std::uint32_t>,
                                   boost::python::type_id<VeltoUnsignedArgument>(), &IntType);
    converter::registry::push_back(&IndexableInteger, &ConstructInteger<VeltoIntArgument, std::int32_t>,
                                   boost::python::type_id<VeltoIntArgument>(), &IntType);
}

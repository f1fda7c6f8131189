/*
 * Carries errors and data between Python and the native objects. The Raise functions set the
 * Python error and then throw error_already_set, which Boost.Python hands back to the interpreter.
 * NameBytes and BufferView touch Python objects, so they belong outside the work given to
 * RunReleased.
 */
#include "native_python.h"

#include "binding/velto_released_call.h"

namespace {

PyObject* veltoError = nullptr;

}  // namespace

void MakeVeltoError(boost::python::scope& module) {
    veltoError = PyErr_NewExceptionWithDoc(
        "velto.VeltoError",
        "A velto operation failed; the message says why. Results that are not failures (no sender yet, "
        "a frame dropped because a receiver held the texture) are return values instead.",
        PyExc_RuntimeError, nullptr);
    // borrowed makes the handle take a reference of its own, so veltoError keeps the one it was
    // created with.
    module.attr("VeltoError") = boost::python::object(boost::python::handle<>(boost::python::borrowed(veltoError)));
}

void RaiseVeltoError(const std::string& reason) {
    PyErr_SetString(veltoError, reason.c_str());
    throw boost::python::error_already_set();
}

void RunReleased(CallLock& objectLock, const std::function<Refusal()>& work) {
    Refusal refusal;
    {
        ReleasedCall released(objectLock);
        refusal = work();
    }
    if (refusal.reason.empty()) return;
    // Work that returns plain text leaves argument false, so "the receiver is closed" becomes a
    // VeltoError.
    if (!refusal.argument) RaiseVeltoError(refusal.reason);
    RaiseValueError(refusal.reason);
}

void RaiseValueError(const std::string& reason) {
    PyErr_SetString(PyExc_ValueError, reason.c_str());
    throw boost::python::error_already_set();
}

std::string NameBytes(const boost::python::object& name) {
    char* bytes = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(name.ptr(), &bytes, &length) != 0) boost::python::throw_error_already_set();
    // Passing the length keeps zero bytes inside the name, so a caller can find and reject them.
    return std::string(bytes, static_cast<std::size_t>(length));
}

boost::python::object BytesOf(const char* text) {
    return boost::python::object(boost::python::handle<>(PyBytes_FromString(text)));
}

BufferView::BufferView(const boost::python::object& object, bool writable) {
    const int flags = PyBUF_C_CONTIGUOUS | (writable ? PyBUF_WRITABLE : 0);
    // When this throws, the destructor does not run, so a view that was never filled is not
    // released.
    if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) boost::python::throw_error_already_set();
}

BufferView::~BufferView() { PyBuffer_Release(&view_); }

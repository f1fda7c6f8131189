// Python class VeltoSender: publishes one OpenGL texture under a sender name.
#include <boost/python.hpp>

#include <cstdio>
#include <cstring>

#include "registry/sender_name_rules.h"
#include "binding/velto_adapter_methods.h"
#include "binding/velto_classes.h"
#include "binding/velto_integer_arguments.h"
#include "binding/velto_released_call.h"

namespace {

struct VeltoSenderPy {
    Velto velto;
    CallLock callLock;

    // The name as Boost.Python's const char* conversion takes it (a str, or None for no name),
    // but whole: that conversion would cut "a\0b" to "a" and publish a sender of another name.
    bool CreateSender(const boost::python::object& name, VeltoUnsignedArgument width, VeltoUnsignedArgument height,
                      VeltoUnsignedArgument format) {
        if (name.is_none()) return false;
        if (!PyUnicode_Check(name.ptr())) {
            PyErr_SetString(PyExc_TypeError, "VeltoSender.CreateSender: the sender name must be a str");
            boost::python::throw_error_already_set();
        }
        Py_ssize_t length = 0;
        const char* bytes = PyUnicode_AsUTF8AndSize(name.ptr(), &length);
        if (bytes == nullptr) boost::python::throw_error_already_set();
        if (std::strlen(bytes) != static_cast<size_t>(length)) {
            std::printf("VeltoSender::CreateSender - a sender name cannot hold a zero byte\n");
            std::fflush(stdout);
            return false;
        }
        if (!FitsNameBuffer(bytes)) return false;
        char buffer[VELTO_NAME_BYTES];
        CopyNameBuffer(buffer, bytes);
        ReleasedCall released(callLock);
        return velto.CreateSender(buffer, width, height, format);
    }
    int GetNumAdapters() { return WrapGetNumAdapters(velto, callLock); }
    bool SetAdapter(VeltoIntArgument index) { return WrapSetAdapter(velto, callLock, index); }
    int GetAdapter() { return WrapGetAdapter(velto, callLock); }
    const char* SayHello() { return "Hello, from c++ dll!"; }
    bool SendTexture(VeltoUnsignedArgument textureID, VeltoUnsignedArgument textureTarget, VeltoUnsignedArgument width,
                     VeltoUnsignedArgument height, bool invert, VeltoUnsignedArgument hostFBO) {
        ReleasedCall released(callLock);
        return velto.SendTexture(textureID, textureTarget, width, height, invert, hostFBO);
    }
    void ReleaseSender(VeltoUnsignedArgument pauseMs) {
        ReleasedCall released(callLock);
        velto.ReleaseSender(pauseMs);
    }
};

}  // namespace

void RegisterVeltoSender() {
    using namespace boost::python;
    class_<VeltoSenderPy, boost::noncopyable>("VeltoSender", init<>())
        .def("CreateSender", &VeltoSenderPy::CreateSender)
        .def("GetNumAdapters", &VeltoSenderPy::GetNumAdapters)
        .def("SetAdapter", &VeltoSenderPy::SetAdapter)
        .def("GetAdapter", &VeltoSenderPy::GetAdapter)
        .def("SayHello", &VeltoSenderPy::SayHello)
        .def("SendTexture", &VeltoSenderPy::SendTexture)
        .def("ReleaseSender", &VeltoSenderPy::ReleaseSender);
}

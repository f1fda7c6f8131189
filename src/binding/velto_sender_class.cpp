// Python class VeltoSender: publishes one OpenGL texture under a sender name.
#include <boost/python.hpp>

#include "registry/sender_name_rules.h"
#include "binding/velto_adapter_methods.h"
#include "binding/velto_classes.h"
#include "binding/velto_integer_arguments.h"
#include "binding/velto_released_call.h"

namespace {

// Gives Python a sender object that owns one Velto controller and one call lock. Methods take
// arguments already converted by Boost.Python and forward them to the controller. Those that reach
// it hand over the same callLock, directly through a ReleasedCall or through the adapter wrappers.
struct VeltoSenderPy {
    // Held by value, so destroying the Python object runs ~Velto, which unlists a sender still
    // initialized even if ReleaseSender was never called.
    Velto velto;
    CallLock callLock;

    bool CreateSender(const char* name, VeltoUnsignedArgument width, VeltoUnsignedArgument height,
                      VeltoUnsignedArgument format) {
        // A refused name returns False to Python before the controller is touched.
        if (!FitsNameBuffer(name)) return false;
        char buffer[VELTO_NAME_BYTES];
        CopyNameBuffer(buffer, name);
        // Built only after the name is copied, and alive until the controller's result has been
        // computed.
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
    // Velto deletes its copy constructor, so without noncopyable Boost.Python would try to
    // instantiate a by-value converter and fail to compile.
    class_<VeltoSenderPy, boost::noncopyable>("VeltoSender", init<>())
        .def("CreateSender", &VeltoSenderPy::CreateSender)
        .def("GetNumAdapters", &VeltoSenderPy::GetNumAdapters)
        .def("SetAdapter", &VeltoSenderPy::SetAdapter)
        .def("GetAdapter", &VeltoSenderPy::GetAdapter)
        .def("SayHello", &VeltoSenderPy::SayHello)
        .def("SendTexture", &VeltoSenderPy::SendTexture)
        .def("ReleaseSender", &VeltoSenderPy::ReleaseSender);
}

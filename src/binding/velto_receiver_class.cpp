// Python class VeltoReceiver: copies the frames of a sender into one OpenGL texture.
#include <boost/python.hpp>

#include <string>

#include "registry/sender_name_rules.h"
#include "binding/velto_adapter_methods.h"
#include "binding/velto_classes.h"
#include "binding/velto_integer_arguments.h"
#include "binding/velto_released_call.h"

namespace {

// One Python receiver: a controller and the lock that keeps its calls one at a time. Methods that
// take a string copy it before ReleasedCall lets go of the interpreter, and that object's
// destructor takes the interpreter's lock back on return.
struct VeltoReceiverPy {
    Velto velto;
    CallLock callLock;

    bool pyCreateReceiver(const char* name, VeltoUnsignedArgument width, VeltoUnsignedArgument height, bool useActive) {
        // None and a name too long for the buffer both end as false, without a Python exception
        // and before any lock changes hands.
        if (!FitsNameBuffer(name)) return false;
        char buffer[VELTO_NAME_BYTES];
        CopyNameBuffer(buffer, name);
        ReleasedCall released(callLock);
        return velto.pyCreateReceiver(buffer, width, height, useActive);
    }
    int GetNumAdapters() { return WrapGetNumAdapters(velto, callLock); }
    bool SetAdapter(VeltoIntArgument index) { return WrapSetAdapter(velto, callLock, index); }
    int GetAdapter() { return WrapGetAdapter(velto, callLock); }
    bool pyReceiveTexture(const char* name, VeltoUnsignedArgument width, VeltoUnsignedArgument height,
                          VeltoUnsignedArgument textureID, VeltoUnsignedArgument textureTarget, bool invert,
                          VeltoUnsignedArgument hostFBO) {
        if (!FitsNameBuffer(name)) return false;
        char buffer[VELTO_NAME_BYTES];
        // The copy is local, so a name the controller writes into it does not get back to the
        // Python caller.
        CopyNameBuffer(buffer, name);
        ReleasedCall released(callLock);
        return velto.ReceiveFrame(buffer, width, height, textureID, textureTarget, invert, hostFBO);
    }
    void ReleaseReceiver() {
        ReleasedCall released(callLock);
        velto.ReleaseReceiver();
    }
    bool SelectSenderPanel(const char* message) {
        // Kept apart from the text because c_str() is never null: without the flag, None would
        // reach the panel as an empty message.
        const bool given = message != nullptr;  // None arrives as null
        const std::string text(given ? message : "");
        ReleasedCall released(callLock);
        return velto.SelectSenderPanel(given ? text.c_str() : nullptr);
    }
    // Width and height are each fetched by a read of their own, so a pair taken while the sender
    // resizes may not match.
    unsigned int GetWidth(const char* name) { return FetchRecord(name).width; }
    unsigned int GetHeight(const char* name) { return FetchRecord(name).height; }

private:
    // The sender's record (zeros when there is none); reading it waits on the record's mutex.
    SenderInfo FetchRecord(const char* name) {
        SenderInfo record = {};
        if (!FitsNameBuffer(name)) return record;
        char buffer[VELTO_NAME_BYTES];
        CopyNameBuffer(buffer, name);
        ReleasedCall released(callLock);
        // Returns a fresh zeroed record on failure, so nothing a failed read left in record gets
        // out.
        if (!velto.interop.senderNames.FetchSenderInfo(buffer, record)) return SenderInfo{};
        return record;
    }
};

}  // namespace

void RegisterVeltoReceiver() {
    using namespace boost::python;
    // Declared noncopyable because CallLock cannot be copied; without it Boost.Python would try to
    // instantiate a by-value conversion for the class.
    class_<VeltoReceiverPy, boost::noncopyable>("VeltoReceiver", init<>())
        .def("pyCreateReceiver", &VeltoReceiverPy::pyCreateReceiver)
        .def("GetNumAdapters", &VeltoReceiverPy::GetNumAdapters)
        .def("SetAdapter", &VeltoReceiverPy::SetAdapter)
        .def("GetAdapter", &VeltoReceiverPy::GetAdapter)
        .def("pyReceiveTexture", &VeltoReceiverPy::pyReceiveTexture)
        .def("ReleaseReceiver", &VeltoReceiverPy::ReleaseReceiver)
        .def("SelectSenderPanel", &VeltoReceiverPy::SelectSenderPanel)
        .def("GetWidth", &VeltoReceiverPy::GetWidth)
        .def("GetHeight", &VeltoReceiverPy::GetHeight);
}

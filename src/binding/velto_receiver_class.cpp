// Python class VeltoReceiver: copies the frames of a sender into one OpenGL texture.
#include <boost/python.hpp>

#include "registry/sender_name_rules.h"
#include "binding/velto_adapter_methods.h"
#include "binding/velto_classes.h"
#include "binding/velto_integer_arguments.h"

namespace {

// Each Python object owns one controller, whose destructor releases the graphics side and closes
// the process handle of a panel that was never answered.
struct VeltoReceiverPy {
    Velto velto;

    bool pyCreateReceiver(const char* name, VeltoUnsignedArgument width, VeltoUnsignedArgument height, bool useActive) {
        // None arrives as a null pointer and gives false instead of an exception. A name of 255
        // bytes passes and one of 256 is refused, which leaves room for the terminator.
        if (!FitsNameBuffer(name)) return false;
        char buffer[VELTO_NAME_BYTES];
        CopyNameBuffer(buffer, name);
        return velto.pyCreateReceiver(buffer, width, height, useActive);
    }
    int GetNumAdapters() { return WrapGetNumAdapters(velto); }
    bool SetAdapter(VeltoIntArgument index) { return WrapSetAdapter(velto, index); }
    int GetAdapter() { return WrapGetAdapter(velto); }
    bool pyReceiveTexture(const char* name, VeltoUnsignedArgument width, VeltoUnsignedArgument height,
                          VeltoUnsignedArgument textureID, VeltoUnsignedArgument textureTarget, bool invert,
                          VeltoUnsignedArgument hostFBO) {
        if (!FitsNameBuffer(name)) return false;
        // ReceiveFrame takes a writable name buffer. The copy keeps its writes away from the
        // Python string's memory, and a name written back is dropped when the call returns.
        char buffer[VELTO_NAME_BYTES];
        CopyNameBuffer(buffer, name);
        return velto.ReceiveFrame(buffer, width, height, textureID, textureTarget, invert, hostFBO);
    }
    void ReleaseReceiver() { velto.ReleaseReceiver(); }
    bool SelectSenderPanel(const char* message) { return velto.SelectSenderPanel(message); }
    // Looks the record up by name on every call, without needing a connection; 0 means an unusable
    // name or no record. Width and height come from separate lookups, so a sender resized between
    // the two calls can yield a mixed pair.
    unsigned int GetWidth(const char* name) {
        SenderInfo record;
        if (!FitsNameBuffer(name) || !velto.interop.senderNames.FetchSenderInfo(name, record)) return 0;
        return record.width;
    }
    unsigned int GetHeight(const char* name) {
        SenderInfo record;
        if (!FitsNameBuffer(name) || !velto.interop.senderNames.FetchSenderInfo(name, record)) return 0;
        return record.height;
    }
};

}  // namespace

void RegisterVeltoReceiver() {
    using namespace boost::python;
    // Velto cannot be copied, so noncopyable is required: without it Boost.Python would
    // instantiate a by-value converter that needs the copy constructor.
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

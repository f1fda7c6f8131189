// velto._native: what the velto package needs from the library, as plain calls and two classes.
// Not a public interface: the package's Python layer checks arguments and gives the documented one.
#include <boost/python.hpp>

#include "native_diagnosis.h"
#include "native_python.h"
#include "native_receiver.h"
#include "native_registry.h"
#include "native_sender.h"

BOOST_PYTHON_MODULE(_native) {
    using namespace boost::python;
    // Only docstrings written by hand are shown; Boost.Python's Python and C++ signature lines are
    // switched off. The setting lasts while this object lives, so it stands before the defs.
    docstring_options noGeneratedSignatures(true, false, false);
    // A default-built scope refers to the module being initialised.
    scope module;
    // RaiseVeltoError uses the pointer set here, so this comes before anything can be called.
    MakeVeltoError(module);

    def("list_senders", &ListSenders);
    def("active_sender_name", &ActiveSenderName);
    def("objects_folder", &ObjectsFolder);
    def("set_active_sender", &SetActiveSender);
    def("headless_renderer", &HeadlessRenderer);
    def("stand_in_paths", &StandInPaths);
    def("hive_path", &HivePath);
    def("read_setting", &ReadSetting);
    def("write_setting", &WriteSetting);
    def("delete_setting", &DeleteSetting);
    def("clock_ticks", &ClockTicks);

    // noncopyable keeps Boost.Python from registering a by-value converter, which would need a
    // copy constructor.
    class_<NativeSender, boost::noncopyable>("Sender", init<>())
        .def("create", &NativeSender::Create)
        .def("send", &NativeSender::Send)
        .def("send_pixels", &NativeSender::SendPixels)
        .def("resize", &NativeSender::Resize)
        .def("close", &NativeSender::Close)
        .add_property("name", &NativeSender::name)
        .add_property("width", &NativeSender::width)
        .add_property("height", &NativeSender::height)
        .add_property("format", &NativeSender::format)
        .add_property("closed", &NativeSender::closed)
        .add_property("frame", &NativeSender::frame)
        .add_property("receivers", &NativeSender::receivers)
        .def("publish_ticks", &NativeSender::PublishTicks);

    // The class_ above is a temporary and leaves no scope open, so these land on the module. The
    // casts matter: an enum not registered with enum_ has no converter to Python, and the import
    // would fail.
    scope().attr("NO_FRAME") = static_cast<int>(kNoFrame);
    scope().attr("FRAME") = static_cast<int>(kFrame);
    scope().attr("CONNECTED") = static_cast<int>(kConnected);
    scope().attr("FRAME_WAITING") = static_cast<int>(kFrameWaiting);
    scope().attr("NOT_NEW") = static_cast<int>(kNotNew);
    // NativeReceiver::WaitFrame returns the same cast of VeltoWait, so Python can compare its
    // result with these.
    scope().attr("WAIT_FRAME") = static_cast<int>(VeltoWait::kNewFrame);
    scope().attr("WAIT_TIMEOUT") = static_cast<int>(VeltoWait::kTimeout);
    scope().attr("WAIT_GONE") = static_cast<int>(VeltoWait::kSenderGone);
    scope().attr("WAIT_CHANGED") = static_cast<int>(VeltoWait::kSenderChanged);
    // After receive_pixels reports FRAME_WAITING, read_pixels needs a buffer of exactly the
    // returned width x height x 4 bytes: 1,228,800 for 640 x 480. Every property here except
    // active goes through RunReleased, so reading one can wait for another thread's call on the
    // same receiver; active reads its flag without the lock.
    class_<NativeReceiver, boost::noncopyable>("Receiver", init<object, bool>())
        .def("receive_texture", &NativeReceiver::ReceiveTexture)
        .def("receive_pixels", &NativeReceiver::ReceivePixels)
        .def("read_pixels", &NativeReceiver::ReadPixels)
        .def("wait_frame", &NativeReceiver::WaitFrame)
        .def("select", &NativeReceiver::Select)
        .def("check_panel", &NativeReceiver::CheckPanel)
        .def("panel_path", &NativeReceiver::panelPath)
        .def("peek", &NativeReceiver::Peek)
        .def("close", &NativeReceiver::Close)
        .add_property("panel_pending", &NativeReceiver::panelPending)
        .add_property("panel_seen", &NativeReceiver::panelSeen)
        .add_property("connected", &NativeReceiver::connected)
        .add_property("closed", &NativeReceiver::closed)
        .add_property("frame", &NativeReceiver::Frame)
        .add_property("frame_ticks", &NativeReceiver::FrameTicks)
        .add_property("ticks_per_second", &NativeReceiver::TicksPerSecond)
        .add_property("dropped", &NativeReceiver::Dropped)
        .add_property("requested", &NativeReceiver::requested)
        .add_property("active", &NativeReceiver::active);
}

"""GStreamer for the bridge commands (velto pipewire, velto bridge): the library loaded through
PyGObject, this package's plugin found, elements made with their properties set one by one (no
pipeline text is ever parsed, so no name given by a user can add elements), and a pipeline run
until it ends, fails or the user stops it."""
import argparse
import os
import signal
import sys
import threading
import time

_PLUGIN_FILE = "libgstvelto.so"
# Where a missing element comes from on Debian, for the error message.
_PACKAGE_OF = {
    "veltosrc": "this project's GStreamer plugin (set GST_PLUGIN_PATH to its folder)",
    "veltosink": "this project's GStreamer plugin (set GST_PLUGIN_PATH to its folder)",
    "pipewiresink": "gstreamer1.0-pipewire", "pipewiresrc": "gstreamer1.0-pipewire",
    "srtsink": "gstreamer1.0-plugins-bad", "srtsrc": "gstreamer1.0-plugins-bad",
    "gdppay": "gstreamer1.0-plugins-bad", "gdpdepay": "gstreamer1.0-plugins-bad",
    "openh264enc": "gstreamer1.0-plugins-bad", "x264enc": "gstreamer1.0-plugins-ugly",
    "udpsink": "gstreamer1.0-plugins-good", "udpsrc": "gstreamer1.0-plugins-good",
    "rtpgstpay": "gstreamer1.0-plugins-good", "rtpgstdepay": "gstreamer1.0-plugins-good",
}
_gst = None


def gst():
    """The Gst module, initialised, with this package's plugin registered when GStreamer's own search
    did not find it. Raises RuntimeError with the reason when PyGObject or GStreamer is missing."""
    global _gst
    if _gst is not None:
        return _gst
    _unwind_with_libgcc()
    try:
        import gi

        gi.require_version("Gst", "1.0")
        from gi.repository import Gst
    except (ImportError, ValueError) as error:
        raise RuntimeError("GStreamer's Python bindings are missing (Debian: python3-gi, gir1.2-gstreamer-1.0): %s"
                           % error) from None
    Gst.init(None)
    if Gst.ElementFactory.find("veltosrc") is None:
        for folder in _plugin_folders():
            plugin_path = os.path.join(folder, _PLUGIN_FILE)
            if os.path.exists(plugin_path):
                plugin = Gst.Plugin.load_file(plugin_path)
                if plugin is not None:
                    Gst.Registry.get().add_plugin(plugin)
                    break
    _gst = Gst
    return Gst


def _unwind_with_libgcc():
    """libgstreamer brings libunwind, whose _Unwind_Resume is then the first one a library loaded later
    finds when libgcc_s is only in the local scope of this package's extension modules: a C++
    exception inside libsrt (thrown when srtsrc stops) then aborts the process. libgcc_s made global
    before GStreamer loads keeps C++ unwinding on its own runtime."""
    import ctypes

    try:
        ctypes.CDLL("libgcc_s.so.1", mode=ctypes.RTLD_GLOBAL)
    except OSError:
        pass


def _plugin_folders():
    package = os.path.dirname(os.path.abspath(__file__))
    # A pip installation carries the plugin in the package; a build tree has it beside python/.
    return [os.path.join(package, "gstreamer"), os.path.join(package, "..", "..", "gstreamer")]


def has_element(factory):
    return gst().ElementFactory.find(factory) is not None


class Text(str):
    """A property value given as GStreamer's own text for its type: a fraction ("30/1") or an enum's
    nick ("caller"). Only this package's fixed values are given so, never user input."""


def element(factory, **properties):
    """A new element of that factory with the properties set (underscores for dashes). Raises
    RuntimeError naming the package that has it when the factory is missing."""
    Gst = gst()
    made = Gst.ElementFactory.make(factory, None)
    if made is None:
        where = _PACKAGE_OF.get(factory)
        raise RuntimeError("the GStreamer element %s is missing%s" % (factory, " (%s)" % where if where else ""))
    for name, value in properties.items():
        if isinstance(value, Text):
            Gst.util_set_object_arg(made, name.replace("_", "-"), value)
        else:
            made.set_property(name.replace("_", "-"), value)
    return made


def caps(text):
    """Caps from a fixed text of this package's own (never from user input)."""
    return gst().Caps.from_string(text)


def chain(pipeline, *elements):
    """Adds the elements to the pipeline and links them in order."""
    for item in elements:
        pipeline.add(item)
    for upstream, downstream in zip(elements, elements[1:]):
        if not upstream.link(downstream):
            raise RuntimeError("cannot link %s to %s" % (upstream.get_factory().get_name(),
                                                          downstream.get_factory().get_name()))


class Stopper:
    """Set by SIGINT or SIGTERM (or stop()); the run loops below look at it between bus messages."""

    def __init__(self):
        self.event = threading.Event()

    def install(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            signal.signal(number, lambda *_: self.event.set())
        return self

    def stop(self):
        self.event.set()

    @property
    def stopped(self):
        return self.event.is_set()

    def wait(self, seconds):
        """Sleeps for seconds, or less when stopped; True when stopped."""
        return self.event.wait(seconds)


POLL_SECONDS = 0.1
RESTART = "restart"


def run(pipeline, stopper, on_tick=None):
    """Plays the pipeline until end of stream, an error or the stopper; returns None on a stop or end of
    stream, else the error's text. on_tick() is called between bus messages; when it returns true, the
    run ends and returns RESTART. The pipeline is left in
    the NULL state, unless it was stopped while still starting: a pipewiresrc waits in its state change
    until a session manager links it, and holds the pipeline's state lock meanwhile, so such a pipeline
    is left to the end of the process."""
    Gst = gst()
    bus = pipeline.get_bus()
    started = []
    starter = threading.Thread(target=lambda: started.append(pipeline.set_state(Gst.State.PLAYING)), daemon=True)
    starter.start()
    while starter.is_alive() and not stopper.wait(POLL_SECONDS):
        pass
    if starter.is_alive():
        return None
    try:
        if started[0] == Gst.StateChangeReturn.FAILURE:
            return _first_error(bus) or "the pipeline did not start"
        while not stopper.stopped:
            message = bus.timed_pop_filtered(int(POLL_SECONDS * Gst.SECOND),
                                             Gst.MessageType.ERROR | Gst.MessageType.EOS)
            if on_tick is not None and on_tick():
                return RESTART
            if message is None:
                continue
            if message.type == Gst.MessageType.EOS:
                return None
            return _error_text(message)
        return None
    finally:
        pipeline.set_state(Gst.State.NULL)
        pipeline.get_state(5 * Gst.SECOND)


def _first_error(bus):
    Gst = gst()
    message = bus.pop_filtered(Gst.MessageType.ERROR)
    return _error_text(message) if message is not None else None


def _error_text(message):
    error, debug = message.parse_error()
    source = message.src.get_name() if message.src is not None else "pipeline"
    return "%s: %s" % (source, error.message)


def negotiated_size(pad):
    """(width, height) of the video caps on the pad, or None before caps."""
    current = pad.get_current_caps()
    if current is None or current.get_size() == 0:
        return None
    structure = current.get_structure(0)
    found_width, width = structure.get_int("width")
    found_height, height = structure.get_int("height")
    return (width, height) if found_width and found_height else None


def size_reporter(pad, describe):
    """A tick for run() that prints describe(width, height) each time the pad's size changes."""
    shown = []

    def tick():
        size = negotiated_size(pad)
        if size is None or (shown and shown[-1] == size):
            return
        line = describe(*size)
        if line:
            shown.append(size)
            print(line, flush=True)
    return tick


def publishing_reporter(sink):
    """A tick for run() that prints "publishing 'NAME' WxH" for a veltosink each time its size changes,
    NAME as receivers see it ("_1" appended when the name was taken)."""
    def describe(width, height):
        published = sink.get_property("published-name") or ""
        return "publishing %r %dx%d" % (published, width, height) if published else None
    return size_reporter(sink.get_static_pad("sink"), describe)


def realtime_ns():
    """The wall clock both ends of a bridge read for latency (as good as the machines' clock sync)."""
    return time.time_ns()


def positive_int(text):
    """An argparse type: a whole number above 0."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a whole number: %r" % text) from None
    if value <= 0:
        raise argparse.ArgumentTypeError("must be above 0")
    return value


def reporting(prefix, command):
    """The command, ending with a message instead of a trace on bad input (status 2) or a missing
    GStreamer piece (status 1)."""
    def run(args):
        try:
            return command(args)
        except (ValueError, RuntimeError) as error:
            print("%s: %s" % (prefix, error), file=sys.stderr)
            return 2 if isinstance(error, ValueError) else 1
    return run

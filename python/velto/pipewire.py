"""velto pipewire: senders as PipeWire video nodes, and PipeWire video streams as senders.

    velto pipewire export NAME [--node NODE]   offers the sender NAME as a PipeWire video source node
                                                (media.class Video/Source, RGBA at the sender's size),
                                                which camera programs and pipewiresrc can take
    velto pipewire import NODE [--name NAME]    publishes the PipeWire video node NODE (name or serial)
                                                as a sender, under NAME (NODE by default)

Both run until Ctrl-C, through GStreamer's pipewiresink and pipewiresrc (Debian:
gstreamer1.0-pipewire) and this package's veltosrc and veltosink. They speak to the PipeWire daemon
of the session (PIPEWIRE_REMOTE, or pipewire-0 in XDG_RUNTIME_DIR); its session manager links an
imported node to its source.
"""
import sys

from velto import _bridge_names, _gst

CLIENT_NAME = "velto"


def _stream_properties(node, sender):
    Gst = _gst.gst()
    properties = Gst.Structure.new_empty("velto-node")
    properties.set_value("node.name", node)
    properties.set_value("node.description", "Velto sender %s" % sender)
    properties.set_value("media.class", "Video/Source")
    properties.set_value("media.role", "Camera")
    return properties


def export_pipeline(sender, node, framerate=30, invert=False):
    """veltosrc (the sender) into pipewiresink, a node that offers the frames to whoever links to it.
    Returns the pipeline, the sink, and a list that gets the new size when the sender is resized."""
    Gst = _gst.gst()
    pipeline = Gst.Pipeline.new("velto-pipewire-export")
    source = _gst.element("veltosrc", sender=sender, framerate=_gst.Text("%d/1" % framerate), invert=invert)
    # veltosrc does not take a pool that refuses its settings, as pipewiresink's does: it fills buffers
    # of its own, which pipewiresink copies into the node's.
    between = _gst.element("identity", drop_allocation=True)
    sink = _gst.element("pipewiresink", mode=_gst.Text("provide"), client_name=CLIENT_NAME, sync=False,
                        stream_properties=_stream_properties(node, sender))
    _gst.chain(pipeline, source, between, sink)
    resized = []
    between.get_static_pad("src").add_probe(Gst.PadProbeType.EVENT_DOWNSTREAM | Gst.PadProbeType.BUFFER,
                                            _holding_the_first_size(resized))
    return pipeline, sink, resized


def _holding_the_first_size(resized):
    """pipewiresink keeps the format it first agreed with the graph and would pass frames of a new size
    as if they had the old one: a new size ends this node (resized gets the size) so that a new node
    of the new size takes its place."""
    Gst = _gst.gst()
    first = []

    def probe(pad, info):
        if resized:
            return Gst.PadProbeReturn.DROP
        if not info.type & Gst.PadProbeType.EVENT_DOWNSTREAM or info.get_event().type != Gst.EventType.CAPS:
            return Gst.PadProbeReturn.OK
        structure = info.get_event().parse_caps().get_structure(0)
        size = (structure.get_int("width")[1], structure.get_int("height")[1])
        if not first:
            first.append(size)
        elif size != first[0]:
            resized.append(size)
            return Gst.PadProbeReturn.DROP
        return Gst.PadProbeReturn.OK
    return probe


def import_pipeline(node, sender):
    """pipewiresrc (the node) into veltosink, published under the sender name."""
    Gst = _gst.gst()
    pipeline = Gst.Pipeline.new("velto-pipewire-import")
    properties = Gst.Structure.new_empty("velto-stream")
    properties.set_value("node.name", "velto-import")
    properties.set_value("media.class", "Stream/Input/Video")
    source = _gst.element("pipewiresrc", target_object=node, client_name=CLIENT_NAME, stream_properties=properties)
    sink = _gst.element("veltosink", sender=sender, sync=False)
    _gst.chain(pipeline, source, _gst.element("videoconvert"), sink)
    return pipeline, sink


def _report(problem):
    if problem and problem != _gst.RESTART:
        print("velto pipewire: %s" % problem, file=sys.stderr)
        return 1
    return 0


def command_export(args):
    sender = _bridge_names.sender_name(args.name)
    node = _bridge_names.sender_name(sender if args.node is None else args.node, "node name")
    stopper = _gst.Stopper().install()
    print("exporting %r as PipeWire node %r" % (sender, node), flush=True)
    while True:
        pipeline, sink, resized = export_pipeline(sender, node, args.fps, args.invert)
        report = _gst.size_reporter(sink.get_static_pad("sink"),
                                    lambda width, height: "node %r %dx%d" % (node, width, height))
        problem = _gst.run(pipeline, stopper, lambda: report() or bool(resized))
        if problem != _gst.RESTART or stopper.stopped:
            return _report(problem)
        print("sender %r is now %dx%d: a new node" % ((sender,) + resized[0]), flush=True)


def command_import(args):
    node = _bridge_names.sender_name(args.node, "node name")
    sender = _bridge_names.sender_name(node if args.name is None else args.name)
    pipeline, sink = import_pipeline(node, sender)
    print("importing PipeWire node %r" % node, flush=True)
    return _report(_gst.run(pipeline, _gst.Stopper().install(), _gst.publishing_reporter(sink)))


def add_parser(subparsers):
    """Adds "pipewire export" and "pipewire import" to the velto command line."""
    from velto.cli import add_command

    pipewire = add_command(subparsers, "pipewire", "offer a sender as a PipeWire video node, or publish one")
    commands = pipewire.add_subparsers(dest="pipewire_command", metavar="export|import", help="what to do")
    commands.required = True
    export = add_command(commands, "export", "offer the sender NAME as a PipeWire video source node")
    export.add_argument("name", help="the sender")
    export.add_argument("--node", help="the node's name (node.name; the sender's name by default)")
    export.add_argument("--fps", type=_gst.positive_int, default=30, help="frames taken from the sender a second (30)")
    export.add_argument("--invert", action="store_true",
                        help="flip the frames vertically once more than veltosrc does (its invert property)")
    export.set_defaults(run=_gst.reporting("velto pipewire", command_export))

    taking = add_command(commands, "import", "publish the PipeWire video node NODE as a sender")
    taking.add_argument("node", help="the node's name or serial")
    taking.add_argument("--name", help="the sender name to publish under (NODE by default)")
    taking.set_defaults(run=_gst.reporting("velto pipewire", command_import))
    return pipewire

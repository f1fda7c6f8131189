"""velto bridge: a sender carried to another machine and published there again under its name.

    velto bridge send NAME HOST:PORT      takes the sender NAME (veltosrc) and sends it to HOST:PORT
    velto bridge receive PORT [NAME]      publishes what arrives on PORT (veltosink) under the name the
                                          far side sent, or under NAME

The network part is GStreamer's own: SRT (srtsink/srtsrc, the receiving side listening) where the
machine has it, RTP over UDP otherwise; frames travel raw or as H.264. On SRT the stream is
GStreamer's data protocol (gdppay), which keeps caps (the sender's size changes) and buffer times;
on RTP, rtpgstpay carries the caps. Before every frame goes one "velto-bridge-frame" event with the
sender's name, a running frame count, the frame's time and the wall-clock time it was taken, so the
far side can name the sender, restore the frame time, tell lost or reordered frames, and measure
the latency. Either end starts over when the other goes away and keeps trying until stopped.
"""
import argparse
import collections
import random
import sys
import time

from velto import _bridge_names, _gst

FRAME_EVENT = "velto-bridge-frame"
CODECS = ("raw", "h264")
TRANSPORTS = ("srt", "rtp")
RTP_CAPS = "application/x-rtp,media=application,clock-rate=90000,encoding-name=X-GST"
RESTART_SECONDS = 0.5
# srtsrc waiting for data on a quiet connection is not woken by a stop: it looks up this often.
SRT_POLL_MILLISECONDS = 200
# Raw frames arrive as bursts of hundreds of packets: a socket buffer of the default size drops most.
UDP_RECEIVE_BUFFER = 32 * 1024 * 1024
# Frame times remembered between the two ends of a pipeline, for the latency of each frame.
PENDING_LIMIT = 512
# The latency figures are of the last this many frames (a bridge may run for days).
LATENCY_SAMPLES = 100000


def default_transport():
    return "srt" if _gst.has_element("srtsink") and _gst.has_element("srtsrc") else "rtp"


def default_codec():
    # Raw frames of 1280x720 at 30 fps are 885 Mbit/s: more than a network, or SRT, carries.
    return "h264" if _gst.has_element("x264enc") or _gst.has_element("openh264enc") else "raw"


def h264_encoder():
    """The machine's H.264 encoder, set for low latency."""
    if _gst.has_element("x264enc"):
        return "x264enc", dict(tune=_gst.Text("zerolatency"), speed_preset=_gst.Text("ultrafast"),
                           key_int_max=30)
    return "openh264enc", dict(gop_size=30, complexity=0)


class Stats:
    """Frames and bytes through one end, and each frame's latency, over the whole command."""

    def __init__(self):
        self.started = time.monotonic()
        self.frames = 0
        self.bytes = 0
        self.lost = 0
        self.out_of_order = 0
        self.latencies_ms = collections.deque(maxlen=LATENCY_SAMPLES)

    def megabits_per_second(self):
        elapsed = max(1e-9, time.monotonic() - self.started)
        return self.bytes * 8 / elapsed / 1e6

    def latency(self, fraction):
        if not self.latencies_ms:
            return None
        ordered = sorted(self.latencies_ms)
        return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]

    def summary(self, verb):
        elapsed = time.monotonic() - self.started
        line = "%s %d frames, %d bytes in %.1f s: %.2f Mbit/s" % (verb, self.frames, self.bytes, elapsed,
                                                                 self.megabits_per_second())
        if verb == "received":
            line += "; %d lost, %d out of order" % (self.lost, self.out_of_order)
            if self.latencies_ms:
                line += "; latency median %.2f ms, p99 %.2f ms" % (self.latency(0.5), self.latency(0.99))
        return line


def _count_bytes(stats):
    Gst = _gst.gst()

    def probe(pad, info):
        if info.type & Gst.PadProbeType.BUFFER_LIST:
            listed = info.get_buffer_list()
            stats.bytes += sum(listed.get(index).get_size() for index in range(listed.length()))
        else:
            stats.bytes += info.get_buffer().get_size()
        return Gst.PadProbeReturn.OK
    return probe


def _counting(pad, stats):
    Gst = _gst.gst()
    pad.add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, _count_bytes(stats))


# The sending side

def _encoder_chain(codec, bitrate):
    if codec == "raw":
        return []
    factory, settings = h264_encoder()
    # x264enc takes kbit/s, openh264enc bit/s.
    settings["bitrate"] = bitrate // 1000 if factory == "x264enc" else bitrate
    return [_gst.element("videoconvert"),
            _gst.element("capsfilter", caps=_gst.caps("video/x-raw,format=I420")),
            _gst.element(factory, **settings),
            _gst.element("h264parse", config_interval=-1),
            _gst.element("capsfilter", caps=_gst.caps("video/x-h264,stream-format=byte-stream,alignment=au"))]


def _frame_marker(name, stats):
    """Two probes: one where veltosrc hands over a frame (the wall clock of its taking), one just before
    the payloader, which sends the frame's event ahead of it."""
    Gst = _gst.gst()
    taken = {}
    session = random.getrandbits(31)

    def on_taken(pad, info):
        if len(taken) >= PENDING_LIMIT:
            taken.clear()
        taken[info.get_buffer().pts] = _gst.realtime_ns()
        return Gst.PadProbeReturn.OK

    def before_payload(pad, info):
        buffer = info.get_buffer()
        structure = Gst.Structure.new_empty(FRAME_EVENT)
        structure.set_value("name", name)
        structure.set_value("session", session)
        structure.set_value("frame", stats.frames)
        # Strings: GValues of guint64 do not survive every serialisation on the way.
        structure.set_value("pts", str(buffer.pts))
        structure.set_value("offset", str(buffer.offset))
        structure.set_value("taken", str(taken.pop(buffer.pts, _gst.realtime_ns())))
        pad.push_event(Gst.Event.new_custom(Gst.EventType.CUSTOM_DOWNSTREAM, structure))
        stats.frames += 1
        return Gst.PadProbeReturn.OK
    return on_taken, before_payload


def send_pipeline(name, host, port, stats, transport, codec="raw", framerate=30, latency_ms=120,
                  bitrate=8000000, passphrase=None):
    Gst = _gst.gst()
    pipeline = Gst.Pipeline.new("velto-bridge-send")
    source = _gst.element("veltosrc", sender=name, framerate=_gst.Text("%d/1" % framerate))
    chain = [source] + _encoder_chain(codec, bitrate)
    if transport == "srt":
        payloader = _gst.element("gdppay")
        sink = _gst.element("srtsink", uri="srt://%s:%d" % (host, port), mode=_gst.Text("caller"),
                            latency=latency_ms, sync=False, auto_reconnect=False, wait_for_connection=True)
        if passphrase:
            sink.set_property("passphrase", passphrase)
    else:
        payloader = _gst.element("rtpgstpay", config_interval=1)
        sink = _gst.element("udpsink", host=host.strip("[]"), port=port, sync=False)
    _gst.chain(pipeline, *(chain + [payloader, sink]))
    on_taken, before_payload = _frame_marker(name, stats)
    source.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, on_taken)
    chain[-1].get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, before_payload)
    _counting(payloader.get_static_pad("src"), stats)
    if transport == "srt":
        sink.get_static_pad("sink").add_probe(Gst.PadProbeType.EVENT_DOWNSTREAM, _without_stream_headers)
    return pipeline


def _without_stream_headers(pad, info):
    """srtsink keeps the stream headers of its caps for connections yet to come and drops header buffers
    from the stream; the data protocol sends each new caps (a resize) as such a buffer. Without caps,
    srtsink sends every buffer as it comes (a new connection is a new pipeline, which starts with its
    headers)."""
    Gst = _gst.gst()
    if info.get_event().type == Gst.EventType.CAPS:
        return Gst.PadProbeReturn.DROP
    return Gst.PadProbeReturn.OK


# The receiving side

class _Arrivals:
    """What the receiving side learns from the frame events: the sender's name (once), each frame's
    time and taking, and which frames went missing or came out of order."""

    def __init__(self, sink, name, stats, restore_times):
        self.sink = sink
        self.named = name is not None
        self.stats = stats
        self.restore_times = restore_times
        self.session = None
        self.last_frame = None
        self.next_pts = None
        self.taken = {}

    def on_event(self, structure):
        if not self.named:
            self._take_name(structure.get_value("name"))
        session, frame = structure.get_value("session"), structure.get_value("frame")
        if not (isinstance(session, int) and isinstance(frame, int)):
            return  # not one of ours: the stream comes from the network
        if session != self.session:
            self.session, self.last_frame = session, None
        if frame == self.last_frame:
            return  # the payloaders send an event again with their configuration
        if self.last_frame is not None:
            if frame <= self.last_frame:
                self.stats.out_of_order += 1
            else:
                self.stats.lost += frame - self.last_frame - 1
        self.last_frame = frame if self.last_frame is None else max(frame, self.last_frame)
        self.stats.frames += 1
        pts, taken = _number(structure.get_value("pts")), _number(structure.get_value("taken"))
        self.next_pts = pts
        if pts is not None and taken is not None:
            if len(self.taken) >= PENDING_LIMIT:
                self.taken.clear()
            self.taken[pts] = taken

    def _take_name(self, name):
        try:
            name = _bridge_names.sender_name(name, "name the far side sent")
        except ValueError as error:
            print("velto bridge: %s; publishing as %r" % (error, "velto-bridge"), file=sys.stderr)
            name = "velto-bridge"
        self.sink.set_property("sender", name)
        self.named = True

    def on_depayloaded(self, buffer):
        """RTP keeps no buffer times of its own: the frame's time comes back from its event."""
        if self.restore_times and self.next_pts is not None:
            buffer.pts = self.next_pts
            buffer.dts = _gst.gst().CLOCK_TIME_NONE
        self.next_pts = None

    def on_published(self, buffer):
        taken = self.taken.pop(buffer.pts, None)
        if taken is not None:
            self.stats.latencies_ms.append((_gst.realtime_ns() - taken) / 1e6)


def _number(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        return None


def _arrival_probes(arrivals):
    Gst = _gst.gst()

    def on_depayloaded(pad, info):
        if info.type & Gst.PadProbeType.EVENT_DOWNSTREAM:
            structure = info.get_event().get_structure()
            # By name alone: the data protocol keeps 16 bits of an event's type, so a custom event
            # arrives with a type of its own.
            if structure is not None and structure.get_name() == FRAME_EVENT:
                arrivals.on_event(structure)
                return Gst.PadProbeReturn.DROP
            return Gst.PadProbeReturn.OK
        if arrivals.restore_times:
            # The depayloader's own new buffer, which nothing else holds yet.
            arrivals.on_depayloaded(info.get_buffer())
        return Gst.PadProbeReturn.OK

    def on_published(pad, info):
        arrivals.on_published(info.get_buffer())
        return Gst.PadProbeReturn.OK
    return on_depayloaded, on_published


def receive_pipeline(port, name, stats, transport, bind="0.0.0.0", latency_ms=120, passphrase=None):
    Gst = _gst.gst()
    pipeline = Gst.Pipeline.new("velto-bridge-receive")
    if transport == "srt":
        # A listener binds to localaddress and localport; the URI's address is for callers.
        source = _gst.element("srtsrc", uri="srt://%s:%d" % (bind, port), mode=_gst.Text("listener"),
                              localaddress=bind.strip("[]"), localport=port, latency=latency_ms,
                              keep_listening=False, poll_timeout=SRT_POLL_MILLISECONDS)
        if passphrase:
            source.set_property("passphrase", passphrase)
        front = [source, _gst.element("gdpdepay")]
    else:
        source = _gst.element("udpsrc", address=bind.strip("[]"), port=port, caps=_gst.caps(RTP_CAPS),
                              buffer_size=UDP_RECEIVE_BUFFER)
        front = [source, _gst.element("rtpjitterbuffer", latency=latency_ms), _gst.element("rtpgstdepay")]
    decoder = _gst.element("decodebin3")
    convert = _gst.element("videoconvert")
    sink = _gst.element("veltosink", sync=False)
    if name is not None:
        sink.set_property("sender", name)
    _gst.chain(pipeline, *(front + [decoder]))
    _gst.chain(pipeline, convert, sink)
    decoder.connect("pad-added", lambda _, pad: pad.link(convert.get_static_pad("sink")))

    arrivals = _Arrivals(sink, name, stats, restore_times=transport == "rtp")
    on_depayloaded, on_published = _arrival_probes(arrivals)
    front[-1].get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.EVENT_DOWNSTREAM,
                                              on_depayloaded)
    sink.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, on_published)
    _counting(source.get_static_pad("src"), stats)
    return pipeline, sink


# The commands

def _keep_running(make_pipeline, stopper, on_tick_of=None):
    """Runs a pipeline made anew each time the last one ended (the far side went away or could not be
    reached), until stopped."""
    while not stopper.stopped:
        made = make_pipeline()
        pipeline = made[0] if isinstance(made, tuple) else made
        tick = on_tick_of(made) if on_tick_of else None
        problem = _gst.run(pipeline, stopper, tick)
        if stopper.stopped:
            break
        print("velto bridge: %s; starting again" % (problem or "the far side ended the stream"), file=sys.stderr,
              flush=True)
        stopper.wait(RESTART_SECONDS)


def _passphrase(transport):
    """SRT's passphrase, from the environment (an option would show it in the process list)."""
    import os

    phrase = os.environ.get("VELTO_BRIDGE_PASSPHRASE") or None
    if phrase is not None and transport != "srt":
        raise ValueError("VELTO_BRIDGE_PASSPHRASE is set, but only SRT encrypts: RTP would send in the clear")
    if phrase is not None and not 10 <= len(phrase) <= 79:
        raise ValueError("VELTO_BRIDGE_PASSPHRASE must be 10 to 79 characters long")
    return phrase


def command_send(args):
    name = _bridge_names.sender_name(args.name)
    host, port = _bridge_names.host_port(args.address)
    transport = args.transport or default_transport()
    codec = args.codec or default_codec()
    passphrase = _passphrase(transport)
    stats, stopper = Stats(), _gst.Stopper().install()
    print("sending %r to %s:%d over %s (%s)" % (name, host, port, transport, codec), flush=True)
    _keep_running(lambda: send_pipeline(name, host, port, stats, transport, codec, args.fps, args.latency,
                                        args.bitrate, passphrase), stopper)
    print(stats.summary("sent"), flush=True)
    return 0


def command_receive(args):
    port = _bridge_names.port(args.port)
    name = _bridge_names.sender_name(args.name) if args.name is not None else None
    transport = args.transport or default_transport()
    passphrase = _passphrase(transport)
    stats, stopper = Stats(), _gst.Stopper().install()
    print("listening on %s port %d over %s" % (args.bind, port, transport), flush=True)
    _keep_running(lambda: receive_pipeline(port, name, stats, transport, args.bind, args.latency, passphrase),
                  stopper, lambda made: _gst.publishing_reporter(made[1]))
    print(stats.summary("received"), flush=True)
    return 0


def _bind_address(text):
    try:
        return _bridge_names.host(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def add_parser(subparsers):
    """Adds "bridge send" and "bridge receive" to the velto command line."""
    from velto.cli import add_command

    bridge = add_command(subparsers, "bridge", "carry a sender to another machine, or publish one from there")
    commands = bridge.add_subparsers(dest="bridge_command", metavar="send|receive", help="which side this is")
    commands.required = True
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("--transport", choices=TRANSPORTS,
                        help="srt (where GStreamer has it: the default) or rtp (RTP over UDP)")
    common.add_argument("--latency", type=_gst.positive_int, default=120,
                        help="milliseconds the transport may hold frames to resend lost packets (120)")

    send = add_command(commands, "send", "send the sender NAME to HOST:PORT", parents=[common])
    send.add_argument("name", help="the sender to carry")
    send.add_argument("address", help="HOST:PORT of the receiving side ([IPv6]:PORT)")
    send.add_argument("--codec", choices=CODECS,
                      help="h264 (the machine's encoder: the default where it has one) or raw (exact pixels, "
                           "for small frames or a fast link)")
    send.add_argument("--fps", type=_gst.positive_int, default=30, help="frames taken from the sender a second (30)")
    send.add_argument("--bitrate", type=_gst.positive_int, default=8000000, help="H.264 bits a second (8000000)")
    send.set_defaults(run=_gst.reporting("velto bridge", command_send))

    receive = add_command(commands, "receive", "publish what arrives on PORT", parents=[common])
    receive.add_argument("port", help="the port to listen on")
    receive.add_argument("name", nargs="?", help="the name to publish under (the far side's sender name)")
    receive.add_argument("--bind", type=_bind_address, default="0.0.0.0",
                         help="the local address to listen on (0.0.0.0: every one)")
    receive.set_defaults(run=_gst.reporting("velto bridge", command_receive))
    return bridge

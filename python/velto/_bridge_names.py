"""Checks of what the bridge commands take from their command line and from the network: sender
names, node names, HOST:PORT and ports."""
import ipaddress
import re

MAX_SENDER_NAME_BYTES = 242
_HOST_LABEL = re.compile(r"^(?!-)[A-Za-z0-9-]{1,63}(?<!-)$")


def sender_name(name, what="sender name"):
    """A name a sender can be published under: 1 to 242 UTF-8 bytes, no NUL. Raises ValueError."""
    if not isinstance(name, str) or not name:
        raise ValueError("the %s is empty" % what)
    if "\0" in name:
        raise ValueError("the %s holds a NUL character" % what)
    size = len(name.encode("utf-8", "surrogateescape"))
    if size > MAX_SENDER_NAME_BYTES:
        raise ValueError("the %s is %d bytes long; at most %d fit" % (what, size, MAX_SENDER_NAME_BYTES))
    return name


def port(text):
    """A UDP port number, 1 to 65535, from text or an int. Raises ValueError."""
    try:
        number = int(text, 10) if isinstance(text, str) else int(text)
    except (TypeError, ValueError):
        raise ValueError("a port is a number from 1 to 65535, not %r" % (text,)) from None
    if not 1 <= number <= 65535:
        raise ValueError("a port is a number from 1 to 65535, not %d" % number)
    return number


def host(text):
    """A host name, an IPv4 address or an IPv6 address (bare or in brackets), as it goes into a URI:
    IPv6 in brackets. Raises ValueError for anything else, so nothing else reaches the URI."""
    bare = text[1:-1] if text.startswith("[") and text.endswith("]") else text
    try:
        address = ipaddress.ip_address(bare)
    except ValueError:
        address = None
    if address is not None:
        return "[%s]" % address.compressed if address.version == 6 else address.compressed
    if bare != text or len(text) > 253 or not all(_HOST_LABEL.match(label) for label in text.split(".")):
        raise ValueError("not a host name or IP address: %r" % text)
    return text


def host_port(text):
    """(host, port) from HOST:PORT ([IPv6]:PORT for IPv6). Raises ValueError."""
    head, colon, tail = text.rpartition(":")
    if not colon or not head:
        raise ValueError("the address is HOST:PORT, such as 127.0.0.1:5000, not %r" % text)
    if ":" in head and not head.startswith("["):
        raise ValueError("an IPv6 address goes in brackets: [%s]:%s" % (head, tail))
    return host(head), port(tail)

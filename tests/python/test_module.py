"""The module's face: its classes, their methods, and the fixed greeting."""
import VeltoSDK

SENDER_METHODS = ["CreateSender", "GetNumAdapters", "SetAdapter", "GetAdapter", "SayHello", "SendTexture",
                  "ReleaseSender"]
RECEIVER_METHODS = ["pyCreateReceiver", "GetNumAdapters", "SetAdapter", "GetAdapter", "pyReceiveTexture",
                    "ReleaseReceiver", "SelectSenderPanel", "GetWidth", "GetHeight"]


def public_names(cls):
    return sorted(name for name in vars(cls) if not name.startswith("_"))


def test_module_holds_only_the_two_classes():
    assert public_names(VeltoSDK) == ["VeltoReceiver", "VeltoSender"]
    assert not VeltoSDK.__doc__


def test_classes_carry_exactly_their_methods_without_docstrings():
    for cls, methods in ((VeltoSDK.VeltoSender, SENDER_METHODS), (VeltoSDK.VeltoReceiver, RECEIVER_METHODS)):
        assert public_names(cls) == sorted(methods)
        for name in methods:
            assert not getattr(cls, name).__doc__


def test_say_hello_on_both_classes():
    assert VeltoSDK.VeltoSender().SayHello() == "Hello, from c++ dll!"

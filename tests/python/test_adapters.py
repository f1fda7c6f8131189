"""Adapter selection from Python, on both classes: the default, the system default, and indices
past either end of the list."""
import pytest

import VeltoSDK


@pytest.mark.parametrize("cls", [VeltoSDK.VeltoSender, VeltoSDK.VeltoReceiver])
def test_selection_cases(cls, capfd):
    instance = cls()
    assert instance.GetAdapter() == 0
    assert instance.GetNumAdapters() == 1
    assert capfd.readouterr().out == "  No outputs\n"

    assert instance.SetAdapter(-1) is True
    assert instance.GetAdapter() == 0
    assert instance.SetAdapter(0) is True
    assert instance.GetAdapter() == 0

    count = instance.GetNumAdapters()
    assert instance.SetAdapter(count) is False
    assert instance.GetAdapter() == 0
    assert instance.SetAdapter(-2) is False
    assert instance.GetAdapter() == 0


def test_arguments_python_cannot_convert_are_refused():
    sender = VeltoSDK.VeltoSender()
    for argument in ("0", 2 ** 31, None):
        with pytest.raises((TypeError, OverflowError)):
            sender.SetAdapter(argument)
    assert sender.GetAdapter() == 0

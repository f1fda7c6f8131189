"""GetWidth and GetHeight of a receiver: the size that a sender of another process published."""
import pytest

import VeltoSDK
from programs.helper_process import HelperProcess


@pytest.fixture
def helper(build_dir):
    """Another process holding its own view of the sender registry."""
    with HelperProcess(build_dir) as process:
        yield process


def publish(helper, name, width, height):
    word = "hex:" + name.encode("utf-8").hex()
    assert helper.call("registry_publish", word, width, height, 0x80000010, 87) == ""


def test_reports_the_size_another_process_published_and_follows_it(helper):
    receiver = VeltoSDK.VeltoReceiver()
    publish(helper, "Cam", 640, 360)
    publish(helper, "Caméra", 1920, 1080)
    assert (receiver.GetWidth("Cam"), receiver.GetHeight("Cam")) == (640, 360)
    assert (receiver.GetWidth("Caméra"), receiver.GetHeight("Caméra")) == (1920, 1080)

    publish(helper, "Cam", 320, 200)  # the sender changed size
    assert (receiver.GetWidth("Cam"), receiver.GetHeight("Cam")) == (320, 200)

    assert helper.call("registry_unlist", "Cam") == ""  # released: its record is gone
    assert (receiver.GetWidth("Cam"), receiver.GetHeight("Cam")) == (0, 0)


@pytest.mark.parametrize("name", ["", "Nobody", None, "x" * 300])
def test_reports_zero_for_no_sender(helper, name):
    publish(helper, "Cam", 640, 360)
    receiver = VeltoSDK.VeltoReceiver()
    assert receiver.GetWidth(name) == 0
    assert receiver.GetHeight(name) == 0

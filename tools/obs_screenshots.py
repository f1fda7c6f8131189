#!/usr/bin/python3
"""Takes the screenshots of docs/obs.md from a real OBS Studio window on a private Xvfb.

    tools/obs_screenshots.py [OUTPUT_FOLDER]        (default: docs/images)

It needs the build (tools/build.sh: build/obs/velto-obs.so, build/python) and Debian's obs-studio
(tools/install_deps.sh installs both). Everything runs apart from the user's own setup: OBS gets
a home folder of its own in a temporary folder (its settings, a scene collection with a "Velto
sender" source and a "Velto output" filter, the plugin installed there), and the senders their own
objects folder and settings. A test pattern is published as "Velto Demo"; OBS shows it, the Tools
menu is opened with XTest clicks (libXtst) on the program output's item, and a small Lua script of
the scene collection then opens the source's properties, then its filters. Every process started
here is ended here.
"""
import ctypes
import ctypes.util
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("VELTO_BUILD_DIR", os.path.join(ROOT, "build"))
SCREEN = (1280, 800)
WINDOW = (1080, 740)  # OBS's main window at the top left of the screen (there is no window manager)
LUA_STEP_MS = 10000   # the Lua script opens the properties 20 s after OBS loaded it, the filters 10 s later
TOOLS_MENU = (378, 13)
PUBLISH_CHECKBOX = (291, 71)  # in the program output's settings window

OPEN_WINDOWS_LUA = """
obs = obslua
local step = 0
function next_window()
  step = step + 1
  local source = obs.obs_get_source_by_name("Velto sender")
  if source == nil then return end
  if step == 2 then obs.obs_frontend_open_source_properties(source); print("velto-shots: properties") end
  if step == 3 then
    obs.obs_frontend_open_source_filters(source); print("velto-shots: filters")
    obs.timer_remove(next_window)
  end
  obs.obs_source_release(source)
end
function script_load(settings) obs.timer_add(next_window, %d) end
"""


def write_obs_settings(home, lua_path):
    config = os.path.join(home, ".config", "obs-studio")
    os.makedirs(os.path.join(config, "basic", "profiles", "Velto"))
    os.makedirs(os.path.join(config, "basic", "scenes"))
    with open(os.path.join(config, "global.ini"), "w") as out:
        # FirstRun set: no auto-configuration wizard on a new home folder.
        out.write("[General]\nFirstRun=true\nLastVersion=486539266\nEnableAutoUpdates=false\n"
                  "[Basic]\nProfile=Velto\nProfileDir=Velto\nSceneCollection=Velto\nSceneCollectionFile=Velto\n")
    with open(os.path.join(config, "basic", "profiles", "Velto", "basic.ini"), "w") as out:
        out.write("[General]\nName=Velto\n[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\n"
                  "FPSType=0\nFPSCommon=30\n")
    source = {"id": "velto_sender_source", "versioned_id": "velto_sender_source", "name": "Velto sender",
              "settings": {"sender": "Velto Demo"}, "enabled": True,
              "filters": [{"id": "velto_output_filter", "versioned_id": "velto_output_filter",
                           "name": "Velto output", "settings": {"sender_name": "OBS scene"}, "enabled": True}]}
    scene = {"id": "scene", "versioned_id": "scene", "name": "Scene",
             "settings": {"id_counter": 1, "items": [{"name": "Velto sender", "visible": True, "id": 1,
                                                       "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}}]}}
    collection = {"name": "Velto", "current_scene": "Scene", "current_program_scene": "Scene",
                  "scene_order": [{"name": "Scene"}], "sources": [source, scene],
                  "modules": {"scripts-tool": [{"path": lua_path, "settings": {}}]}}
    with open(os.path.join(config, "basic", "scenes", "Velto.json"), "w") as out:
        json.dump(collection, out, indent=1)
    plugin = os.path.join(config, "plugins", "velto-obs")
    os.makedirs(os.path.join(plugin, "bin", "64bit"))
    shutil.copy(os.path.join(BUILD, "obs", "velto-obs.so"), os.path.join(plugin, "bin", "64bit"))
    shutil.copytree(os.path.join(ROOT, "obs", "data"), os.path.join(plugin, "data"))


def start_xvfb():
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0",
                               "%dx%dx24" % SCREEN], pass_fds=(write,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    deadline = time.monotonic() + 10
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip():
        server.kill()
        server.wait()
        raise SystemExit("obs_screenshots: Xvfb did not start")
    return server, ":" + number.decode().strip()


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def grab_screen(display):
    """The X screen as RGB rows, read with XGetImage (ZPixmap, 32 bits a pixel on Xvfb's depth 24)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XDestroyImage = x11.XDestroyImage if hasattr(x11, "XDestroyImage") else None
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise SystemExit("obs_screenshots: cannot open display %s" % display)
    try:
        image = x11.XGetImage(connection, x11.XDefaultRootWindow(connection), 0, 0, SCREEN[0], SCREEN[1],
                              0xFFFFFFFF, 2).contents
        data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
        rows = np.frombuffer(data, np.uint8).reshape(image.height, image.bytes_per_line // 4, 4)
        return np.ascontiguousarray(rows[:, :image.width, [2, 1, 0]])
    finally:
        x11.XCloseDisplay(connection)


class Pointer:
    """Clicks and key presses on the X server, through the XTest extension."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.connection = self.x11.XOpenDisplay(display.encode())

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.connection, -1, x, y, 0)
        self.x11.XFlush(self.connection)
        time.sleep(0.3)
        self.xtst.XTestFakeButtonEvent(self.connection, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.connection, 1, 0, 0)
        self.x11.XFlush(self.connection)
        time.sleep(1.5)

    def escape(self):
        self.xtst.XTestFakeKeyEvent(self.connection, 9, 1, 0)  # keycode 9: Escape in Xvfb's keymap
        self.xtst.XTestFakeKeyEvent(self.connection, 9, 0, 0)
        self.x11.XFlush(self.connection)
        time.sleep(1.0)

    def close(self):
        self.x11.XCloseDisplay(self.connection)


def last_menu_item(screen, x):
    """The y of the middle of the last item of a menu open below the menu bar, x inside its left
    margin: the menu's background colour runs down from its top to its bottom there."""
    top = 32
    background = screen[top, x]
    bottom = top
    while bottom + 1 < WINDOW[1] and (screen[bottom + 1, x] == background).all():
        bottom += 1
    return bottom - 18 if bottom - top > 40 else None


def write_png(path, rgb):
    height, width, _ = rgb.shape
    raw = b"".join(b"\0" + rgb[y].tobytes() for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def shoot(display, output, name):
    write_png(os.path.join(output, name), grab_screen(display)[:WINDOW[1], :WINDOW[0]])
    print("wrote", os.path.join(output, name))


def wait_for_line(path, text, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(path, errors="replace") as log:
            if text in log.read():
                return True
        time.sleep(0.2)
    return False


def end(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(10)


def main():
    output = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "docs", "images"))
    if shutil.which("obs") is None or not os.path.exists(os.path.join(BUILD, "obs", "velto-obs.so")):
        raise SystemExit("obs_screenshots: needs obs-studio and the build (tools/install_deps.sh, tools/build.sh)")
    os.makedirs(output, exist_ok=True)
    work = tempfile.mkdtemp(prefix="velto-obs-shots-")
    started = []
    try:
        home = os.path.join(work, "home")
        lua = os.path.join(work, "open_windows.lua")
        with open(lua, "w") as out:
            out.write(OPEN_WINDOWS_LUA % LUA_STEP_MS)
        write_obs_settings(home, lua)
        objects = os.path.join(work, "objects")
        os.mkdir(objects, 0o700)
        environment = dict(os.environ, VELTO_OBJECTS_DIR=objects, VELTO_REGISTRY=os.path.join(work, "user.reg"),
                           PYTHONPATH=os.path.join(BUILD, "python"))
        server, display = start_xvfb()
        started.append(server)
        started.append(subprocess.Popen([sys.executable, "-m", "velto", "send-pattern", "Velto Demo",
                                         "--size", "640x360", "--fps", "30", "--seconds", "120"], env=environment,
                                        stdout=subprocess.DEVNULL))
        log_path = os.path.join(work, "obs.log")
        with open(log_path, "w") as log:
            obs_environment = dict(environment, HOME=home, DISPLAY=display,
                                   XDG_CONFIG_HOME=os.path.join(home, ".config"))
            obs_environment.pop("WAYLAND_DISPLAY", None)
            started.append(subprocess.Popen(["obs", "--collection", "Velto", "--profile", "Velto", "--multi",
                                             "--disable-missing-files-check"], env=obs_environment, cwd=work,
                                            stdout=log, stderr=subprocess.STDOUT))
        if not wait_for_line(log_path, "receiving \"Velto Demo\"", 60):
            raise SystemExit("obs_screenshots: OBS never showed the sender (see %s)" % log_path)
        time.sleep(2.0)  # a few frames of the pattern drawn
        shoot(display, output, "obs-scene.png")
        pointer = Pointer(display)
        try:
            # The Tools menu's last item is the plugin's; it opens the program output's settings.
            pointer.click(*TOOLS_MENU)
            item = last_menu_item(grab_screen(display), TOOLS_MENU[0] - 14)
            if item is None:
                raise SystemExit("obs_screenshots: the Tools menu did not open")
            pointer.click(TOOLS_MENU[0] + 40, item)
            pointer.click(*PUBLISH_CHECKBOX)
            if not wait_for_line(log_path, "published sender \"OBS Program\"", 30):
                raise SystemExit("obs_screenshots: the program output did not publish (see %s)" % log_path)
            time.sleep(2.0)
            shoot(display, output, "obs-program-output.png")
            pointer.escape()
        finally:
            pointer.close()
        # The Lua script's windows: the source's properties, then its filters.
        for name, line in (("obs-source-properties.png", "velto-shots: properties"),
                           ("obs-output-filter.png", "velto-shots: filters")):
            if not wait_for_line(log_path, line, 60):
                raise SystemExit("obs_screenshots: OBS never logged %r (see %s)" % (line, log_path))
            time.sleep(3.0)  # the window is drawn
            shoot(display, output, name)
    finally:
        for process in reversed(started):
            end(process)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

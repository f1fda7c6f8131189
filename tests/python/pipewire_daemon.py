"""A private PipeWire daemon for one test: its own runtime folder (a short path of its own, as a
socket's path has at most 107 bytes), its own configuration (no devices, no D-Bus, the dummy
driver clocking every graph), ended by the test. No session manager runs: the test links nodes
itself with pw-link, as a session manager would."""
import json
import os
import shutil
import subprocess
import tempfile
import time

from programs.running_program import end_process

CONFIGURATION = """
context.properties = { core.daemon = true  core.name = pipewire-0  support.dbus = false }
context.spa-libs = { support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver  node.name = Dummy-Driver  node.group = pipewire.dummy
               priority.driver = 20000 } }
]
"""


def missing_programs():
    return [program for program in ("pipewire", "pw-dump", "pw-link") if shutil.which(program) is None]


class PipeWireDaemon:
    def __init__(self, log_folder):
        self.runtime = tempfile.mkdtemp(prefix="velto-pw-")
        os.chmod(self.runtime, 0o700)
        configuration = os.path.join(self.runtime, "daemon.conf")
        with open(configuration, "w") as out:
            out.write(CONFIGURATION)
        self.environment = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, PIPEWIRE_RUNTIME_DIR=self.runtime,
                                XDG_CONFIG_HOME=os.path.join(self.runtime, "config"),
                                DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
        self.environment.pop("PIPEWIRE_REMOTE", None)
        self.log_path = os.path.join(str(log_folder), "pipewire.log")
        self._log = open(self.log_path, "w")
        self.process = subprocess.Popen(["pipewire", "-c", configuration], env=self.environment,
                                        stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT)
        try:
            self._await_answer(10)
        except BaseException:
            self.close()
            raise

    def _await_answer(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            if os.path.exists(os.path.join(self.runtime, "pipewire-0")) and self._dump_or_none() is not None:
                return
            time.sleep(0.05)
        raise RuntimeError("the private PipeWire daemon did not answer: %s" % open(self.log_path).read())

    def _dump_or_none(self):
        try:
            result = subprocess.run(["pw-dump"], env=self.environment, capture_output=True, text=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        if result.returncode != 0:
            return None
        try:
            return json.loads(result.stdout)
        except ValueError:
            return None

    def objects(self):
        return self._dump_or_none() or []

    def node(self, name):
        """The pw-dump object of the node of that node.name, or None."""
        for item in self.objects():
            if item.get("type") == "PipeWire:Interface:Node" and \
                    item.get("info", {}).get("props", {}).get("node.name") == name:
                return item
        return None

    def node_sizes(self, name):
        """The sizes (width, height) the node offers in its EnumFormat params."""
        found = self.node(name)
        if found is None:
            return []
        formats = found["info"].get("params", {}).get("EnumFormat", [])
        return [(entry["size"]["width"], entry["size"]["height"]) for entry in formats if "size" in entry]

    def ports(self, node_name, direction):
        node = self.node(node_name)
        if node is None:
            return []
        return [item["id"] for item in self.objects() if item.get("type") == "PipeWire:Interface:Port" and
                item["info"]["props"].get("node.id") == node["id"] and item["info"].get("direction") == direction]

    def link(self, output_node, input_node, seconds=10):
        """Links the output node's port to the input node's, as a session manager would, once both
        have one."""
        deadline = time.monotonic() + seconds
        while True:
            outputs, inputs = self.ports(output_node, "output"), self.ports(input_node, "input")
            if outputs and inputs:
                result = subprocess.run(["pw-link", str(outputs[0]), str(inputs[0])], env=self.environment,
                                        capture_output=True, text=True, timeout=10)
                if result.returncode == 0:
                    return
            if time.monotonic() > deadline:
                raise AssertionError("cannot link %r to %r: ports %s and %s" % (output_node, input_node, outputs,
                                                                                inputs))
            time.sleep(0.05)

    def close(self):
        end_process(self.process)
        self._log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)

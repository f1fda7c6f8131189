"""Where the sender-selection program VeltoPanel is, and how the library is told."""
import os
import subprocess


def packaged_panel():
    """The VeltoPanel that came with this package, or None."""
    program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "VeltoPanel")
    return program if os.access(program, os.X_OK) else None


def register_packaged_panel():
    """Writes the packaged program's path as "InstallPath" (HKEY_CURRENT_USER\\Software\\Quorrin\\
    VeltoPanel), where the library looks first. The program writes it itself. True on success."""
    program = packaged_panel()
    if program is None:
        return False
    return subprocess.run([program, "--register"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          timeout=30).returncode == 0


def ensure_panel_registered(registered_path):
    """Registers the packaged program when "InstallPath" names no program."""
    if registered_path and os.access(registered_path, os.X_OK):
        return True
    return register_packaged_panel()

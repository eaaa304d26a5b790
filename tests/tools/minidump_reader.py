"""Reads a minidump with Google Breakpad's minidump_stackwalk, an independent
reader, so that tests check what a debugger would see rather than trusting
that a file appeared."""

import os
import re
import subprocess


def stackwalk_path():
    """The reader that the build tree was configured with, which CTest passes
    in the environment."""
    path = os.environ.get("ORVANTHEL_STACKWALK", "")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"ORVANTHEL_STACKWALK is {path!r}, not Breakpad's minidump_stackwalk "
                           "(./build.sh deps installs it)")
    return path


class Minidump:
    """What the reader says about one dump."""

    def __init__(self, reason, address, crashed_thread, registers, frames, modules, thread_count):
        self.reason = reason                  # e.g. "EXCEPTION_ACCESS_VIOLATION_WRITE"
        self.address = address                # crash address as an int
        self.crashed_thread = crashed_thread  # index of the crashing thread, or None
        self.registers = registers            # crashing thread's frame 0: {"eip": int, ...}
        self.frames = frames                  # crashing thread's frames: ["t.exe + 0x1730", ...]
        self.modules = modules                # module file names, lower case
        self.thread_count = thread_count


class UnreadableDump(Exception):
    pass


def read_minidump(path, timeout=120):
    """Returns a Minidump, or raises UnreadableDump when the reader cannot
    make sense of the file."""
    tool = stackwalk_path()
    human = subprocess.run([tool, path], capture_output=True, text=True, timeout=timeout)
    machine = subprocess.run([tool, "-m", path], capture_output=True, text=True, timeout=timeout)
    if human.returncode != 0 or machine.returncode != 0:
        raise UnreadableDump(f"{path}: reader failed: {human.stderr[-2000:]}")

    reason = None
    address = None
    modules = []
    crashed = None
    for line in machine.stdout.splitlines():
        fields = line.split("|")
        if fields[0] == "Crash" and len(fields) >= 4:
            reason = fields[1]
            address = int(fields[2], 16) if fields[2] else None
            crashed = int(fields[3]) if fields[3].isdigit() else None
        elif fields[0] == "Module" and len(fields) >= 2:
            modules.append(fields[1].lower())
    if reason is None:
        raise UnreadableDump(f"{path}: no crash reason in reader output")

    thread_count = len(re.findall(r"^Thread \d+", human.stdout, re.M))
    registers = {}
    frames = []
    block = re.search(r"^Thread \d+ \(crashed\)\n(.*?)(?:\n\n|\Z)", human.stdout, re.S | re.M)
    if block:
        text = block.group(1)
        frames = re.findall(r"^\s*\d+\s+(\S.*)$", text, re.M)
        first = re.split(r"^\s*1\s+\S", text, maxsplit=1, flags=re.M)[0]
        for name, value in re.findall(r"(\w+) = (0x[0-9a-fA-F]+)", first):
            registers[name] = int(value, 16)
    return Minidump(reason, address, crashed, registers, frames, modules, thread_count)

"""Reads a minidump with Google Breakpad's minidump_stackwalk, an independent
reader, so that tests check what a debugger would see rather than trusting
that a file appeared; and reads the stream directory and the recorder's own
annotation stream straight from the file, which that reader does not show."""

import os
import re
import struct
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


# --- the stream directory and the recorder's own stream, read from the file ---------

ANNOTATION_STREAM_TYPE = 0x4F520001
ANNOTATION_STREAM_MAGIC = b"ORAN"
ANNOTATION_STREAM_VERSION = 1


def stream_directory(path):
    """The dump's streams in the order of its directory: (type, size, rva)
    each; raises UnreadableDump when the header or directory is not sound."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 32 or data[:4] != b"MDMP":
        raise UnreadableDump(f"{path}: no minidump header")
    count, directory = struct.unpack_from("<II", data, 8)
    if directory + 12 * count > len(data):
        raise UnreadableDump(f"{path}: the stream directory runs past the end")
    streams = [struct.unpack_from("<III", data, directory + 12 * i) for i in range(count)]
    for kind, size, rva in streams:
        if rva + size > len(data):
            raise UnreadableDump(f"{path}: stream {kind:#x} runs past the end")
    return streams


def read_annotation_stream(path):
    """The host's annotations in the dump, as (key, value) pairs in their
    order, the value decoded from UTF-8; None when the dump has no such
    stream. Raises UnreadableDump when there are two, or when the stream
    departs from its layout by a byte: magic, version, count, each pair's
    lengths within 1 to 64 and 1 to 1,024, a key of printable ASCII without
    space, '"' or '=', a value of UTF-8, keys unique, and the pairs filling
    the stream exactly."""
    found = [s for s in stream_directory(path) if s[0] == ANNOTATION_STREAM_TYPE]
    if not found:
        return None
    if len(found) > 1:
        raise UnreadableDump(f"{path}: {len(found)} annotation streams")
    _, size, rva = found[0]
    with open(path, "rb") as f:
        f.seek(rva)
        data = f.read(size)
    if len(data) < 12 or data[:4] != ANNOTATION_STREAM_MAGIC:
        raise UnreadableDump(f"{path}: the annotation stream's header {data[:12]!r}")
    version, count = struct.unpack_from("<II", data, 4)
    if version != ANNOTATION_STREAM_VERSION or not 1 <= count <= 64:
        raise UnreadableDump(f"{path}: annotation stream version {version}, count {count}")
    pairs, at = [], 12
    for _ in range(count):
        if at + 4 > len(data):
            raise UnreadableDump(f"{path}: the annotation stream ends inside pair {len(pairs)}")
        key_length, value_length = struct.unpack_from("<HH", data, at)
        at += 4
        key, value = data[at:at + key_length], data[at + key_length:at + key_length + value_length]
        at += key_length + value_length
        if (not 1 <= key_length <= 64 or not 1 <= value_length <= 1024 or at > len(data) or
                not re.fullmatch(rb"[\x21\x23-\x3c\x3e-\x7e]+", key)):
            raise UnreadableDump(f"{path}: annotation pair {len(pairs)}: {key!r}, "
                                 f"{value_length} bytes")
        try:
            text = value.decode("utf-8", errors="strict")
        except UnicodeDecodeError as error:
            raise UnreadableDump(f"{path}: annotation {key!r} is not UTF-8: {error}")
        if key.decode("ascii") in dict(pairs):
            raise UnreadableDump(f"{path}: annotation {key!r} twice")
        pairs.append((key.decode("ascii"), text))
    if at != len(data):
        raise UnreadableDump(f"{path}: {len(data) - at} bytes after the annotation pairs")
    return tuple(pairs)

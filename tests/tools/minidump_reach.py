"""Whether a minidump file holds all that it says it holds: every stream of
its directory and every place that the streams name (each thread's stack and
context, each module's name and debug records, each memory range, the
exception's context, the system's service-pack string) lie within the file.
A dump cut short by a full disk fails here, wherever the cut fell, even where
a reader that reads only what it needs would still make sense of it.

Run as a program: minidump_reach.py DUMP... prints what each dump reaches,
the places in the order they lie in the file."""

import struct
import sys

SIGNATURE = 0x504D444D  # "MDMP"
VERSION = 0xA793


def places(data):
    """The places that the dump `data` names, as (what, rva, size), the
    streams first; raises ValueError when it has no header or directory."""
    if len(data) < 32:
        raise ValueError(f"{len(data)} bytes: shorter than a header")
    signature, version, streams, directory = struct.unpack_from("<IIII", data, 0)
    if signature != SIGNATURE or version & 0xFFFF != VERSION:
        raise ValueError(f"no minidump header: {data[:8]!r}")
    if directory + 12 * streams > len(data):
        raise ValueError(f"the directory of {streams} streams at {directory} runs past the end")
    found = []
    for i in range(streams):
        kind, size, rva = struct.unpack_from("<III", data, directory + 12 * i)
        found.append((f"stream {kind}", rva, size))
        if rva + size <= len(data):
            found += _named(data, kind, rva, size)
    return found


def _u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def _string(data, what, rva):
    if rva == 0:
        return []
    if rva + 4 > len(data):
        return [(what, rva, 4)]
    return [(what, rva, 4 + _u32(data, rva))]


def _location(what, at_data, at):
    size, rva = struct.unpack_from("<II", at_data, at)
    return [(what, rva, size)] if rva else []


def _named(data, kind, rva, size):
    """The places that a stream of `kind` names; those that its own bytes
    cannot hold are named as the stream itself, run past its size."""
    found = []
    body = data[rva:rva + size]

    def listed(entry_size, header=4):
        count = _u32(body, 0) if len(body) >= 4 else 0
        if len(body) < header or header + count * entry_size > len(body):
            found.append((f"stream {kind} of {count} entries", rva, header + count * entry_size))
            return []
        return [body[header + i * entry_size:header + (i + 1) * entry_size] for i in range(count)]

    if kind in (3, 8):  # thread lists
        for i, entry in enumerate(listed(48 if kind == 3 else 64)):
            found += _location(f"thread {i}'s stack", entry, 32)
            found += _location(f"thread {i}'s context", entry, 40)
            if kind == 8:
                found += _location(f"thread {i}'s backing store", entry, 56)
    elif kind == 4:  # modules
        for i, entry in enumerate(listed(108)):
            found += _string(data, f"module {i}'s name", _u32(entry, 20))
            found += _location(f"module {i}'s debug record", entry, 76)
            found += _location(f"module {i}'s misc record", entry, 84)
    elif kind == 5:  # memory
        for i, entry in enumerate(listed(16)):
            found += _location(f"memory range {i}", entry, 8)
    elif kind == 9:  # all memory, the ranges one after the other
        count, base = struct.unpack_from("<QQ", body, 0) if len(body) >= 16 else (0, 0)
        if 16 + 16 * count > len(body):
            found.append((f"stream 9 of {count} ranges", rva, 16 + 16 * count))
        else:
            total = sum(struct.unpack_from("<Q", body, 16 + 16 * i + 8)[0] for i in range(count))
            found.append((f"{count} memory ranges", base, total))
    elif kind == 6 and len(body) >= 168:  # the exception
        found += _location("the exception's context", body, 160)
    elif kind == 7 and len(body) >= 28:  # the system
        found += _string(data, "the service-pack string", _u32(body, 24))
    elif kind == 14 and len(body) >= 12:  # unloaded modules
        header, entry_size, count = struct.unpack_from("<III", body, 0)
        if entry_size < 24 or header + count * entry_size > len(body):
            found.append((f"stream 14 of {count} entries", rva, header + count * entry_size))
        else:
            for i in range(count):
                found += _string(data, f"unloaded module {i}'s name",
                                 _u32(body, header + i * entry_size + 20))
    return found


def reach_problems(path):
    """What of the dump at `path` lies past its end, as messages; none when
    it holds all it says."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        named = places(data)
    except ValueError as error:
        return [f"{path}: {error}"]
    return [f"{path}: {what} at {rva} of {size} bytes runs past the end at {len(data)}"
            for what, rva, size in named if rva + size > len(data)]


def main(paths):
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        print(f"{path}: {len(data)} bytes")
        for what, rva, size in sorted(places(data), key=lambda p: (p[1], p[2])):
            print(f"  {rva:8} {rva + size:8}  {what}")
        for problem in reach_problems(path):
            print(f"  {problem}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

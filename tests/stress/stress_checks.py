"""What the stress driver checks in the files a host leaves behind: crash
logs parsed strictly, record by record, and minidumps checked by their
header and by the independent reader."""

import os
import struct
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tools"))
from crash_log_reader import (STAMP_DIGITS, flag_mnemonics, parse_crash_log,  # noqa: E402
                              parse_dump_file_name)


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def parse_log(path):
    """Every byte of the file must belong to a whole record; returns them."""
    with open(path, "rb") as f:
        data = f.read()
    parsed = parse_crash_log(data, path)
    for record in parsed.records:
        check_record_fields(record)
    pos = parsed.bad_offset
    if pos is not None:
        raise CheckFailed(f"{path}: no whole record at byte {pos} of {len(data)}: "
                          f"{data[pos:pos + 160]!r}")
    return parsed.records


def check_record_fields(r):
    """Fields of one record that must agree with each other: a record mixed
    from two reports would break them."""
    check(r.tid == r.tid_hex, f"{r}: tid {r.tid} and its hex form {r.tid_hex:x} differ")
    # The host's process ids stay far below 2^31, so a sign in one is a mangled record.
    check(r.pid >= 0, f"{r}: pid {r.pid}")
    # A four-digit year, and each part at its own width: the dump name's 17 digits.
    check(len(r.stamp) == STAMP_DIGITS and 1 <= r.month <= 12 and 1 <= r.day <= 31
          and r.hour < 24 and r.minute < 60 and r.second < 60 and r.millisecond < 1000,
          f"{r}: no such time {r.time_text}")
    check(r.iopl == (r.efl >> 12) & 3, f"{r}: iopl {r.iopl} does not match efl {r.efl:08x}")
    for printed, expected in zip(r.flags, flag_mnemonics(r.efl)):
        check(printed == expected, f"{r}: flag {printed!r} does not match efl {r.efl:08x}")


def parse_logs(paths):
    records = []
    for path in paths:
        if os.path.exists(path):
            records.extend(parse_log(path))
    return records


HOST_PREFIX = "stress_host.exe-"


class Dump:
    def __init__(self, path, name):
        self.path = path
        self.stamp = name.stamp
        self.pid = name.pid
        self.code = name.code

    def __repr__(self):
        return os.path.basename(self.path)


def list_dumps(directory):
    """Every file in `directory` must be a dump of the host."""
    dumps = []
    if not os.path.isdir(directory):
        return dumps
    for name in sorted(os.listdir(directory)):
        parts = parse_dump_file_name(name)
        # The host's pid stays below 2^31: a name with a signed one is not its dump.
        check(parts is not None and parts.prefix == HOST_PREFIX and parts.pid >= 0,
              f"{directory}: stray file {name}")
        dumps.append(Dump(os.path.join(directory, name), parts))
    return dumps


def dump_header(path):
    """The cheap check of a dump: signature, version, a stream directory that
    lies inside the file, and the exception stream's code and thread."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        header = f.read(32)
        check(len(header) == 32, f"{path}: shorter than a header")
        signature, version, streams, directory = struct.unpack_from("<IIII", header)
        check(signature == 0x504D444D, f"{path}: no MDMP signature")
        check(version & 0xFFFF == 0xA793, f"{path}: version {version:08x}")
        check(0 < streams < 1000 and directory + 12 * streams <= size,
              f"{path}: stream directory outside the file")
        f.seek(directory)
        entries = [struct.unpack("<III", f.read(12)) for _ in range(streams)]
        for kind, length, rva in entries:
            check(rva + length <= size, f"{path}: stream {kind} runs past the end")
        exception = [e for e in entries if e[0] == 6]
        threads = [e for e in entries if e[0] == 3]
        check(len(exception) == 1 and len(threads) == 1,
              f"{path}: {len(exception)} exception and {len(threads)} thread list streams")
        f.seek(exception[0][2])
        thread_id, _, code, _, _, address = struct.unpack("<IIIIQQ", f.read(32))
        f.seek(threads[0][2])
        (count,) = struct.unpack("<I", f.read(4))
        check(count > 0 and 4 + 48 * count <= threads[0][1], f"{path}: thread list of {count}")
        ids = [struct.unpack("<I", f.read(48)[:4])[0] for _ in range(count)]
    check(thread_id in ids, f"{path}: exception thread {thread_id} not in the thread list")
    return {"code": code, "thread_id": thread_id, "address": address, "threads": count}


def sample(items, limit):
    """All items when there are at most `limit`, else an even, deterministic
    spread that keeps the first and the last."""
    if len(items) <= limit:
        return list(items)
    step = (len(items) - 1) / (limit - 1)
    return [items[round(i * step)] for i in range(limit)]


def read_dumps(reader, dumps, workers=4):
    """Reads each dump with the independent reader; returns them in order."""
    with ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(lambda d: reader.read_minidump(d.path), dumps))


def match_records_and_dumps(records, dumps, pid):
    """Each dump belongs to exactly one record: same time and code, and no
    record has two dumps. Returns {code: dump}."""
    by_code = {}
    records_by_code = {r.code: r for r in records}
    for d in dumps:
        check(d.pid == pid, f"{d}: pid {d.pid}, the host was {pid}")
        check(d.code not in by_code, f"{d}: a second dump of code {d.code:08x}")
        r = records_by_code.get(d.code)
        check(r is not None, f"{d}: no record of code {d.code:08x}")
        check(r.stamp == d.stamp, f"{d}: time {d.stamp}, its record says {r.stamp}")
        by_code[d.code] = d
    return by_code


def check_dump_against_record(dump, record, header, read):
    """A dump's contents agree with the record of the same exception."""
    check(header["code"] == record.code,
          f"{dump}: exception stream code {header['code']:08x}, record {record.code:08x}")
    check(header["thread_id"] == record.tid,
          f"{dump}: exception thread {header['thread_id']}, record tid {record.tid}")
    if read is not None:
        check(read.crashed_thread is not None, f"{dump}: the reader found no crashed thread")
        check(read.registers.get("eip") == record.eip,
              f"{dump}: reader's eip {read.registers.get('eip')}, record {record.eip:08x}")

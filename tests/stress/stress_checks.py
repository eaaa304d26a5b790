"""What the stress driver checks in the files a host leaves behind: crash
logs parsed strictly, record by record, and minidumps checked by their
header and by the independent reader."""

import os
import re
import struct
from concurrent.futures import ThreadPoolExecutor


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


# One crash record, exactly as the recorder writes it: five CR LF lines, the
# fixed spacing, lower-case hex, decimal ids without leading zeros.
_DEC = rb"(0|[1-9][0-9]*)"
_HEX8 = rb"([0-9a-f]{8})"
# %04x of a 32-bit segment field: Wine leaves garbage in the upper half of
# some (ds=14002b), which the record prints as it is.
_HEX4 = rb"([0-9a-f]{4}|[1-9a-f][0-9a-f]{4,7})"
RECORD = re.compile(
    rb"([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})\.([0-9]{3})\r\n"
    rb"    pid=" + _DEC + rb"  tid=" + _DEC + rb"\((0|[1-9a-f][0-9a-f]*)\)"
    rb"  addr=" + _HEX8 + rb"  code=" + _HEX8 + rb"\r\n"
    rb"    eax=" + _HEX8 + rb" ebx=" + _HEX8 + rb" ecx=" + _HEX8 + rb" edx=" + _HEX8 +
    rb" esi=" + _HEX8 + rb" edi=" + _HEX8 + rb"\r\n"
    rb"    eip=" + _HEX8 + rb" esp=" + _HEX8 + rb" ebp=" + _HEX8 + rb" iopl=([0-3])         "
    rb"(nv|ov) (up|dn) (di|ei) (pl|ng) (nz|zr) (na|ac) (po|pe) (nc|cy)\r\n"
    rb"    cs=" + _HEX4 + rb"  ss=" + _HEX4 + rb"  ds=" + _HEX4 + rb"  es=" + _HEX4 +
    rb"  fs=" + _HEX4 + rb"  gs=" + _HEX4 + rb"             efl=" + _HEX8 + rb"\r\n")

# (mask, set, clear) in the order the record prints them.
FLAGS = [(0x800, b"ov", b"nv"), (0x400, b"dn", b"up"), (0x200, b"ei", b"di"),
         (0x80, b"ng", b"pl"), (0x40, b"zr", b"nz"), (0x10, b"ac", b"na"),
         (0x4, b"pe", b"po"), (0x1, b"cy", b"nc")]


class Record:
    def __init__(self, match, log, index):
        g = match.groups()
        self.log = log
        self.index = index  # position in its log
        self.time = b"".join(g[0:7]).decode()  # the 17 digits of a dump name
        self.year, self.month, self.day, self.hour, self.minute, self.second, self.ms = (
            int(x) for x in g[0:7])
        self.pid = int(g[7])
        self.tid = int(g[8])
        self.tid_hex = int(g[9], 16)
        self.addr = int(g[10], 16)
        self.code = int(g[11], 16)
        self.eip = int(g[18], 16)
        self.iopl = int(g[21])
        self.flags = g[22:30]
        self.efl = int(g[36], 16)

    def __repr__(self):
        return f"record {self.index} of {os.path.basename(self.log)}: code {self.code:08x}"


def parse_log(path):
    """Every byte of the file must belong to a whole record; returns them."""
    with open(path, "rb") as f:
        data = f.read()
    records = []
    pos = 0
    while pos < len(data):
        match = RECORD.match(data, pos)
        if match is None:
            raise CheckFailed(f"{path}: no whole record at byte {pos} of {len(data)}: "
                              f"{data[pos:pos + 160]!r}")
        record = Record(match, path, len(records))
        check_record_fields(record)
        records.append(record)
        pos = match.end()
    return records


def check_record_fields(r):
    """Fields of one record that must agree with each other: a record mixed
    from two reports would break them."""
    check(r.tid == r.tid_hex, f"{r}: tid {r.tid} and its hex form {r.tid_hex:x} differ")
    check(1 <= r.month <= 12 and 1 <= r.day <= 31 and r.hour < 24 and r.minute < 60
          and r.second < 60 and r.ms < 1000, f"{r}: no such time {r.time}")
    check(r.iopl == (r.efl >> 12) & 3, f"{r}: iopl {r.iopl} does not match efl {r.efl:08x}")
    for (mask, on, off), printed in zip(FLAGS, r.flags):
        check(printed == (on if r.efl & mask else off),
              f"{r}: flag {printed!r} does not match efl {r.efl:08x}")


def parse_logs(paths):
    records = []
    for path in paths:
        if os.path.exists(path):
            records.extend(parse_log(path))
    return records


DUMP_NAME = re.compile(r"minidump-stress_host\.exe-([0-9]{17})-([0-9]+)-0x([0-9A-F]{8})\.dmp")


class Dump:
    def __init__(self, path, match):
        self.path = path
        self.time = match.group(1)
        self.pid = int(match.group(2))
        self.code = int(match.group(3), 16)

    def __repr__(self):
        return os.path.basename(self.path)


def list_dumps(directory):
    """Every file in `directory` must be a dump of the host."""
    dumps = []
    if not os.path.isdir(directory):
        return dumps
    for name in sorted(os.listdir(directory)):
        match = DUMP_NAME.fullmatch(name)
        check(match is not None, f"{directory}: stray file {name}")
        dumps.append(Dump(os.path.join(directory, name), match))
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
        check(r.time == d.time, f"{d}: time {d.time}, its record says {r.time}")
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

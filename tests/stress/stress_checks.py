"""What the stress driver checks in the files a host leaves behind: crash
logs parsed strictly, record by record, and minidumps checked by their
header and by the independent reader."""

import os
from concurrent.futures import ThreadPoolExecutor

import driver_support as support
from crash_log_reader import POINTERS, STAMP_DIGITS, flag_mnemonics

# A failed check ends the scenario: the driver prints it where it catches it.
check = support.require


def parse_log(path):
    """Every byte of the file must belong to a whole record; returns them."""
    records, problems = support.read_whole_records(path)
    for record in records:
        check_record_fields(record)
    check(not problems, "; ".join(problems))
    return records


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


def list_dumps(directory):
    """Every file in `directory` must be a dump of the host."""
    dumps, strays = support.dump_files(directory)
    check(not strays, f"{directory}: stray files {strays}")
    for d in dumps:
        # The host's pid stays below 2^31: a name with a signed one is not its dump.
        check(d.prefix == HOST_PREFIX and d.pid >= 0, f"{directory}: stray file {d}")
    return dumps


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
    """Each dump belongs to exactly one record of this host: same time, pid
    and code, and no record has two dumps."""
    for d in dumps:
        check(d.pid == pid, f"{d}: pid {d.pid}, the host was {pid}")
    _, problems = support.match_records_and_dumps(records, dumps)
    check(not problems, "; ".join(problems))


def check_dump_against_record(dump, record, header, read):
    """A dump's contents agree with the record of the same exception."""
    check(header["code"] == record.code,
          f"{dump}: exception stream code {header['code']:08x}, record {record.code:08x}")
    check(header["thread_id"] == record.tid,
          f"{dump}: exception thread {header['thread_id']}, record tid {record.tid}")
    if read is not None:
        check(read.crashed_thread is not None, f"{dump}: the reader found no crashed thread")
        ip = POINTERS[record.arch][0]
        check(read.registers.get(ip) == record.ip,
              f"{dump}: reader's {ip} {read.registers.get(ip)}, record {record.ip:x}")

"""Runs module_host.exe under Wine and holds every log and dump file in its
work directory against the host's summary of what it raised:

- each log file is nothing but whole records, exactly those of the
  exceptions that were to be recorded there, in order, each field equal to
  what the host's own later handler saw (registers, address, ids);
- each dump file is exactly one expected one, with the documented name, the
  record's time in it, and the independent reader finds the code, the
  crashing thread's registers, the modules and, for the dump types, the
  flags; nothing is written for ignored codes, while disarmed, for a cleared
  setting or after the module was unloaded.
"""

import concurrent.futures
import os
import re
import sys
import time

import crash_log_reader as log_reader
import driver_support as support
import minidump_reader as reader
from driver_support import check

HOST = "module_host.exe"

# The fault routine's flags; the registers it loads are in the host's
# summary, as the record prints them.
FAULT_FLAGS = 0x8D7  # OF SF ZF AF PF CF and the always-set bit 1
FAULT_ADDRESS = 0x10

# The codes that the reader names; any other it shows as "0x%08x / ...".
READER_NAMES = {
    0x80000002: "EXCEPTION_DATATYPE_MISALIGNMENT",
    0xC0000093: "EXCEPTION_FLT_UNDERFLOW",
    0xC0000095: "EXCEPTION_INT_OVERFLOW",
}

# What the host notes of each raise besides the registers and selectors,
# which it notes under the names the record of its architecture gives them.
RAISE_FIELDS = {"label", "code", "recorded", "log", "dumps", "dumpfile", "tid"}


def short(text):
    """A file name for a message: long runs of one letter shown as a count."""
    return re.sub(r"(.)\1{9,}", lambda m: f"{m.group(1)}*{len(m.group(0))}", str(text))


def listed(codes):
    return " ".join(codes)


# --- what the host says ---------------------------------------------------------

class Raise:
    def __init__(self, fields):
        self.fields = fields
        self.label = fields["label"]
        self.code = int(fields["code"], 16)
        self.recorded = fields["recorded"] == "1"
        self.log = fields["log"]
        self.dumps = fields.get("dumps", "-")
        self.dump_file = fields.get("dumpfile")
        self.record = None  # the record found for it
        self.dump = None    # the dump file found for it

    def __str__(self):
        return f"{self.label} {self.code:08x}"


def read_summary(path):
    raises, header, dump_types = [], {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            kind, *rest = line.split("\t")
            if kind == "raise":
                raises.append(Raise(dict(field.split("=", 1) for field in rest)))
            elif kind == "dumptype":
                fields = dict(field.split("=", 1) for field in rest)
                dump_types[int(fields["code"], 16)] = int(fields["type"], 16)
            elif kind == "loaded":
                header[kind] = dict(field.split("=", 1) for field in rest)
            else:
                header[kind] = rest[0]
    return header, raises, dump_types


# --- the files ------------------------------------------------------------------

def work_files(work):
    """{relative Windows-style path: bytes of the first four bytes} of every file."""
    found = {}
    for directory, _, names in os.walk(work):
        for name in names:
            full = os.path.join(directory, name)
            relative = os.path.relpath(full, work).replace(os.sep, "\\")
            with open(full, "rb") as f:
                found[relative] = f.read(4)
    return found


def parse_log(path, name):
    records, problems = support.read_whole_records(path)
    for problem in problems:
        check(False, short(problem))
    return records


def check_record(record, raise_, pid, where):
    f = raise_.fields
    t = record.text
    check(t["code"] == f"{raise_.code:08x}", f"{where}: code {t['code']}")
    check(t["pid"] == str(pid), f"{where}: pid {t['pid']}, expected {pid}")
    check(t["tid"] == f["tid"], f"{where}: tid {t['tid']}, expected {f['tid']}")
    check(t["tid_hex"] == f"{int(f['tid']):x}", f"{where}: tid in hex {t['tid_hex']}")
    noted = [name for name in f if name not in RAISE_FIELDS]
    check(set(noted) <= set(t), f"{where}: the host noted {noted}, a {record.arch} record has "
                                f"{sorted(t)}")
    for name in noted:
        check(t.get(name) == f[name], f"{where}: {name}={t.get(name)}, the host saw {f[name]}")
    efl = record.efl
    check(record.iopl == (efl >> 12) & 3, f"{where}: iopl {record.iopl} for {efl:08x}")
    check(record.flags == log_reader.flag_mnemonics(efl),
          f"{where}: flags '{' '.join(record.flags)}' for {efl:08x}")


def dump_of_host(path, pid, code):
    """The parsed name of a dump of this host, process and code; else None."""
    parts = log_reader.parse_dump_file_name(path.rsplit("\\", 1)[-1])
    if parts and parts.prefix == HOST + "-" and parts.pid == pid and parts.code == code:
        return parts
    return None


# --- dumps, read independently ----------------------------------------------------

def read_dump(reader, path):
    try:
        return reader.read_minidump(path)
    except Exception as error:  # the reader's own failure is the finding
        return error


def check_dump(raise_, dump, module, where):
    if not check(not isinstance(dump, Exception), f"{where}: the reader failed: {dump}"):
        return
    f = raise_.fields
    if raise_.code == 0xC0000005:
        check(dump.reason == "EXCEPTION_ACCESS_VIOLATION_WRITE", f"{where}: reason {dump.reason}")
        check(dump.address == FAULT_ADDRESS, f"{where}: crash address {dump.address}")
    elif raise_.code in READER_NAMES:
        check(dump.reason == READER_NAMES[raise_.code], f"{where}: reason {dump.reason}")
        check(dump.address == int(f["addr"], 16), f"{where}: crash address {dump.address}")
    else:
        check(dump.reason.startswith(f"0x{raise_.code:08x} "), f"{where}: reason {dump.reason}")
        check(dump.address == int(f["addr"], 16), f"{where}: crash address {dump.address}")
    check(dump.crashed_thread is not None, f"{where}: no crashing thread")
    # Every general register that the reader shows for the crashing frame.
    shown = [name for name in dump.registers if name in f]
    check(len(shown) >= 9, f"{where}: the reader shows only {shown}")
    for name in shown:
        seen = int(f[name], 16)
        check(dump.registers.get(name) == seen,
              f"{where}: {name} in the dump {dump.registers.get(name)}, the host saw {seen:x}")
    check(module in dump.modules and HOST in dump.modules, f"{where}: modules {dump.modules}")


# --- the run ----------------------------------------------------------------------

def module_host(args):
    started = time.monotonic()
    # The host's output lies beside the work directory: the host counts the
    # files in it.
    run = support.run_program([args.wine_run, args.host, support.windows_path(args.module),
                               support.windows_path(args.work)],
                              os.path.dirname(os.path.abspath(args.work)), "module-host",
                              timeout=240)
    print(run.stdout, end="")
    print(run.stderr, end="")
    print(f"host ran {time.monotonic() - started:.1f} s, exit code {run.returncode}")
    check(run.returncode == 0, f"the host exits 0, not {run.returncode}")
    summary = os.path.join(args.work, "summary.txt")
    if not check(os.path.exists(summary), "the host wrote its summary"):
        return
    header, raises, dump_types = read_summary(summary)
    pid = int(header["pid"])
    print(f"ANSI code page {header['acp']}; {len(raises)} exceptions raised, "
          f"{sum(r.recorded for r in raises)} to be recorded")

    files = work_files(args.work)
    del files["summary.txt"]
    dumps = {name for name, magic in files.items() if magic == b"MDMP"}
    logs = {name for name in files if name not in dumps}

    # Logs: exactly the expected records, in order, with the host's values.
    expected_logs = {}
    for r in raises:
        if r.recorded and r.log != "-":
            expected_logs.setdefault(r.log, []).append(r)
    check(logs == set(expected_logs),
          f"log files: unexpected {[short(n) for n in sorted(logs - set(expected_logs))]}, "
          f"missing {[short(n) for n in sorted(set(expected_logs) - logs)]}")
    for name in sorted(logs & set(expected_logs)):
        records = parse_log(os.path.join(args.work, *name.split("\\")), name)
        wanted = expected_logs[name]
        found_codes = [rec.text["code"] for rec in records]
        wanted_codes = [f"{r.code:08x}" for r in wanted]
        if not check(found_codes == wanted_codes, f"{short(name)}: the records' codes differ"):
            print(f"  found:    {listed(found_codes)}\n  expected: {listed(wanted_codes)}")
        # Up to the first difference, each record is checked against its raise.
        for rec, r in zip(records, wanted):
            if rec.text["code"] != f"{r.code:08x}":
                break
            r.record = rec
            check_record(rec, r, pid, f"{short(name)}: {r}")

    # The fault: the registers that the host loaded, and the faulting address.
    fault = next((r for r in raises if r.label == "access-violation"), None)
    if check(fault is not None and fault.record is not None, "the access violation is recorded"):
        seen = fault.record.text
        for name, value in header["loaded"].items():
            check(seen.get(name) == value,
                  f"access violation: {name}={seen.get(name)}, loaded {value}")
        ip = log_reader.POINTERS[fault.record.arch][0]
        check(seen[ip] == header["fault"],
              f"access violation: {ip}={seen[ip]}, the faulting instruction is at "
              f"{header['fault']}")
        check(seen["addr"] == seen[ip], f"access violation: addr is {ip}")
        check(fault.record.efl & FAULT_FLAGS == FAULT_FLAGS,
              f"access violation: efl={seen['efl']} has the flags loaded")

    # Dumps: each one expected, under its documented name.
    unclaimed = set(dumps)
    for r in raises:
        if not r.recorded or (r.dumps == "-" and r.dump_file is None):
            continue
        if r.dump_file is not None:
            if check(r.dump_file in unclaimed, f"{r}: a dump at exactly {short(r.dump_file)}"):
                r.dump = r.dump_file
                unclaimed.discard(r.dump_file)
            continue
        candidates = sorted(d for d in unclaimed if d.rsplit("\\", 1)[0] == r.dumps and
                            dump_of_host(d, pid, r.code) is not None)
        if r.record is not None:
            candidates = [d for d in candidates
                          if support.dump_belongs_to(dump_of_host(d, pid, r.code), r.record)]
        if check(len(candidates) >= 1, f"{r}: a dump named for it in {short(r.dumps)}"
                 + (f" at {r.record.time_text}" if r.record else "")):
            r.dump = candidates[0]
            unclaimed.discard(candidates[0])
    check(not unclaimed, f"unexpected dumps: {[short(d) for d in sorted(unclaimed)]}")

    with_dumps = [r for r in raises if r.dump is not None]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        read = list(pool.map(lambda r: read_dump(reader, os.path.join(args.work,
                                                                      *r.dump.split("\\"))),
                             with_dumps))
    for r, dump in zip(with_dumps, read):
        check_dump(r, dump, os.path.basename(args.module).lower(), short(r.dump))
    for r in with_dumps:
        if r.code in dump_types:
            header = support.read_dump_header(os.path.join(args.work, *r.dump.split("\\")))
            flags = header["flags"]
            check(flags == dump_types[r.code],
                  f"{short(r.dump)}: header flags {flags}, dump type set {dump_types[r.code]:#x}")

    print(f"checked {sum(len(v) for v in expected_logs.values())} records in {len(logs)} logs "
          f"and {len(with_dumps)} dumps in {time.monotonic() - started:.1f} s")


OPTIONS = {"--wine-run": {"required": True}, "--host": {"required": True},
           "--module": {"required": True}}


if __name__ == "__main__":
    sys.exit(support.run_checks(module_host, OPTIONS))

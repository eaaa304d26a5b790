"""Runs the demo as ./build.sh demo does and checks what a new user would
see: the host armed and died of its access violation, one crash record, one
dump named after it, and a dump that an independent reader agrees with.
usage: demo_test.py <Windows build tree> <output dir>"""

import os
import re
import subprocess
import sys

import crash_log_reader
import minidump_reader
from driver_support import check, exit_code, require, whole_records, CheckFailed
from module_identity import read_identity

HERE = os.path.dirname(os.path.abspath(__file__))


def the_record(log):
    """The log's only record: the log must be exactly one whole record."""
    records, problems = whole_records(log, "crash.log")
    require(not problems, f"the log is whole records: {problems}")
    require(len(records) == 1, f"the log holds one record: {log!r}")
    record = records[0]
    check(record.pid >= 0, "Wine's process ids stay below 2^31")
    return record


def check_output(run, record):
    """The demo succeeds and shows the reader's summary."""
    check(run.returncode == 0, f"the demo succeeds: {run.stderr}")
    ip = crash_log_reader.POINTERS[record.arch][0]
    for text in ("SetReportProcessW(handler) = 1", "RegisterExceptionHandler() = 1",
                 "EXCEPTION_ACCESS_VIOLATION",
                 f"The record's addr and the dump's {ip} agree"):
        check(text in run.stdout, f"the demo shows {text!r}")
    check("still alive" not in run.stdout, "the host died of its fault")


def check_record(record):
    """The log holds one access-violation record."""
    check(record.text["code"] == "c0000005", f"an access violation: code {record.text['code']}")
    check(record.addr == record.ip, "addr and instruction pointer of a faulting store agree: "
          f"{record.addr:x}, {record.ip:x}")
    check(record.tid == record.tid_hex, f"tid {record.tid} and its hex {record.tid_hex:x} agree")


def check_dump(out, dumps, record, module_file_name):
    """One dump, named after the record, that the reader sees as the crash
    the record describes."""
    expected = f"minidump-sample_host.exe-{record.stamp}-{record.text['pid']}-0xC0000005.dmp"
    if not check(dumps == [expected], f"one dump named after the record, {expected}: {dumps}"):
        return
    dump = minidump_reader.read_minidump(os.path.join(out, "dumps", dumps[0]))
    check(dump.reason.startswith("EXCEPTION_ACCESS_VIOLATION"),
          f"the reader's reason {dump.reason}")
    ip = crash_log_reader.POINTERS[record.arch][0]
    check(dump.registers.get(ip) == record.addr,
          f"the dump's {ip} {dump.registers.get(ip)} is the record's addr {record.addr:x}")
    check("sample_host.exe" in dump.modules, f"the dump lists the host: {dump.modules}")
    check(module_file_name.lower() in dump.modules, f"the dump lists the module: {dump.modules}")


def check_top_frames(run):
    """The top frame names the crashing function and line (the line of the
    null-pointer store, read from the source, so that the test follows the
    sample if it moves) and comes from the crash's context; every frame shown
    says how the reader found it."""
    with open(os.path.join(HERE, "sample_host.c"), encoding="utf-8") as f:
        line = next(n for n, text in enumerate(f, 1) if "*nowhere = " in text)
    shown = re.search(r"^ *top frames +(.*?)\n *modules ", run.stdout, re.S | re.M)
    if not check(shown is not None, f"the demo shows the top frames: {run.stdout}"):
        return
    frames = [text.strip() for text in shown.group(1).splitlines()]
    top = re.fullmatch(r"0  sample_host\.exe \+ 0x[0-9a-f]+  (.*)", frames[0])
    expected = f"CrashWithAccessViolation at tests/demo/sample_host.c:{line}"
    check(top is not None and top.group(1) == f"{expected}  (from the crash's context)",
          f"the top frame is the crashing function and line, from the context: {frames[0]!r}")
    # The reader's own words for how it found a frame, as the demo puts them.
    marks = r"\((from the crash's context|by [^)]*|found by [^)]*)\)"
    unmarked = [frame for frame in frames if not re.search(rf"  {marks}$", frame)]
    check(len(frames) > 1 and not unmarked,
          f"every frame says how the reader found it: {unmarked or frames}")


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    build, out = argv
    run = subprocess.run(["bash", os.path.join(HERE, "run-demo.sh"), build, out],
                         capture_output=True, text=True, timeout=170)
    print(run.stdout, end="")
    log_path = os.path.join(out, "crash.log")
    log = b""
    if os.path.isfile(log_path):
        with open(log_path, "rb") as f:
            log = f.read()
    dumps_folder = os.path.join(out, "dumps")
    dumps = sorted(os.listdir(dumps_folder)) if os.path.isdir(dumps_folder) else []
    try:
        record = the_record(log)
        check_output(run, record)
        check_record(record)
        check_dump(out, dumps, record, read_identity(build).file_name)
    except CheckFailed:
        pass
    check_top_frames(run)
    return exit_code("demo: all checks passed")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

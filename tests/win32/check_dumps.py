#!/usr/bin/env python3
"""Runs the crashing Windows host under Wine and reads back what it left:
the crash log, and its minidumps through Breakpad's minidump_stackwalk, an
independent reader. The host (dump_host.cpp) raises a recorded code, an
ignored code, a read fault that it steps over, and a write fault that it
leaves unhandled."""

import argparse
import os
import re
import shutil
import subprocess
import sys

RAISED_CODE = 0xE0A71002
ACCESS_VIOLATION = 0xC0000005
READ_ADDRESS = 0x10
WRITE_ADDRESS = 0x20
REACHED_UNHANDLED_FILTER = 77

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def windows_path(path):
    # Wine's Z: drive is the Unix root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--tools", required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.tools)
    from crash_log_reader import STAMP_DIGITS, parse_crash_log, parse_dump_file_name
    from minidump_reader import read_minidump

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    host_name = os.path.basename(args.host).lower()

    run = subprocess.run([args.wine_run, args.host, windows_path(args.work)],
                         capture_output=True, text=True, timeout=300)
    print(run.stdout, end="")
    check(run.returncode == REACHED_UNHANDLED_FILTER,
          f"host exit code {run.returncode}, expected {REACHED_UNHANDLED_FILTER}: the unhandled "
          f"fault must reach the host's own filter unchanged; stderr: {run.stderr[-2000:]}")
    printed = dict(line.split(" ", 1) for line in run.stdout.splitlines() if " " in line)
    host_pid = int(printed.get("pid", "-1"))
    read_site = int(printed.get("read-fault", "0"), 16)
    write_site = int(printed.get("write-fault", "0"), 16)

    log_path = os.path.join(args.work, "crash.log")
    if not check(os.path.exists(log_path), "no crash log"):
        return
    with open(log_path, "rb") as f:
        log = f.read()
    parsed = parse_crash_log(log)
    if parsed.bad_offset is not None:
        at = parsed.bad_offset
        check(False, f"unparsable log from byte {at}: {log[at:at + 200]!r}")
    records = parsed.records
    for record in records:
        # Each time part at its own width: the 17 digits of the dump name.
        check(len(record.stamp) == STAMP_DIGITS, f"{record}: time {record.time_text}")
    # The ignored code leaves no record: three reports, in the host's order.
    expected = [("raised code", RAISED_CODE, None),
                ("read fault", ACCESS_VIOLATION, read_site),
                ("write fault", ACCESS_VIOLATION, write_site)]
    if not check(len(records) == len(expected),
                 f"{len(records)} records, expected {len(expected)}:\n"
                 f"{log.decode('ascii', errors='replace')}"):
        return

    dumps = sorted(n for n in os.listdir(args.work) if n.endswith(".dmp"))
    check(len(dumps) == len(expected), f"dumps {dumps}, expected {len(expected)}")
    by_name = {}
    for name in dumps:
        parts = parse_dump_file_name(name)
        if check(parts, f"dump name {name} does not follow the naming rule"):
            check(parts.prefix == os.path.basename(args.host) + "-",
                  f"{name}: prefix {parts.prefix!r}")
            by_name[(parts.stamp, parts.pid, parts.code)] = name

    for (what, code, site), record in zip(expected, records):
        check(record.code == code, f"{what}: record code {record.code:08x}")
        check(record.pid == host_pid, f"{what}: record pid {record.pid}, host {host_pid}")
        check(record.tid == record.tid_hex, f"{what}: tid decimal and hex differ")
        # The record and the dump name carry the same time, process id and code.
        name = by_name.get((record.stamp, record.pid, record.code))
        if not check(name, f"{what}: no dump named with time {record.stamp}, pid "
                           f"{record.pid}, code 0x{record.code:08X}; dumps: {dumps}"):
            continue
        dump = read_minidump(os.path.join(args.work, name))
        print(f"{what}: {name}: {dump.reason} at 0x{dump.address or 0:x}, "
              f"eip 0x{dump.registers.get('eip', 0):08x}, {dump.thread_count} threads")
        check(host_name in dump.modules, f"{what}: modules {dump.modules} lack {host_name}")
        check(dump.registers.get("eip") == record.eip,
              f"{what}: dump eip {dump.registers.get('eip')}, record eip {record.eip:08x}")
        check(dump.registers.get("esp") == record.esp,
              f"{what}: dump esp {dump.registers.get('esp')}, record esp {record.esp:08x}")
        if code == ACCESS_VIOLATION:
            direction, address = ("READ", READ_ADDRESS) if site == read_site else ("WRITE",
                                                                                  WRITE_ADDRESS)
            check(dump.reason in ("EXCEPTION_ACCESS_VIOLATION",
                                  "EXCEPTION_ACCESS_VIOLATION_" + direction),
                  f"{what}: reason {dump.reason}")
            check(dump.address == address, f"{what}: fault address {dump.address}")
            check(record.addr == site,
                  f"{what}: record addr {record.addr:08x}, instruction at {site:08x}")
            check(dump.registers.get("eip") == record.addr,
                  f"{what}: dump eip differs from the record's exception address")
        else:
            reported = re.match(r"0x([0-9a-fA-F]{8})", dump.reason or "")
            check(reported and int(reported.group(1), 16) == code,
                  f"{what}: reason {dump.reason}, expected 0x{code:08x}")


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("all dumps read back")

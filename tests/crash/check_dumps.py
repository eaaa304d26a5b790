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
import sys

from driver_support import (check, dump_files, exit_code, match_records_and_dumps,
                            read_whole_records, record_key, run_program, windows_path)
from crash_log_reader import POINTERS
from minidump_reader import read_minidump

RAISED_CODE = 0xE0A71002
ACCESS_VIOLATION = 0xC0000005
READ_ADDRESS = 0x10
WRITE_ADDRESS = 0x20
REACHED_UNHANDLED_FILTER = 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    host_name = os.path.basename(args.host).lower()

    run = run_program([args.wine_run, args.host, windows_path(args.work)], args.work, "host",
                      timeout=300)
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
    records, problems = read_whole_records(log_path)
    for problem in problems:
        check(False, problem)
    # The ignored code leaves no record: three reports, in the host's order.
    expected = [("raised code", RAISED_CODE, None),
                ("read fault", ACCESS_VIOLATION, read_site),
                ("write fault", ACCESS_VIOLATION, write_site)]
    if not check(len(records) == len(expected),
                 f"{len(records)} records, expected {len(expected)}:\n"
                 f"{[str(r) for r in records]}"):
        return

    dumps, strays = dump_files(args.work)
    strays = [n for n in strays if n.endswith(".dmp")]
    check(not strays, f"dump names that do not follow the naming rule: {strays}")
    check(len(dumps) == len(expected), f"dumps {dumps}, expected {len(expected)}")
    for dump in dumps:
        check(dump.prefix == os.path.basename(args.host) + "-", f"{dump}: prefix {dump.prefix!r}")
    pairs, problems = match_records_and_dumps(records, dumps)
    for problem in problems:
        check(False, problem)

    for (what, code, site), record in zip(expected, records):
        check(record.code == code, f"{what}: record code {record.code:08x}")
        check(record.pid == host_pid, f"{what}: record pid {record.pid}, host {host_pid}")
        check(record.tid == record.tid_hex, f"{what}: tid decimal and hex differ")
        # The record and the dump name carry the same time, process id and code.
        paired = pairs.get(record_key(record))
        if not check(paired, f"{what}: no dump named with time {record.stamp}, pid "
                             f"{record.pid}, code 0x{record.code:08X}; dumps: {dumps}"):
            continue
        dump = read_minidump(paired.path)
        ip, sp = POINTERS[record.arch]
        print(f"{what}: {paired}: {dump.reason} at 0x{dump.address or 0:x}, "
              f"{ip} 0x{dump.registers.get(ip, 0):x}, {dump.thread_count} threads")
        check(host_name in dump.modules, f"{what}: modules {dump.modules} lack {host_name}")
        check(dump.registers.get(ip) == record.ip,
              f"{what}: dump {ip} {dump.registers.get(ip)}, record {ip} {record.ip:x}")
        check(dump.registers.get(sp) == record.sp,
              f"{what}: dump {sp} {dump.registers.get(sp)}, record {sp} {record.sp:x}")
        if code == ACCESS_VIOLATION:
            direction, address = (("READ", READ_ADDRESS) if site == read_site
                                  else ("WRITE", WRITE_ADDRESS))
            check(dump.reason in ("EXCEPTION_ACCESS_VIOLATION",
                                  "EXCEPTION_ACCESS_VIOLATION_" + direction),
                  f"{what}: reason {dump.reason}")
            check(dump.address == address, f"{what}: fault address {dump.address}")
            check(record.addr == site,
                  f"{what}: record addr {record.addr:x}, instruction at {site:x}")
            check(dump.registers.get(ip) == record.addr,
                  f"{what}: dump {ip} differs from the record's exception address")
        else:
            reported = re.match(r"0x([0-9a-fA-F]{8})", dump.reason or "")
            check(reported and int(reported.group(1), 16) == code,
                  f"{what}: reason {dump.reason}, expected 0x{code:08x}")


if __name__ == "__main__":
    main()
    sys.exit(exit_code("all dumps read back"))

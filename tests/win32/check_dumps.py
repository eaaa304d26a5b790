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

RECORD = re.compile(
    r"(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\r\n"
    r"    pid=(\d+)  tid=(\d+)\(([0-9a-f]+)\)  addr=([0-9a-f]{8})  code=([0-9a-f]{8})\r\n"
    r"    eax=[0-9a-f]{8} ebx=[0-9a-f]{8} ecx=[0-9a-f]{8} edx=[0-9a-f]{8} esi=[0-9a-f]{8} "
    r"edi=[0-9a-f]{8}\r\n"
    r"    eip=([0-9a-f]{8}) esp=([0-9a-f]{8}) ebp=[0-9a-f]{8} iopl=\d         "
    r"(?:[a-z]{2} ){7}[a-z]{2}\r\n"
    # The segment fields are 32 bits wide; %04x pads but does not cut them.
    r"    cs=[0-9a-f]{4,8}  ss=[0-9a-f]{4,8}  ds=[0-9a-f]{4,8}  es=[0-9a-f]{4,8}  "
    r"fs=[0-9a-f]{4,8}  gs=[0-9a-f]{4,8}             efl=[0-9a-f]{8}\r\n")
DUMP_NAME = re.compile(r"minidump-(.*?)(\d{17})-(\d+)-0x([0-9A-F]{8})\.dmp")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def windows_path(path):
    # Wine's Z: drive is the Unix root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def parse_records(log):
    records = []
    position = 0
    while position < len(log):
        match = RECORD.match(log, position)
        if not match:
            check(False, f"unparsable log from byte {position}: {log[position:position + 200]!r}")
            break
        g = match.groups()
        records.append({
            "time": "".join(g[0:7]),
            "pid": int(g[7]),
            "tid": int(g[8]),
            "tid_hex": int(g[9], 16),
            "addr": int(g[10], 16),
            "code": int(g[11], 16),
            "eip": int(g[12], 16),
            "esp": int(g[13], 16),
        })
        position = match.end()
    return records


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--tools", required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.tools)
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
        log = f.read().decode("ascii")
    records = parse_records(log)
    # The ignored code leaves no record: three reports, in the host's order.
    expected = [("raised code", RAISED_CODE, None),
                ("read fault", ACCESS_VIOLATION, read_site),
                ("write fault", ACCESS_VIOLATION, write_site)]
    if not check(len(records) == len(expected),
                 f"{len(records)} records, expected {len(expected)}:\n{log}"):
        return

    dumps = sorted(n for n in os.listdir(args.work) if n.endswith(".dmp"))
    check(len(dumps) == len(expected), f"dumps {dumps}, expected {len(expected)}")
    by_name = {}
    for name in dumps:
        match = DUMP_NAME.fullmatch(name)
        if check(match, f"dump name {name} does not follow the naming rule"):
            prefix, time, pid, code = match.groups()
            check(prefix == os.path.basename(args.host) + "-", f"{name}: prefix {prefix!r}")
            by_name[(time, int(pid), int(code, 16))] = name

    for (what, code, site), record in zip(expected, records):
        check(record["code"] == code, f"{what}: record code {record['code']:08x}")
        check(record["pid"] == host_pid, f"{what}: record pid {record['pid']}, host {host_pid}")
        check(record["tid"] == record["tid_hex"], f"{what}: tid decimal and hex differ")
        # The record and the dump name carry the same time, process id and code.
        name = by_name.get((record["time"], record["pid"], record["code"]))
        if not check(name, f"{what}: no dump named with time {record['time']}, pid "
                           f"{record['pid']}, code 0x{record['code']:08X}; dumps: {dumps}"):
            continue
        dump = read_minidump(os.path.join(args.work, name))
        print(f"{what}: {name}: {dump.reason} at 0x{dump.address or 0:x}, "
              f"eip 0x{dump.registers.get('eip', 0):08x}, {dump.thread_count} threads")
        check(host_name in dump.modules, f"{what}: modules {dump.modules} lack {host_name}")
        check(dump.registers.get("eip") == record["eip"],
              f"{what}: dump eip {dump.registers.get('eip')}, record eip {record['eip']:08x}")
        check(dump.registers.get("esp") == record["esp"],
              f"{what}: dump esp {dump.registers.get('esp')}, record esp {record['esp']:08x}")
        if code == ACCESS_VIOLATION:
            direction, address = ("READ", READ_ADDRESS) if site == read_site else ("WRITE",
                                                                                  WRITE_ADDRESS)
            check(dump.reason in ("EXCEPTION_ACCESS_VIOLATION",
                                  "EXCEPTION_ACCESS_VIOLATION_" + direction),
                  f"{what}: reason {dump.reason}")
            check(dump.address == address, f"{what}: fault address {dump.address}")
            check(record["addr"] == site, f"{what}: record addr {record['addr']:08x}, "
                                          f"instruction at {site:08x}")
            check(dump.registers.get("eip") == record["addr"],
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

"""Runs loader_host.exe under Wine for crashes where the loader is at work,
unarmed and armed, armed with the report thread off and on, and holds what
the recorder left against what the case demands: the process ends as it
does unarmed (the same exit code, in about the same time), the log holds
exactly the one record of the crash (none unarmed), and the dump folder
holds nothing: no dump is started for a thread that holds the loader lock
(by that thread or by the report thread), and a dump that failed leaves no
file, empty or half-written.

usage: loader_test.py --wine-run W --host EXE --module DLL --fixture DLL
                      --refusing-dbghelp DLL --work DIR
"""

import os
import re
import sys
import time

import driver_support as support
from driver_support import check

ACCESS_VIOLATION = 0xC0000005
RESUMED_CODE = 0xE0F1C0DE
# Hang detection: unarmed, each case ends within half a second; a dump that
# never ends keeps the process alive for ever.
HOST_TIMEOUT = 30
# How much longer than unarmed an armed run may take: a record, and no dump.
SLOWER_BY_AT_MOST = 5.0

# case: the code recorded when armed, or None. A crash on a thread that
# holds the loader lock (inside a DllMain, or in a detach at process exit
# that runs before the recorder's own) gets its record and no dump. A crash
# in a detach at process exit that runs after the recorder's own is not
# recorded: the recorder's detach removed its handler. A dump that the
# platform fails leaves no file.
CASES = {
    "attach-fault": ACCESS_VIOLATION,
    "exit-fault": ACCESS_VIOLATION,
    "exit-fault-after": None,
    "exit-frees": None,
    "refused-dump": RESUMED_CODE,
}
# At process exit the recorder frees nothing: between a detach that runs
# before its own and one that runs after it, the process heap loses at most
# this many busy bytes: the handler's entry, which the system frees when the
# handler is removed (16 B on x86, 32 B on x64 under Wine 8), and what the
# copy of the fixture that detached first frees of its own (32 B, 48 B).
# Freeing its settings and locks as at FreeLibrary, it lost about 870 B on
# x86. (Under Wine 10 HeapWalk shows the small blocks only by the groups
# they come from: both lose 0 B there, and the old way lost 772 B.)
EXIT_FREES_AT_MOST = 128
# Every case runs armed with the report thread off and on (SetReportThread(1)
# before arming); the unarmed run serves both. With it on, the faulting
# thread hands its report over and waits (at most 30 s), but the report
# thread starts no dump for a thread that holds the loader lock either (it
# would wait for that lock until the bound), so every case leaves what it
# leaves with the thread off, under both Wines on x86 and x64, every module:
# the record, no dump file, the same exit code, at most 0.1 s slower than
# unarmed. At process exit the system has ended the report thread with the
# other threads before any detach runs: the faulting thread finds it ended at
# its first look, 100 ms into its wait, and writes the record itself
# (exit-fault: 0.1 to 0.25 s slower than unarmed).
REPORT_THREAD = ("off", "on")


class Run:
    def __init__(self, finished, seconds, work):
        self.returncode = finished.returncode
        self.stdout = finished.stdout
        self.seconds = seconds
        self.work = work
        self.tid = None
        self.threads = None
        for line in self.stdout.splitlines():
            if line.startswith("tid "):
                self.tid = int(line.split()[1])
            if line.startswith("threads "):
                self.threads = int(line.split()[1])

    def records(self):
        return support.records_in(self.work)

    def files(self):
        folder = os.path.join(self.work, "dumps")
        return [(name, os.path.getsize(os.path.join(folder, name)))
                for name in sorted(os.listdir(folder))]


def mode_name(armed, thread):
    return f"armed, report thread {thread}" if armed else "unarmed"


def run_case(args, case, armed, thread="off"):
    what = f"{case}, {mode_name(armed, thread)}"
    work = os.path.join(args.work, f"{case}-{'armed-thread-' + thread if armed else 'unarmed'}")
    os.makedirs(os.path.join(work, "dumps"))
    # Wine loads its own dbghelp.dll under any path unless told otherwise.
    overrides = ["env", "ORVANTHEL_DLLOVERRIDES=dbghelp=n"] if case == "refused-dump" else []
    command = [*overrides, args.wine_run, args.host, support.windows_path(args.module),
               support.windows_path(work), case, "1" if armed else "0",
               support.windows_path(args.fixture), support.windows_path(args.refusing_dbghelp),
               "1" if thread == "on" else "0"]
    started = time.monotonic()
    try:
        finished = support.run_program(command, work, "host", HOST_TIMEOUT)
    except support.Hung as hung:
        check(False, f"{what}: {hung}")
        return None
    run = Run(finished, time.monotonic() - started, work)
    print(f"{what}: exit {run.returncode} after {run.seconds:.2f} s; {run.stdout.strip()!r}")
    check("FAIL" not in run.stdout and "done" in run.stdout,
          f"{what}: the host did not reach its end")
    return run


def check_case(args, case, code):
    unarmed = run_case(args, case, False)
    runs = {thread: run_case(args, case, True, thread) for thread in REPORT_THREAD}
    if unarmed is None:
        return
    check(not unarmed.records() and not unarmed.files(), f"{case} unarmed: something written")
    if runs["off"] is not None and runs["on"] is not None:
        # The report thread runs while the crash happens.
        check(runs["on"].threads == runs["off"].threads + 1,
              f"{case}: {runs['on'].threads} threads armed with the report thread on, "
              f"{runs['off'].threads} with it off")
    for thread, armed in runs.items():
        if armed is not None:
            check_armed_run(case, code, thread, unarmed, armed)


def check_armed_run(case, code, thread, unarmed, armed):
    what = f"{case}, {mode_name(True, thread)}"
    check(armed.returncode == unarmed.returncode,
          f"{what}: exit {armed.returncode}, unarmed {unarmed.returncode}")
    check(armed.seconds <= unarmed.seconds + SLOWER_BY_AT_MOST,
          f"{what}: {armed.seconds:.1f} s, unarmed {unarmed.seconds:.1f} s")
    records = armed.records()
    if code is None:
        check(not records, f"{what}: {len(records)} records, none expected")
    elif check(len(records) == 1, f"{what}: {len(records)} records, one expected"):
        check(records[0].code == code and records[0].tid == armed.tid,
              f"{what}: the record is of {records[0].code:08x} on thread {records[0].tid}, "
              f"{code:08x} on {armed.tid} expected")
    freed = ""
    if case == "exit-frees":
        for run, how in ((unarmed, "unarmed"), (armed, "armed")):
            busy = [int(b) for b in re.findall(r"^fixture exit heap busy=(\d+)", run.stdout, re.M)]
            if check(len(busy) == 2, f"{case} {how}: {len(busy)} heap readings at exit"):
                check(busy[0] - busy[1] <= EXIT_FREES_AT_MOST,
                      f"{what}: the process heap lost {busy[0] - busy[1]} busy bytes "
                      f"across the recorder's detach at exit ({how}), at most "
                      f"{EXIT_FREES_AT_MOST} expected")
                freed += f"; the heap lost {busy[0] - busy[1]} B across its detach ({how})"
    files = armed.files()
    check(not files, f"{what}: {files} (name, bytes) where no dump is written")
    print(f"figure {case}, report thread {thread}: exit {armed.returncode} as unarmed "
          f"({armed.seconds:.2f} s, unarmed {unarmed.seconds:.2f} s); {len(records)} record(s), "
          f"no dump file; {armed.threads} threads armed{freed}")


def loader_cases(args):
    print(f"under {support.wine_version(args.wine_run)}")
    for case, code in CASES.items():
        check_case(args, case, code)


OPTIONS = {"--wine-run": {"required": True}, "--host": {"required": True},
           "--module": {"required": True}, "--fixture": {"required": True},
           "--refusing-dbghelp": {"required": True}}


if __name__ == "__main__":
    sys.exit(support.run_checks(loader_cases, OPTIONS))

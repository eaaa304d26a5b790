"""Runs report_thread_host.exe under Wine and holds what the recorder left,
and how the process ended, against what the report thread must do: a stack
overflow on the main thread and on a worker gets one record and one dump of
the overflowing thread with the thread on, nothing with it off, and the
process ends as it does unarmed; a report that cannot end holds the faulting
thread for the bound and no longer; the setter, arming, disarming and
unloading start and stop the thread and leave no thread and no handle.

usage: report_thread_test.py CHECK --wine-run W --host EXE --module DLL --fixture DLL
                             --arch x86|x64 --work DIR
  CHECK: overflow | never_ends | switches
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import time

import driver_support as support
from driver_support import check
from minidump_reader import UnreadableDump, read_minidump

STACK_OVERFLOW = 0xC00000FD
ACCESS_VIOLATION = 0xC0000005
HOST_TIMEOUT = 120  # seconds; hang detection only
# The bound of a report that cannot end (kReportWaitBoundMs), and what the
# process may take beyond it to end.
REPORT_BOUND = 30.0
BEYOND_BOUND = 10.0
# How long after its dump is written the process of an overflow ends at most.
ENDS_AFTER_DUMP = 1.0

# Whether the overflow of (Wine, architecture, thread) gets its report with
# the thread on. Wine 10 on x64 leaves a worker's handler about 100 bytes,
# too few to hand over (it passes unrecorded), and calls no handler at all
# for the main thread's overflow in some runs (None: either).
RECORDED = {
    (8, "x86", "main"): True, (8, "x86", "worker"): True,
    (10, "x86", "main"): True, (10, "x86", "worker"): True,
    (8, "x64", "main"): True, (8, "x64", "worker"): True,
    (10, "x64", "main"): None, (10, "x64", "worker"): False,
}
# Where the process of a main thread's overflow ends with another code than
# unarmed: Wine's code depends on which thread ended last, and on Wine 8 x86
# on whether one ended before (tests/probes, MAIN_EXIT_SOLUTION).
MAIN_EXIT_ON = {(8, "x86"): 0, (10, "x64"): None}


class Run:
    def __init__(self, returncode, stdout, work, seconds, ended_at):
        self.returncode = returncode
        self.stdout = stdout
        self.work = work
        self.seconds = seconds
        self.ended_at = ended_at  # wall clock

    def value(self, pattern, default=None):
        match = re.search(pattern, self.stdout, re.M)
        return int(match.group(1), 0) if match else default

    def records(self):
        return support.records_in(self.work)

    def dumps(self):
        dumps, strays = support.dump_files(os.path.join(self.work, "dumps"))
        check(not strays, f"not dump names: {strays}")
        return dumps


class Host:
    def __init__(self, args):
        self.args = args
        self.runs = 0
        self.figures = []
        version = subprocess.run([args.wine_run, "--version"], capture_output=True, text=True,
                                 stdin=subprocess.DEVNULL).stdout.strip()
        match = re.match(r"wine-(\d+)\.", version)
        self.wine = int(match.group(1)) if match else 0
        self.version = version
        support.require(self.wine in (8, 10), f"no expectations for {version}")

    def run(self, *host_args):
        name = "-".join(a for a in host_args if re.fullmatch(r"[\w-]+", a))
        work = os.path.join(self.args.work, f"run-{self.runs}-{name}")
        self.runs += 1
        os.makedirs(os.path.join(work, "dumps"))
        command = [self.args.wine_run, self.args.host, support.windows_path(self.args.module),
                   support.windows_path(work), *host_args]
        started = time.monotonic()
        try:
            done = support.run_program(command, work, "host", HOST_TIMEOUT)
        except support.Hung as hung:
            support.require(False, f"{' '.join(host_args)}: {hung}")
        run = Run(done.returncode, done.stdout, work, time.monotonic() - started, time.time())
        print(f"$ {' '.join(host_args)}: exit {done.returncode} after {run.seconds:.2f} s")
        print(done.stdout, end="")
        check("FAIL" not in done.stdout, f"{' '.join(host_args)}: the host failed")
        return run

    def figure(self, text):
        self.figures.append(text)


def read_dump(path, what):
    try:
        return read_minidump(path)
    except UnreadableDump as error:
        check(False, f"{what}: {error}")
        return None


def shows_recursion(dump):
    """The crashing thread's stack, as the reader walks it, holds one return
    address of the host many times over: the recursion's frames."""
    top = [f for f in dump.frames[:64] if f.startswith("report_thread_host.exe")]
    counts = collections.Counter(top).most_common(1)
    return counts[0][1] if counts else 0


# --- overflow -----------------------------------------------------------------

def check_overflow_report(host, run, where, lane):
    what = f"{where}, thread on"
    tid = run.value(r"^recursing tid=(\d+)")
    records = [r for r in run.records() if r.code == STACK_OVERFLOW]
    dumps = [d for d in run.dumps() if d.code == STACK_OVERFLOW]
    expected = RECORDED[(*lane, where)]
    recorded = len(records) == 1
    if expected is None:
        host.figure(f"{where}: {'recorded' if recorded else 'not recorded (no handler ran)'}")
    elif not check(recorded == expected and len(records) <= 1,
                   f"{what}: {len(records)} stack overflow records, "
                   f"{'one' if expected else 'none'} expected"):
        return
    if not recorded:
        check(not dumps, f"{what}: a dump without its record")
        return
    record = records[0]
    check(record.tid == tid,
          f"{what}: the record is of thread {record.tid}, the recursion of {tid}")
    if not check(len(dumps) == 1 and support.dump_belongs_to(dumps[0], record),
                 f"{what}: dumps {dumps} for the record {record}"):
        return
    header = support.read_dump_header(dumps[0].path)
    check(header["thread_id"] == tid and header["code"] == STACK_OVERFLOW,
          f"{what}: the dump's exception is {header['code']:08x} of thread {header['thread_id']}")
    dump = read_dump(dumps[0].path, what)
    if dump is not None:
        check(dump.reason.startswith("EXCEPTION_STACK_OVERFLOW"), f"{what}: reason {dump.reason}")
        repeated = shows_recursion(dump)
        check(repeated >= 8, f"{what}: the crashing thread's stack shows one frame of the host "
              f"{repeated} times in its first 64, not the recursion")
    after = run.ended_at - os.path.getmtime(dumps[0].path)
    # A worker's overflow ends the worker alone; the process goes on.
    check(where == "worker" or after <= ENDS_AFTER_DUMP,
          f"{what}: the process ended {after:.2f} s after its dump")
    host.figure(f"{where}: one record, one dump of {os.path.getsize(dumps[0].path)} B of the "
                "overflowing thread" + (f", its stack showing {repeated} frames of the recursion"
                                        if dump is not None else "")
                + (f"; the process ended {max(after, 0):.2f} s after the dump"
                   if where == "main" else ""))


def overflow(host):
    lane = (host.wine, host.args.arch)
    for where in ("main", "worker"):
        runs = {mode: host.run("overflow", where, mode) for mode in ("unarmed", "off", "on")}
        unarmed = runs["unarmed"]
        for mode, run in runs.items():
            if mode != "on":
                check(not run.records() and not run.dumps(), f"{where}, {mode}: something written")
            if where == "worker":
                check(run.returncode == 0 and "worker ended exit=0x0" in run.stdout and
                      "done" in run.stdout, f"{where}, {mode}: the worker's overflow did not end "
                      "just the worker")
        check(runs["off"].returncode == unarmed.returncode,
              f"{where}, off: exit {runs['off'].returncode}, unarmed {unarmed.returncode}")
        on = runs["on"]
        expected = MAIN_EXIT_ON.get(lane, unarmed.returncode) if where == "main" else 0
        check(expected is None or on.returncode == expected,
              f"{where}, on: exit {on.returncode}, {expected} expected (unarmed "
              f"{unarmed.returncode})")
        check_overflow_report(host, on, where, lane)
        host.figure(f"{where}: exit {on.returncode} with the thread on, {runs['off'].returncode} "
                    f"off, {unarmed.returncode} unarmed")
        if where == "worker" and on.value(r"^heap_usable=(\d)") == 0:
            # Wine 8 on x86 ends the overflowing worker inside a lock that
            # the heap takes, armed or not: nothing can be written any more.
            check(all(r.value(r"^heap_usable=(\d)") == 0 for r in runs.values()),
                  "worker: the heap is unusable after the overflow with the thread on only")
            host.figure("worker: after the overflow the process's heap hangs, armed or not "
                        "(its thread ended inside a lock of Wine's); no later report")
        elif where == "worker":
            # After the overflow's report the thread has ended (one that
            # passed unrecorded leaves it running); a later report is written
            # all the same, and the setter starts another thread.
            before = on.value(r"^threads before=(\d+)")
            reported = any(r.code == STACK_OVERFLOW for r in on.records())
            after = on.value(r"^threads after_overflow=(\d+)")
            check(after == before + (0 if reported else 1),
                  f"worker, on: {after} threads after the overflow"
                  f"{'' if reported else ' passed unrecorded'}, {before} before arming")
            check(on.value(r"^threads restarted=(\d+)") == before + 1,
                  "worker, on: after SetReportThread(1), not one report thread")
            later = sorted(r.code for r in on.records() if r.code != STACK_OVERFLOW)
            check(later == [0xE0F17001, 0xE0F17002], f"worker, on: later records {later}")
            later_dumps = sorted(d.code for d in on.dumps() if d.code != STACK_OVERFLOW)
            check(later_dumps == later, f"worker, on: later dumps {later_dumps}")


# --- never_ends -----------------------------------------------------------------

def never_ends(host):
    fixture = support.windows_path(host.args.fixture)
    unarmed = host.run("never-ends", "unarmed", fixture)
    on = host.run("never-ends", "on", fixture)
    tid = on.value(r"^held faulting tid=(\d+)")
    check(tid is not None, "the host never faulted")
    check(on.returncode == unarmed.returncode,
          f"exit {on.returncode}, unarmed {unarmed.returncode}")
    check(REPORT_BOUND <= on.seconds <= REPORT_BOUND + unarmed.seconds + BEYOND_BOUND,
          f"the process ended after {on.seconds:.1f} s (unarmed {unarmed.seconds:.1f} s); the "
          f"bound is {REPORT_BOUND:.0f} s")
    records = on.records()
    check(len(records) == 1 and records[0].code == ACCESS_VIOLATION and records[0].tid == tid,
          f"{len(records)} records; one access violation of thread {tid} expected")
    # The dump waited for the loader lock until the process ended.
    files = [(d.path, os.path.getsize(d.path)) for d in on.dumps()]
    check(not files, f"a dump file left by a dump that never ended: {files}")
    host.figure(f"a dump that waits for the loader lock for ever: the faulting thread went on "
                f"after the bound, the process ended after {on.seconds:.1f} s with {on.returncode} "
                f"as unarmed ({unarmed.seconds:.1f} s); the record written, no dump file")


# --- switches ---------------------------------------------------------------------

def switches(host):
    run = host.run("switches")
    check(run.returncode == 0 and "done" in run.stdout, f"exit {run.returncode}")
    tid = run.value(r"^raised 0xE0F17010 tid=(\d+)")
    records = run.records()
    codes = [r.code for r in records]
    # 0xE0F17013 came while disarmed, 0xE0F17015 once unloaded.
    check(codes == [0xE0F17010, 0xE0F17011, 0xE0F17012, 0xE0F17014], f"records {codes}")
    pairs, problems = support.match_records_and_dumps(records, run.dumps())
    check(not problems and len(pairs) == len(records), f"dumps: {problems or len(pairs)}")
    for record in records:
        check(record.tid == tid, f"{record}: thread {record.tid}, the host's is {tid}")
        dump = pairs.get(support.record_key(record))
        if dump is None:
            continue
        header = support.read_dump_header(dump.path)
        # The report thread is listed beside the host's main thread (Wine's
        # list keeps every thread), its stack left out.
        others = {t: n for t, n in header["stacks"].items() if t != tid}
        # 0xE0F17012 came while the thread was off.
        listed = 0 if record.code == 0xE0F17012 else 1
        check(header["thread_id"] == tid and len(others) == listed and
              not any(others.values()) and header["stacks"][tid] > 0,
              f"{dump}: exception of thread {header['thread_id']}, stacks {header['stacks']}")
        read = read_dump(dump.path, str(dump))
        if read is not None:
            check(read.crashed_thread is not None, f"{dump}: the reader finds no crashing thread")
    handles = run.value(r"^handles_unloaded (\d+)")
    host.figure("refused values change nothing; the thread runs only while on and armed; "
                "SetReportThread(0), disarming and FreeLibrary end it; no thread and no handle "
                f"left ({handles} handles, as before the load); "
                f"{len(records)} reports of the host's thread, the report thread in none")


CHECKS = {"overflow": overflow, "never_ends": never_ends, "switches": switches}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--arch", required=True, choices=("x86", "x64"))
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    host = Host(args)
    started = time.monotonic()
    try:
        CHECKS[args.check](host)
    except support.CheckFailed as failure:
        print(f"FAIL {args.check}: {failure}")
    print(f"figures of {args.check} under {host.version}, {args.arch} "
          f"({time.monotonic() - started:.1f} s):")
    for line in host.figures:
        print(f"  {line}")
    return support.exit_code(f"PASS {args.check}")


if __name__ == "__main__":
    sys.exit(main())

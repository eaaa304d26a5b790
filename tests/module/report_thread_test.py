"""Runs report_thread_host.exe under Wine and holds what the recorder left,
and how the process ended, against what the report thread promises, measured
against the same host unarmed in the same run: a stack overflow on the main
thread or on a worker gets one record and one dump of the overflowing thread
with the thread on exactly when the stack left at the handler allowed the
hand-over, nothing with it off; the process ends as it does unarmed (its
exit code, and whether the thread or the process ended); a report that
cannot end holds the faulting thread for the bound and no longer; the
setter, arming, disarming and unloading start and stop the thread and leave
no thread and no handle. What the platform did (whether it called a
handler, the stack it left) is printed as a figure.

usage: report_thread_test.py CHECK --wine-run W --host EXE --module DLL --fixture DLL
                             --arch x86|x64 --work DIR
  CHECK: overflow | never_ends | switches
"""

import collections
import os
import re
import struct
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
# How long after its dump is written the process of an overflow ends at most:
# the report thread must not keep it alive.
ENDS_AFTER_DUMP = 1.0
# The host's first handler reads the room a few frames above where the
# recorder's handler reads it: within this much above the recorder's
# threshold, either outcome is the recorder's to choose.
ROOM_READ_HIGHER_BY = 256
# The host's handlers' notes (report_thread_host.cpp, Slot).
SLOTS = ("magic", "first_calls", "first_room", "last_calls", "last_room", "handover_need")


class Run:
    def __init__(self, returncode, stdout, work, seconds, ended_at):
        self.returncode = returncode
        self.stdout = stdout
        self.work = work
        self.seconds = seconds
        self.ended_at = ended_at  # wall clock
        self.slots = {}
        path = os.path.join(work, "slots.bin")
        if os.path.exists(path) and os.path.getsize(path) >= 8 * len(SLOTS):
            with open(path, "rb") as f:
                self.slots = dict(zip(SLOTS, struct.unpack(f"<{len(SLOTS)}Q",
                                                           f.read(8 * len(SLOTS)))))

    def value(self, pattern, default=None):
        match = re.search(pattern, self.stdout, re.M)
        return int(match.group(1), 0) if match else default

    def records(self):
        return support.records_in(self.work)

    def dumps(self):
        dumps, strays = support.dump_files(os.path.join(self.work, "dumps"))
        check(not strays, f"not dump names: {strays}")
        return dumps

    def room(self):
        """The room the stack had where the recorder's handler was called,
        or None when the platform called no handler."""
        return self.slots["first_room"] if self.slots.get("first_calls") else None

    def ending(self):
        """How the run ended, as a host sees it: its exit code, and for a
        worker's overflow whether the worker alone ended (and with what)."""
        worker = re.search(r"^worker ended exit=(\w+)", self.stdout, re.M)
        return (self.returncode, worker.group(1) if worker else None,
                bool(re.search(r"^done$", self.stdout, re.M)))


class Host:
    def __init__(self, args):
        self.args = args
        self.runs = 0
        self.figures = []
        self.heading = f"{support.wine_version(args.wine_run)}, {args.arch}"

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
        print(f"$ {' '.join(host_args)}: exit {done.returncode} after {run.seconds:.2f} s; "
              f"handlers' notes {run.slots}")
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

def owed(run):
    """Whether the run's overflow is owed a report with the thread on: True
    when the stack left at the handler fits the hand-over, False when it does
    not or no handler was called, None when it is too close to tell."""
    room, need = run.room(), run.slots.get("handover_need", 0)
    if room is None or room < need:
        return False
    return True if room >= need + ROOM_READ_HIGHER_BY else None


def check_overflow_report(host, run, where):
    what = f"{where}, thread on"
    tid = run.value(r"^recursing tid=(\d+)")
    records = [r for r in run.records() if r.code == STACK_OVERFLOW]
    dumps = [d for d in run.dumps() if d.code == STACK_OVERFLOW]
    for dump in dumps:
        check(os.path.getsize(dump.path) > 0, f"{what}: the 0-byte dump {dump}")
    due = owed(run)
    room = run.room()
    seen = (f"{room} B of room at the handler (the hand-over needs "
            f"{run.slots.get('handover_need')} B)" if room is not None else "no handler called")
    check(len(records) <= 1, f"{what}: {len(records)} stack overflow records")
    recorded = len(records) == 1
    if due is not None:
        check(recorded == due, f"{what}: {'a record' if recorded else 'no record'} with {seen}")
    if not recorded:
        check(not dumps, f"{what}: a dump without its record: {dumps}")
        host.figure(f"{where}: not recorded, {seen}")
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
    repeated = 0
    if dump is not None:
        check(dump.reason.startswith("EXCEPTION_STACK_OVERFLOW"), f"{what}: reason {dump.reason}")
        repeated = shows_recursion(dump)
        check(repeated >= 8, f"{what}: the crashing thread's stack shows one frame of the host "
              f"{repeated} times in its first 64, not the recursion")
    after = run.ended_at - os.path.getmtime(dumps[0].path)
    # A worker's overflow ends the worker alone; the process goes on.
    check(where == "worker" or after <= ENDS_AFTER_DUMP,
          f"{what}: the process ended {after:.2f} s after its dump")
    host.figure(f"{where}: recorded, {seen}; one dump of {os.path.getsize(dumps[0].path)} B of "
                f"the overflowing thread, its stack showing {repeated} frames of the recursion"
                + (f"; the process ended {max(after, 0):.2f} s after the dump"
                   if where == "main" else ""))


def overflow(host):
    for where in ("main", "worker"):
        runs = {mode: host.run("overflow", where, mode) for mode in ("unarmed", "off", "on")}
        unarmed = runs["unarmed"]
        for mode, run in runs.items():
            if mode != "on":
                check(not run.records() and not run.dumps(), f"{where}, {mode}: something written")
            check(run.slots.get("magic") == 0x0F1057AC0F1057AC, f"{where}, {mode}: no notes")
            check(run.slots.get("last_calls") == run.slots.get("first_calls"),
                  f"{where}, {mode}: the handler after the recorder's was called "
                  f"{run.slots.get('last_calls')} times, the one before it "
                  f"{run.slots.get('first_calls')}: the thread ended inside the recorder")
        on = runs["on"]
        for mode in ("off", "on"):
            run = runs[mode]
            # Where the recorder had no say (no handler called, or too little
            # stack to hand over), the report thread was still running when
            # the thread ended: the platform's account of that end may differ.
            had_say = mode == "off" or owed(run) is not False
            if had_say or run.ending() == unarmed.ending():
                check(run.ending() == unarmed.ending(),
                      f"{where}, {mode}: ended as {run.ending()}, unarmed as {unarmed.ending()} "
                      "(exit code, the worker's end, the host's own end)")
            else:
                host.figure(f"{where}, {mode}: ended as {run.ending()}, unarmed as "
                            f"{unarmed.ending()}, the recorder having had no say")
        check_overflow_report(host, on, where)
        host.figure(f"{where}: exit {on.returncode} with the thread on, {runs['off'].returncode} "
                    f"off, {unarmed.returncode} unarmed; the platform called "
                    f"{unarmed.slots.get('first_calls', 0)} handler(s) unarmed, room "
                    f"{unarmed.room()} B")
        if where == "worker" and on.value(r"^heap_usable=(\d)") == 0:
            # Wine 8 on x86 ends the overflowing worker inside a lock that
            # the heap takes, armed or not: nothing can be written any more.
            check(all(r.value(r"^heap_usable=(\d)") == 0 for r in runs.values()),
                  "worker: the heap is unusable after the overflow with the thread on only")
            host.figure("worker: after the overflow the process's heap hangs, armed or not "
                        "(its thread ended inside a lock of the platform's); no later report")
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
OPTIONS = {"--wine-run": {"required": True}, "--host": {"required": True},
           "--module": {"required": True}, "--fixture": {"required": True},
           "--arch": {"required": True, "choices": ("x86", "x64")}}


if __name__ == "__main__":
    sys.exit(support.run_checks(CHECKS, OPTIONS, Host))

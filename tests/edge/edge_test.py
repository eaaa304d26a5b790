"""Runs edge_host under Wine for one check and reads back what the recorder
left: the log record by record, each dump's header and, through Breakpad's
reader, the dump itself.

usage: edge_test.py CHECK --wine-run W --host EXE --module DLL --handler EXE --work DIR
  CHECK: stack_needs | low_stack | together | low_stack_waiter
"""

import argparse
import os
import shutil
import sys

import driver_support as support
from driver_support import CheckFailed, windows_path
from minidump_reader import UnreadableDump, read_minidump

ACCESS_VIOLATION = 0xC0000005
LATER_CODE = 0xE0ED0002
MEASURE_CODE = 0xE0ED0001
FAULTED_EXIT = 0xFA17
HOST_TIMEOUT = 240  # seconds; hang detection only
# The measured need of each part of a report must leave at least this much
# of its threshold unused: the rest is the margin for Windows' own calls.
MARGIN = 1.5
# The host's own figure for the platform's dispatch of a fault (its cases
# "just above" a threshold leave that much more).
DISPATCH_ALLOWANCE = 8 * 1024
RUNS_AT_ONCE = 3  # two threads faulting together, tried this many times each way

# A failed check ends the check being run: main() prints it.
check = support.require


class Run:
    def __init__(self, returncode, stdout, work):
        self.returncode = returncode
        self.stdout = stdout
        self.work = work
        self.values = {}
        self.faulted = []
        for line in stdout.splitlines():
            words = line.split()
            if not words:
                continue
            if words[0] in ("need", "budget"):
                for word in words[1:]:
                    key, value = word.split("=", 1)
                    self.values[f"{words[0]}.{key}"] = int(value)
            elif words[0] in ("target", "left", "later", "waited"):
                self.values[words[0]] = int(words[1], 0)
            elif words[0] == "threads":
                self.values["threads"] = [int(w) for w in words[1:]]
            elif words[0] == "faulted":
                self.faulted.append({k: int(v, 0) for k, v in (w.split("=", 1) for w in words[1:])})

    def log_records(self):
        return support.records_in(self.work)

    def dumps(self):
        """(name, parts, path, size) of every file in the dump folder."""
        dumps, strays = support.dump_files(os.path.join(self.work, "dumps"))
        check(not strays, f"not dump names: {strays}")
        return [(os.path.basename(d.path), d, d.path, os.path.getsize(d.path)) for d in dumps]


class Edge:
    def __init__(self, args):
        self.args = args
        self.runs = 0
        self.figures = []

    def run(self, *host_args):
        work = os.path.join(self.args.work, f"run-{self.runs}")
        self.runs += 1
        os.makedirs(os.path.join(work, "dumps"))
        command = [self.args.wine_run, self.args.host, host_args[0],
                   windows_path(self.args.module), windows_path(work), *host_args[1:]]
        done = support.run_program(command, work, "host", HOST_TIMEOUT)
        run = Run(done.returncode, done.stdout, work)
        print(f"$ {' '.join(host_args)}: exit {done.returncode}")
        print(done.stdout, end="")
        check("FAIL" not in done.stdout, f"{' '.join(host_args)}: the host failed")
        return run

    def figure(self, text):
        self.figures.append(text)


def no_empty_files(run):
    for name, _, _, size in run.dumps():
        check(size > 0, f"{name}: a 0-byte dump")


def check_dump_of(run, record, what):
    """The one access-violation dump opens in Breakpad's reader and names the
    recorded thread as the one that crashed."""
    dumps = [d for d in run.dumps() if d[1].code == ACCESS_VIOLATION]
    check(len(dumps) == 1, f"{what}: {len(dumps)} access-violation dumps")
    name, parts, path, size = dumps[0]
    check(size > 0, f"{what}: the dump {name} is 0 bytes")
    check(parts.stamp == record.stamp, f"{what}: the dump's time differs from the record's")
    try:
        dump = read_minidump(path)
    except UnreadableDump as error:
        raise CheckFailed(f"{what}: {error}")
    check(dump.reason.startswith("EXCEPTION_ACCESS_VIOLATION"), f"{what}: reason {dump.reason}")
    thread = support.read_dump_header(path)["thread_id"]
    check(thread == record.tid,
          f"{what}: the dump's crashing thread {thread} is not the recorded {record.tid}")
    return size


def access_violation_records(run):
    return [r for r in run.log_records() if r.code == ACCESS_VIOLATION]


def check_later_recorded(run, what):
    """After the crash the recorder still works: the later exception on
    another thread has its record and its dump."""
    check(run.values.get("later") == LATER_CODE, f"{what}: the host did not get past the crash")
    later = [r for r in run.log_records() if r.code == LATER_CODE]
    check(len(later) == 1, f"{what}: {len(later)} records of the later exception")
    later_dumps = [d for d in run.dumps() if d[1].code == LATER_CODE]
    check(len(later_dumps) == 1 and later_dumps[0][3] > 0,
          f"{what}: the later exception has no dump")


# --- stack_needs --------------------------------------------------------------

def stack_needs(edge):
    run = edge.run("needs", windows_path(edge.args.handler))
    check(run.returncode == 0, f"needs: exit {run.returncode}")
    v = run.values
    guard, wait, record, dump = (v["budget.guard"], v["budget.wait"], v["budget.record"],
                                 v["budget.dump"])
    dispatch = max(v["need.dispatch_raise"], v["need.dispatch_fault"])
    check(0 < dispatch <= DISPATCH_ALLOWANCE,
          f"the platform's dispatch takes {dispatch} bytes, the tests allow {DISPATCH_ALLOWANCE}")
    # Below the handler: what each path takes beyond the dispatch.
    dumps = [k for k in v if k.startswith("need.dump_")]
    needs = {
        "record": v["need.record"] - v["need.dispatch_raise"],
        "dump": max(v[k] for k in dumps) - v["need.dispatch_raise"],
        "wait": v["need.wait"] - v["need.dispatch_raise"],
    }
    budget = {"record": record, "dump": dump, "wait": wait}
    for part, need in needs.items():
        check(need * MARGIN <= budget[part], f"{part}: measured {need} bytes, threshold "
              f"{budget[part]} leaves less than the margin")
    # The hand-over's threshold is held against what a stack overflow leaves a
    # handler, which is all there is: it must cover the need, with no margin
    # to spare.
    handover = v["need.handover"] - v["need.dispatch_raise"]
    check(0 < handover <= v["budget.handover"], f"handover: measured {handover} bytes, "
          f"threshold {v['budget.handover']}")
    # The hand-over to the report process is held against the same threshold.
    process = v["need.process_handover"] - v["need.dispatch_raise"]
    check(0 < process <= v["budget.handover"], f"process handover: measured {process} bytes, "
          f"threshold {v['budget.handover']}")
    check(v.get("waited") == 1, "the measured raise came back before the report had ended: "
          "the wait was not measured")
    # The waiting thread was not recorded: eleven dumps of the measuring code
    # (four types, the whole report, three hand-overs to the report thread
    # and three to the report process), none of the wait.
    measured = [d for d in run.dumps() if d[1].code == MEASURE_CODE]
    check(len(measured) == 11, f"{len(measured)} dumps of the measuring code, 11 expected")
    edge.figure(f"dispatch of a raise {v['need.dispatch_raise']} B, of a fault "
                f"{v['need.dispatch_fault']} B")
    for part, need in needs.items():
        edge.figure(f"{part}: {need} B below the handler, threshold {budget[part]} B "
                    f"({budget[part] / max(need, 1):.1f}x)")
    edge.figure(f"handover: {handover} B below the handler, threshold {v['budget.handover']} B")
    edge.figure(f"process handover: {process} B below the handler, threshold "
                f"{v['budget.handover']} B")
    edge.figure(f"dump types {', '.join(k[10:] + '=' + str(v[k]) for k in dumps)}; guard reserve "
                f"{guard} B")


# --- low_stack ----------------------------------------------------------------

# What each case of stack left leaves behind, (record, dump), with the report
# thread off and on: on, every case gets both, since the hand-over fits in
# less than the guard reserve. Deeper than "below-record" a descent meets
# the platform's stack overflow before it can fault (within 8 KiB of the
# stack's base, every Wine): that is the overflow's own test.
LOW_STACK_CASES = {
    "below-record": ((False, False), (True, True)),
    "above-record": ((True, False), (True, True)),
    "below-dump": ((True, False), (True, True)),
    "above-dump": ((True, True), (True, True)),
    "far-above": ((True, True), (True, True)),
}
ARMINGS = {"1": "thread off", "2": "thread on"}


def low_stack(edge):
    for case, outcomes in LOW_STACK_CASES.items():
        unarmed = edge.run("lowstack", case, "0", "fatal")
        for (arming, how), (recorded, dumped) in zip(ARMINGS.items(), outcomes):
            low_stack_case(edge, case, arming, how, recorded, dumped, unarmed)


def low_stack_case(edge, case, arming, how, recorded, dumped, unarmed):
    fatal = edge.run("lowstack", case, arming, "fatal")
    # The process ends as it does without the recorder.
    check(fatal.returncode == unarmed.returncode,
          f"{case}, {how}: armed exit {fatal.returncode}, unarmed {unarmed.returncode}")
    survived = edge.run("lowstack", case, arming, "survive")
    check(survived.returncode == 0, f"{case}, {how}: survived run exit {survived.returncode}")
    check(len(survived.faulted) == 1 and survived.faulted[0]["seen"] == 1 and
          survived.faulted[0]["exit"] == FAULTED_EXIT,
          f"{case}, {how}: the host's handler never saw the fault")
    for run, what in ((fatal, f"{case}, {how}, fatal"), (survived, f"{case}, {how}, survived")):
        no_empty_files(run)
        records = access_violation_records(run)
        check(len(records) == (1 if recorded else 0),
              f"{what}: {len(records)} records, {'1' if recorded else 'none'} expected")
        avs = [d for d in run.dumps() if d[1].code == ACCESS_VIOLATION]
        if dumped:
            size = check_dump_of(run, records[0], what)
        else:
            check(not avs, f"{what}: a dump file where the stack left was too little")
    check_later_recorded(survived, f"{case}, {how}")
    outcome = "record and dump" if dumped else "record, no dump" if recorded else "nothing"
    edge.figure(f"{case}, {how}: {survived.values['left']} B left at the fault: {outcome}; "
                f"exit {fatal.returncode} as unarmed" + (f"; dump {size} B" if dumped else ""))


# --- together -----------------------------------------------------------------

def together(edge):
    for attempt in range(RUNS_AT_ONCE):
        fatal = edge.run("together", "fatal")
        threads = fatal.values["threads"]
        check(fatal.returncode == ACCESS_VIOLATION & 0xFF,
              f"fatal {attempt}: exit {fatal.returncode}, not an access violation")
        records = access_violation_records(fatal)
        check(len(records) == 1, f"fatal {attempt}: {len(records)} records")
        check(records[0].tid in threads, f"fatal {attempt}: the record is of another thread")
        size = check_dump_of(fatal, records[0], f"fatal {attempt}")
        edge.figure(f"fatal {attempt}: one record, one dump of {size} B read back")

        survived = edge.run("together", "survive")
        check(survived.returncode == 0, f"survived {attempt}: exit {survived.returncode}")
        records = access_violation_records(survived)
        check(len(records) == 1, f"survived {attempt}: {len(records)} records")
        winner = records[0].tid
        check(len(survived.faulted) == 2, f"survived {attempt}: {len(survived.faulted)} threads")
        for thread in survived.faulted:
            check(thread["seen"] == 1, f"survived {attempt}: thread {thread['tid']} never reached "
                  "the host's handler")
            # Both exceptions, the loser's too, reach the host's handler only
            # once the report has ended.
            check(thread["report_done"] == 1,
                  f"survived {attempt}: thread {thread['tid']} "
                  f"({'winner' if thread['tid'] == winner else 'other'}) reached the host's "
                  "handler before the report ended")
        check_dump_of(survived, records[0], f"survived {attempt}")
        check_later_recorded(survived, f"survived {attempt}")
    edge.figure(f"{RUNS_AT_ONCE} runs each way: one record, one dump, the other thread after it")


# --- low_stack_waiter ---------------------------------------------------------

def low_stack_waiter(edge):
    run = edge.run("lowwaiter")
    check(run.returncode == 0, f"exit {run.returncode}")
    check(len(run.faulted) == 2, f"{len(run.faulted)} threads")
    first, low = run.faulted
    records = access_violation_records(run)
    check(len(records) == 1 and records[0].tid == first["tid"],
          f"{len(records)} records; the first thread's expected")
    for thread, what in ((first, "the first thread"), (low, "the low-stack thread")):
        check(thread["seen"] == 1 and thread["report_done"] == 1,
              f"{what} reached the host's handler before the report ended")
    check_dump_of(run, records[0], "the first report")
    check_later_recorded(run, "after both")
    edge.figure(f"a thread with {run.values['left']} B left waited for the report in progress")


CHECKS = {
    "stack_needs": stack_needs,
    "low_stack": low_stack,
    "together": together,
    "low_stack_waiter": low_stack_waiter,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--handler", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    edge = Edge(args)
    try:
        CHECKS[args.check](edge)
    except (CheckFailed, support.Hung) as failure:
        print(f"FAIL {args.check}: {failure}")
        return 1
    for line in edge.figures:
        print(f"figure {line}")
    print(f"PASS {args.check}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Runs report_process_host.exe under Wine and holds what the recorder and its
handler process left, and how the host ended, against what the report process
promises: the same records as in this process (formats 0 and 1, annotations
set) and dumps with the faulting thread's registers and the same annotations;
a record and a dump within seconds while
another thread holds the heap lock or the loader lock, or the faulting thread
holds the heap lock itself, and the process ending as unarmed; the handler's
refusals, start, end and replacement, and the report written as without it
once it was killed; no dump file left by a handler killed half way; the
handler ending with its host; a report past its bound, and a crash behind one
that the handler never finishes (its record, one bound); an unload that
meets a report in the handler; stack overflows, a crowd of faults, a fault in
a DllMain, and load cycles that leave nothing behind.

usage: report_process_test.py CHECK --wine-run W --host EXE --module DLL --handler EXE
                              --fixture DLL --arch x86|x64 --work DIR
  CHECK: same | locks | unhandled | switches | killed | past_bound | unload_mid_report | outlive
         | overflow | crowd | dllmain | cycles
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import time

import driver_support as support
from driver_support import check
from minidump_reader import UnreadableDump, read_annotation_stream, read_minidump

ACCESS_VIOLATION = 0xC0000005
STACK_OVERFLOW = 0xC00000FD
REQUEST_CODE = 0xE0F17020
RESUMED_CODE = 0xE0F17030
HOST_TIMEOUT = 150  # seconds; hang detection only
IN_PROCESS_TIMEOUT = 12  # past the lock held, so that the figure tells a hang
# How long the host keeps a lock held after its crash (kLockHeldMs): the
# report must be whole before that.
LOCK_HELD = 8.0
# What a run may take beyond the same run unarmed.
BEYOND_UNARMED = 10.0
# Seconds from 1601 (a FILETIME's start) to 1970.
FILETIME_EPOCH = 11644473600


class Run:
    def __init__(self, args, returncode, stdout, work, seconds):
        self.args = args
        self.returncode = returncode
        self.stdout = stdout
        self.work = work
        self.seconds = seconds

    def value(self, pattern, default=None):
        match = re.search(pattern, self.stdout, re.M)
        return int(match.group(1), 0) if match else default

    def unix_time(self, pattern):
        """A FILETIME the host printed, in seconds since 1970."""
        stamp = self.value(pattern)
        return None if stamp is None else stamp / 1e7 - FILETIME_EPOCH

    def records(self):
        return support.records_in(self.work)

    def log_bytes(self):
        path = os.path.join(self.work, "log.txt")
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def dumps(self):
        dumps, strays = support.dump_files(os.path.join(self.work, "dumps"))
        check(not strays, f"{self}: not dump names: {strays}")
        return dumps

    def __str__(self):
        return " ".join(self.args)


class Host:
    def __init__(self, args):
        self.args = args
        self.runs = 0
        self.figures = []
        version = subprocess.run([args.wine_run, "--version"], capture_output=True, text=True,
                                 stdin=subprocess.DEVNULL).stdout.strip()
        self.version = version

    def work_for(self, host_args):
        name = "-".join(a for a in host_args if re.fullmatch(r"[\w-]+", a))
        work = os.path.join(self.args.work, f"run-{self.runs}-{name}")
        self.runs += 1
        os.makedirs(os.path.join(work, "dumps"))
        os.makedirs(os.path.join(work, "child", "dumps"))
        return work

    def start(self, *host_args):
        work = self.work_for(host_args)
        command = [self.args.wine_run, self.args.host, support.windows_path(self.args.module),
                   support.windows_path(self.args.handler), support.windows_path(work),
                   *host_args]
        return command, work

    def finish(self, host_args, command, work):
        started = time.monotonic()
        # A crash in this process under a lock held for ever may never end
        # its report: only a figure, ended after a while.
        in_process = "inprocess" in host_args
        try:
            done = support.run_program(command, work, "host",
                                       IN_PROCESS_TIMEOUT if in_process else HOST_TIMEOUT)
        except support.Hung as hung:
            support.require(in_process, f"{' '.join(host_args)}: {hung}")
            done = support.Finished(None, "", "")
        run = Run(host_args, done.returncode, done.stdout, work, time.monotonic() - started)
        print(f"$ {run}: exit {done.returncode} after {run.seconds:.2f} s")
        print(done.stdout, end="")
        check("FAIL" not in done.stdout, f"{run}: the host failed")
        return run

    def run(self, *host_args):
        command, work = self.start(*host_args)
        return self.finish(host_args, command, work)

    def run_all(self, *runs):
        """Runs each host (a tuple of its arguments) side by side; their
        results in the same order."""
        started = [(args, *self.start(*args)) for args in runs]
        with concurrent.futures.ThreadPoolExecutor(len(started)) as pool:
            futures = [pool.submit(self.finish, *s) for s in started]
            return [f.result() for f in futures]

    def figure(self, text):
        self.figures.append(text)


def ends_as_unarmed(host, run, unarmed, what):
    """The run ended with the exit code of the same host unarmed. When the
    unarmed run ended by a signal (Wine itself crashed in it: no Windows exit
    code to compare with) that is a figure, and the check is left out."""
    if unarmed.returncode is not None and unarmed.returncode < 0:
        host.figure(f"{what}: the unarmed run ended by signal {-unarmed.returncode} (Wine's "
                    f"own crash), this one with {run.returncode}: not compared")
        return True
    return check(run.returncode == unarmed.returncode,
                 f"{what}: exit {run.returncode}, unarmed {unarmed.returncode}")


def read_dump(path, what):
    try:
        return read_minidump(path)
    except UnreadableDump as error:
        check(False, f"{what}: {error}")
        return None


def record_body(data, record, lines=1):
    """A record's bytes, its detail lines with them, but its first `lines`
    lines (its time; with 2, its process and thread too)."""
    whole = data[record.offset:record.end]
    details = record.details.text.encode("ascii") if record.details else b""
    if not whole.endswith(details):
        whole += details
    return whole.split(b"\r\n", lines)[lines]


def check_dump_registers(dump_file, record, what):
    """The dump, read by the independent reader: the record's exception, and
    the faulting thread's registers as the record printed them."""
    header = support.read_dump_header(dump_file.path)
    check(header["thread_id"] == record.tid and header["code"] == record.code,
          f"{what}: the dump's exception is {header['code']:08x} of thread {header['thread_id']}")
    dump = read_dump(dump_file.path, what)
    if dump is None:
        return None
    check(dump.crashed_thread is not None, f"{what}: the reader finds no crashing thread")
    shown = {name: dump.registers.get(name) for name in record.registers}
    differing = {name: (hex(value), shown[name]) for name, value in record.registers.items()
                 if shown[name] is not None and shown[name] != value}
    pointer = "eip" if "eip" in shown else "rip"
    check(dump.registers.get(pointer) == record.ip and not differing,
          f"{what}: the reader's registers {differing or dump.registers} are not the record's")
    return dump


def check_dump_modules(run, pass_, dump, what):
    """Every module the host listed before its pass's reports is in the dump."""
    match = re.search(rf"^pass {pass_} modules=(.*)$", run.stdout, re.M)
    if dump is None or not check(match, f"{what}: the host listed no modules"):
        return
    listed = {name.lower() for name in match.group(1).split("|") if name}
    missing = sorted(listed - set(dump.modules))
    check(listed and not missing, f"{what}: the dump lacks the host's modules {missing} "
          f"(it lists {dump.modules})")


def paired(run, records):
    pairs, problems = support.match_records_and_dumps(records, run.dumps())
    check(not problems, f"{run}: {problems}")
    return pairs


# --- same ----------------------------------------------------------------------------

# What report_process_host sets before its passes (kSameAnnotations).
SAME_ANNOTATIONS = (("sentry[release]", "2.7.1"),
                    ("sentry[tags][channel]", 'beta "quoted" back\\slash'),
                    ("lines", "one\r\ntwo\tthree\x01\x7f"),
                    ("user", "caf\u00e9 \u20ac \U0001F600"))


def annotation_stream(dump, what):
    try:
        return read_annotation_stream(dump.path)
    except UnreadableDump as error:
        check(False, f"{what}: {error}")
        return None


def same(host):
    for format_ in ("0", "1"):
        run = host.run("same", format_)
        check(run.returncode == 0 and "done" in run.stdout, f"{run}: exit {run.returncode}")
        check(run.value(r"^pass 0 process children=(\d+)") == 1,
              f"{run}: no handler ran in the first pass")
        data = run.log_bytes()
        records = run.records()
        codes = [r.code for r in records]
        if not check(codes == [ACCESS_VIOLATION, REQUEST_CODE] * 2, f"{run}: records {codes}"):
            continue
        tid = run.value(r"^tid=(\d+)")
        pairs = paired(run, records)
        for through, here in ((records[0], records[2]), (records[1], records[3])):
            what = f"format {format_}, {through.code:08x}"
            check(through.tid == tid and here.tid == tid, f"{what}: not the host's thread")
            check(record_body(data, through) == record_body(data, here),
                  f"{what}: the handler's record differs from this process's:\n"
                  f"{record_body(data, through)!r}\n{record_body(data, here)!r}")
            check(format_ == "0" or (through.details is not None and
                                     through.details.module is not None),
                  f"{what}: no detail lines naming a module")
            check(format_ == "0" or (through.details is not None and
                                     through.details.annotations == SAME_ANNOTATIONS),
                  f"{what}: the handler's record carries "
                  f"{through.details.annotations if through.details else None}")
            for record, pass_ in ((through, 0), (here, 1)):
                dump = pairs.get(support.record_key(record))
                if check(dump is not None, f"{what}: no dump of {record}"):
                    read = check_dump_registers(dump, record, f"{what}, {dump}")
                    check_dump_modules(run, pass_, read, f"{what}, {dump}")
                    stream = annotation_stream(dump, f"{what}, {dump}")
                    check(stream == SAME_ANNOTATIONS,
                          f"{what}, {dump}: the dump's annotations {stream}, set "
                          f"{SAME_ANNOTATIONS}")
        host.figure(f"format {format_}, annotations set: the fault's and the request's records "
                    "through the handler the same bytes as this process's, but for their time; "
                    "each dump with the faulting thread's registers, every module of the host and "
                    "the same annotations")


# --- locks ---------------------------------------------------------------------------

def check_crash_report(host, run, unarmed, lock):
    what = f"{lock}, through the handler"
    tid = run.value(r"^faulting tid=(\d+)")
    faulted = run.unix_time(r"^faulting tid=\d+ at=(\d+)")
    records = [r for r in run.records() if r.code == ACCESS_VIOLATION]
    ends_as_unarmed(host, run, unarmed, what)
    check(run.seconds <= unarmed.seconds + BEYOND_UNARMED,
          f"{what}: the process ended after {run.seconds:.1f} s, unarmed {unarmed.seconds:.1f} s")
    if not check(len(records) == 1 and records[0].tid == tid,
                 f"{what}: {len(records)} records; one of thread {tid} expected"):
        return
    dumps = run.dumps()
    if not check(len(dumps) == 1 and support.dump_belongs_to(dumps[0], records[0]),
                 f"{what}: dumps {dumps}"):
        return
    closed = os.path.getmtime(dumps[0].path) - faulted
    check(closed < LOCK_HELD, f"{what}: the dump closed {closed:.2f} s after the crash, the lock "
          f"was let go after {LOCK_HELD:.0f} s")
    dump = check_dump_registers(dumps[0], records[0], what)
    if dump is not None:
        check(dump.reason.startswith("EXCEPTION_ACCESS_VIOLATION"), f"{what}: {dump.reason}")
    host.figure(f"{lock}: record and dump {closed:.2f} s after the crash (the lock held "
                f"{LOCK_HELD:.0f} s), {os.path.getsize(dumps[0].path)} B; exit "
                f"{run.returncode} after {run.seconds:.1f} s, unarmed {unarmed.returncode} after "
                f"{unarmed.seconds:.1f} s")


def in_process_figure(host, run, lock):
    """What the same crash got from the recorder in the crashing process: a
    figure, the platform's doing."""
    faulted = run.unix_time(r"^faulting tid=\d+ at=(\d+)")
    dumps = run.dumps()
    closed = (f"its dump closed {os.path.getmtime(dumps[0].path) - faulted:.2f} s after the crash"
              if dumps and faulted else "no dump")
    ended = (f"exit {run.returncode} after {run.seconds:.1f} s" if run.returncode is not None
             else f"still running after {run.seconds:.0f} s, ended")
    host.figure(f"{lock}, in the crashing process: {len(run.records())} record(s), {closed}; "
                f"{ended}")


def locks(host):
    fixture = support.windows_path(host.args.fixture)
    cases = ("heap", "loader", "heap-self")
    modes = ("unarmed", "process", "inprocess")
    runs = host.run_all(*[("crash", mode, lock, fixture) for lock in cases for mode in modes])
    for i, lock in enumerate(cases):
        unarmed, through, here = runs[3 * i:3 * i + 3]
        check(not unarmed.records() and not unarmed.dumps(), f"{unarmed}: something written")
        check_crash_report(host, through, unarmed, lock)
        in_process_figure(host, here, lock)


# --- unhandled ----------------------------------------------------------------------------

def unhandled(host):
    unarmed, through, here = host.run_all(*[("unhandled", mode) for mode in
                                            ("unarmed", "process", "inprocess")])
    check(not unarmed.records(), f"{unarmed}: records")
    bodies = {}
    for run in (through, here):
        ends_as_unarmed(host, run, unarmed, str(run))
        path = os.path.join(run.work, "log.txt")
        records, entries, problems = support.read_whole_log(path) if os.path.exists(path) \
            else ([], [], ["no log"])
        check(not problems, f"{run}: {problems}")
        tid = run.value(r"^faulting tid=(\d+)")
        if not check(len(records) == 2 and all(r.tid == tid for r in records) and
                     all(r.details is not None for r in records),
                     f"{run}: records {records} in format 1 of thread {tid}"):
            continue
        crash = records[1]
        check(len(entries) == 1 and entries[0].record_stamp == crash.stamp and
              entries[0].code == crash.code, f"{run}: entries {entries}, naming {crash}")
        dumps = run.dumps()
        check(len(dumps) == 1 and support.dump_belongs_to(dumps[0], crash),
              f"{run}: dumps {dumps}: under policy 1 the crash's alone, named with its "
              "record's time")
        if dumps:
            check_dump_registers(dumps[0], crash, f"{run}")
        # Another process, with its own ids: the rest of the record, and the
        # address and code of its second line.
        bodies[run is through] = (records[0].addr, records[0].code,
                                  record_body(run.log_bytes(), records[0], 2))
    check(len(bodies) < 2 or bodies[True] == bodies[False],
          f"the caught fault's record through the handler differs from the process's: {bodies}")
    host.figure("dump policy 1, record format 1: the caught fault's record (no dump) the same "
                "bytes as in the process but for its time; the crash's record, the unhandled "
                "filter's entry naming it and its one dump, written through the handler; exit "
                f"{through.returncode} as unarmed")


# --- switches -----------------------------------------------------------------------------

def switches(host):
    run = host.run("switches")
    check(run.returncode == 0 and "done" in run.stdout, f"{run}: exit {run.returncode}")
    records = run.records()
    codes = [r.code for r in records]
    # 0xE0F17034 came while disarmed, 0xE0F17037 once unloaded; 0xE0F17022
    # was asked for with no dump folder (its record, no dump), 0xE0F17023
    # with no log folder (its dump, no record).
    expected = [RESUMED_CODE, REQUEST_CODE, RESUMED_CODE + 1, RESUMED_CODE + 2, REQUEST_CODE + 1,
                RESUMED_CODE + 3, REQUEST_CODE + 2, RESUMED_CODE + 5, RESUMED_CODE + 6]
    check(codes == expected, f"records {[hex(c) for c in codes]}")
    dumps = run.dumps()
    orphans = [d for d in dumps if d.code == REQUEST_CODE + 3]
    check(len(orphans) == 1, f"the report asked for with no log folder: dumps {orphans}")
    pairs, problems = support.match_records_and_dumps(
        records, [d for d in dumps if d.code != REQUEST_CODE + 3])
    check(not problems, f"{run}: {problems}")
    dumped = [r for r in records if r.code != REQUEST_CODE + 2]
    check(len(pairs) == len(dumped), f"{len(pairs)} dumps for {len(dumped)} records")
    for record in records:
        dump = pairs.get(support.record_key(record))
        if dump is not None:
            header = support.read_dump_header(dump.path)
            check(header["thread_id"] == record.tid and header["code"] == record.code,
                  f"{dump}: exception {header['code']:08x} of thread {header['thread_id']}")
    handles = run.value(r"^handles_unloaded (\d+)")
    inherited = run.value(r"^stray_inherited=(\d)")
    host.figure("an inheritable handle of the host that was not handed over: "
                + ("held by the handler (the platform took no handle list)" if inherited
                   else "not held by the handler (the handle list limited what it inherited)"))
    host.figure("refused paths (missing, not executable, not the handler, another version's "
                "line) change nothing and start nothing; the handler runs from the call, is "
                "replaced by the next, ends with SetReportProcessW(NULL), disarming and "
                "FreeLibrary; a killed handler's reports are written as without it, and the next "
                f"call starts another; {handles} handles after the "
                "unload, as before the load")


# --- killed ---------------------------------------------------------------------------------

def killed(host):
    unarmed, run = host.run_all(("crash", "unarmed", "none", "-"), ("killed-mid-dump",))
    check("dump seen, killing the handler" in run.stdout, f"{run}: the handler was not killed")
    files = [(d.path, os.path.getsize(d.path)) for d in run.dumps()]
    check(not files, f"{run}: a dump file left by a handler killed half way: {files}")
    ends_as_unarmed(host, run, unarmed, str(run))
    check(run.seconds <= unarmed.seconds + BEYOND_UNARMED,
          f"{run}: ended after {run.seconds:.1f} s, unarmed {unarmed.seconds:.1f} s")
    killed_at = run.unix_time(r"^killed at=(\d+)")
    faulted = run.unix_time(r"^faulting tid=\d+ at=(\d+)")
    host.figure(f"the handler killed during a full-memory dump: no file left, "
                f"{len(run.records())} record(s), exit {run.returncode} after {run.seconds:.1f} s "
                f"as unarmed ({unarmed.returncode}, {unarmed.seconds:.1f} s)"
                + (f"; killed {killed_at - faulted:.2f} s after the crash"
                   if killed_at and faulted else ""))


# --- past_bound ------------------------------------------------------------------------------

REPORT_BOUND = 30.0  # kReportWaitBoundMs
STUCK_CODE = 0xE0F1703C
REACHED_HOST_FILTER = 77


def the_log(run):
    path = os.path.join(run.work, "log.txt")
    if not os.path.exists(path):
        return [], []
    records, entries, problems = support.read_whole_log(path)
    check(not problems, f"{run}: {problems}")
    return records, entries


def check_crash_after_stuck(host, run, unarmed, detailed, worker):
    """A crash behind a report that the handler never finishes (its worker's,
    or its own dump): the crash's record, in format 1 its unhandled entry, no
    dump left, and the process ends with the exit code of the same host
    unarmed after one bound, not two or three. The host's own filter waits
    for the handler let go to discard the dump it was held in, as long as
    the machine takes to finish it: that wait is the host's, not the
    recorder's, and is taken off."""
    ends_as_unarmed(host, run, unarmed, str(run))
    filter_wait = run.value(r"^host filter dumps_left=\d+ waited_ms=(\d+)")
    if not check(filter_wait is not None, f"{run}: the host's filter was never reached"):
        return
    reported = run.seconds - filter_wait / 1000
    check(REPORT_BOUND <= reported <= REPORT_BOUND + unarmed.seconds + BEYOND_UNARMED,
          f"{run}: the process reached its own filter after {reported:.1f} s (unarmed "
          f"{unarmed.seconds:.1f} s); the bound is {REPORT_BOUND:.0f} s, once")
    if worker:
        waited = run.value(r"^worker raise_ms=(\d+)")
        check(waited is not None and waited >= REPORT_BOUND * 1000 - 100,
              f"{run}: the worker waited {waited} ms for its report, not the bound")
    records, entries = the_log(run)
    tid = run.value(r"^crashing tid=(\d+)")
    expected = ([STUCK_CODE] if worker else []) + [ACCESS_VIOLATION]
    check([r.code for r in records] == expected, f"{run}: records {records}")
    crash = [r for r in records if r.code == ACCESS_VIOLATION]
    if check(len(crash) == 1 and crash[0].tid == tid, f"{run}: no record of the crash of {tid}"):
        if detailed:
            check(len(entries) == 1 and entries[0].tid == tid and
                  entries[0].record_stamp == crash[0].stamp,
                  f"{run}: unhandled entries {entries}; one naming {crash[0]} expected")
        else:
            check(not entries, f"{run}: unhandled entries {entries} in format 0")
    files = [(d.path, os.path.getsize(d.path)) for d in run.dumps()]
    check(not files, f"{run}: dump files left {files}")
    host.figure(f"{' '.join(run.args[1:])}: records {[f'{r.code:08x}' for r in records]}, "
                f"{len(entries)} unhandled entries, {len(files)} dumps; its filter reached after "
                f"{reported:.1f} s (unarmed {unarmed.returncode}, {unarmed.seconds:.1f} s), "
                f"the held dump discarded {filter_wait / 1000:.1f} s after it let the handler "
                f"go; exit {run.returncode}")


def past_bound(host):
    # Side by side, since each waits for the bound: a report held past it,
    # and crashes behind one that the handler never finishes.
    stuck = [("stuck-then-crash", mode, format_, whose)
             for format_, whose in (("0", "worker"), ("1", "worker"), ("1", "own"))
             for mode in ("unarmed", "process")]
    run, *crashes = host.run_all(("past-bound",), *stuck)
    for i in range(0, len(crashes), 2):
        unarmed, through = crashes[i], crashes[i + 1]
        check(unarmed.returncode == REACHED_HOST_FILTER and not unarmed.records(),
              f"{unarmed}: exit {unarmed.returncode}, records {unarmed.records()}")
        check_crash_after_stuck(host, through, unarmed, through.args[2] == "1",
                                through.args[3] == "worker")
    check(run.returncode == 0 and "done" in run.stdout, f"{run}: exit {run.returncode}")
    check("handler held" in run.stdout, f"{run}: the handler was never held")
    waited = run.value(r"went on after_ms=(\d+)")
    check(waited is not None and REPORT_BOUND <= waited / 1000 <= REPORT_BOUND + BEYOND_UNARMED,
          f"{run}: the faulting thread went on after {waited} ms; the bound is "
          f"{REPORT_BOUND:.0f} s")
    check(run.value(r"dumps_left=(\d+)") == 0,
          f"{run}: the dump of a thread that went on was kept")
    check(run.value(r"children=(\d+)") == 1, f"{run}: the handler did not go on")
    # Raised until one had its dump: those before it met the handler still
    # finishing the one left, and have their records alone.
    resumed = run.value(r"^resumed reports=(\d+)", 0)
    records = run.records()
    codes = [r.code for r in records]
    check(resumed >= 1 and codes == [ACCESS_VIOLATION] + [RESUMED_CODE] * resumed,
          f"{run}: records {[hex(c) for c in codes]}, {resumed} raised after the bound")
    pairs = paired(run, records)
    check(bool(records) and list(pairs) == [support.record_key(records[-1])],
          f"{run}: dumps {pairs}: the last report's alone")
    discarded = run.value(r"discarded_ms=(\d+)")
    tries = run.value(r"^handler held tries=(\d+)")
    host.figure(f"a report held past its bound (the hold taken at try {tries}, the others meeting "
                f"a thread of the host suspended by the handler's dump): the faulting thread "
                f"went on after {waited} ms, "
                f"its record kept, the dump the handler finished afterwards discarded "
                f"{discarded} ms after it was let go; {resumed} report(s) after it until one "
                "through the same handler was written whole")


# --- unload_mid_report -----------------------------------------------------------------------

UNLOAD_CODE = 0xE0F17038
# How much longer than unarmed FreeLibrary may take: never as long as the
# report it meets.
UNLOAD_SLOWER_BY_AT_MOST = 3.0


def unload_mid_report(host):
    """FreeLibrary of the module while a worker's report is with the handler,
    held still in its dump and let go 300 ms into the unload: the unload takes
    about as long as unarmed, the worker's report ends with its record and a
    whole dump, the process lives on, a raise after the unload is not
    recorded, and once the report has ended no handler and no thread of the
    module's is left. Loaded again, the module reports through a handler, and
    its next unload takes it and the handler away."""
    unarmed, run = host.run_all(("unload-mid-report", "unarmed"),
                                ("unload-mid-report", "process"))
    check(not unarmed.records() and not unarmed.dumps(), f"{unarmed}: something written")
    unarmed_ms = unarmed.value(r"^unload ms=(\d+)")
    for r in (unarmed, run):
        check(r.returncode == 0 and "done" in r.stdout, f"{r}: exit {r.returncode}")
        threads = re.search(r"^after the report children=(\d+) threads before=(\d+) after=(\d+)",
                            r.stdout, re.M)
        check(threads and threads.group(1) == "0" and threads.group(2) == threads.group(3),
              f"{r}: once the report ended, {threads.group(0) if threads else None}")
    unload_ms = run.value(r"^unload ms=(\d+)")
    check(unload_ms is not None and unarmed_ms is not None and
          unload_ms <= unarmed_ms + UNLOAD_SLOWER_BY_AT_MOST * 1000,
          f"{run}: FreeLibrary took {unload_ms} ms, unarmed {unarmed_ms} ms")
    check("handler held" in run.stdout, f"{run}: the handler was never held in its dump")
    tid = run.value(r"^worker tid=(\d+)")
    records = run.records()
    check([r.code for r in records] == [UNLOAD_CODE, UNLOAD_CODE + 2] and records[0].tid == tid,
          f"{run}: records {records}; the worker's, then the one after the load again")
    pairs = paired(run, records)
    check(len(pairs) == len(records), f"{run}: {len(pairs)} dumps for {len(records)} records")
    for record in records[:1]:
        dump = pairs.get(support.record_key(record))
        if dump is not None:
            check_dump_registers(dump, record, f"{run}, the worker's dump")
    again = re.search(r"^reloaded unloaded=(\d) children=(\d+)", run.stdout, re.M)
    check(again and again.groups() == ("1", "0"),
          f"{run}: loaded again and unloaded: {again.group(0) if again else None}")
    kept = run.value(r"^module still_mapped=(\d)")
    raised = run.value(r"raise_ms=(\d+)")
    host.figure(f"FreeLibrary with a worker's report in the handler's dump took {unload_ms} ms "
                f"(unarmed {unarmed_ms} ms); the worker's raise {raised} "
                "ms, its record and dump whole; "
                + ("the module stayed loaded under the report" if kept else
                   "the module was unloaded"))


# --- outlive ---------------------------------------------------------------------------------

def outlive(host):
    run = host.run("outlive")
    check(run.value(r"handler_ended=(\d)") == 1, f"{run}: the handler outlived its host")
    child = os.path.join(run.work, "child")
    records = support.records_in(child)
    check(len(records) == 1 and records[0].code == ACCESS_VIOLATION,
          f"{run}: the child's records {records}")
    after = run.value(r"after_ms=(\d+)")
    code = run.value(r"child exit=(0x[0-9A-Fa-f]+)")
    host.figure(f"the handler ended {after} ms after its host's crash ended it (exit {code:#x})")


# --- overflow ---------------------------------------------------------------------------------

def overflow(host):
    runs = host.run_all(*[("overflow", where, mode) for where in ("main", "worker")
                          for mode in ("unarmed", "process")])
    for i, where in enumerate(("main", "worker")):
        unarmed, run = runs[2 * i], runs[2 * i + 1]
        what = f"{where}, through the handler"
        check(not unarmed.records(), f"{unarmed}: records")
        tid = run.value(r"^recursing tid=(\d+)")
        records = [r for r in run.records() if r.code == STACK_OVERFLOW]
        check(len(records) <= 1 and all(r.tid == tid for r in records),
              f"{what}: records {records} of the recursion's thread {tid}")
        if not records and run.returncode != unarmed.returncode:
            # The stack left at the handler was too little for the hand-over:
            # the recorder had no say, and the platform's account of the
            # thread's end may differ from run to run.
            host.figure(f"{where}: not recorded; exit {run.returncode}, unarmed "
                        f"{unarmed.returncode}, the recorder having had no say")
            continue
        ends_as_unarmed(host, run, unarmed, what)
        if not records:
            host.figure(f"{where}: not recorded (the stack left at the handler was too little "
                        f"for the hand-over); exit {run.returncode} as unarmed")
            continue
        dumps = [d for d in run.dumps() if d.code == STACK_OVERFLOW]
        if check(len(dumps) == 1 and support.dump_belongs_to(dumps[0], records[0]),
                 f"{what}: dumps {dumps}"):
            dump = check_dump_registers(dumps[0], records[0], what)
            if dump is not None:
                check(dump.reason.startswith("EXCEPTION_STACK_OVERFLOW"), f"{what}: {dump.reason}")
            host.figure(f"{where}: one record and one dump ({os.path.getsize(dumps[0].path)} B) "
                        f"of the overflowing thread; exit {run.returncode} as unarmed")


# --- crowd -------------------------------------------------------------------------------------

def crowd(host):
    unarmed, run = host.run_all(("crowd", "unarmed"), ("crowd", "process"))
    for r in (unarmed, run):
        check(r.value(r"crowd resumed=(\d+)") == 16, f"{r}: not every thread went on")
    records = run.records()
    check(records and all(r.code == ACCESS_VIOLATION for r in records),
          f"{run}: records {records}")
    check(len({r.tid for r in records}) == len(records), f"{run}: a thread recorded twice")
    pairs = paired(run, records)
    check(len(pairs) == len(records), f"{run}: {len(pairs)} dumps for {len(records)} records")
    took, took_unarmed = run.value(r"ms=(\d+)"), unarmed.value(r"ms=(\d+)")
    host.figure(f"16 threads faulting at once: {len(records)} recorded through the handler "
                "(the others waited for the report in progress and went on), each with its "
                f"dump; all went on in {took} ms, unarmed in {took_unarmed} ms")


# --- dllmain --------------------------------------------------------------------------------------

def dllmain(host):
    fixture = support.windows_path(host.args.fixture)
    unarmed, run = host.run_all(("dllmain", "unarmed", fixture), ("dllmain", "process", fixture))
    check(run.value(r"^loaded=(\d)") == unarmed.value(r"^loaded=(\d)"),
          f"{run}: the load ended otherwise than unarmed")
    tid = run.value(r"^loading tid=(\d+)")
    records = run.records()
    if not check(len(records) == 1 and records[0].tid == tid and
                 records[0].code == ACCESS_VIOLATION, f"{run}: records {records}"):
        return
    dumps = run.dumps()
    if check(len(dumps) == 1 and support.dump_belongs_to(dumps[0], records[0]),
             f"{run}: dumps {dumps}: the handler dumps a crash under the host's loader lock"):
        check_dump_registers(dumps[0], records[0], f"{run}")
        host.figure(f"a fault in DllMain: its record and a dump of "
                    f"{os.path.getsize(dumps[0].path)} B (none without the handler)")


# --- cycles -------------------------------------------------------------------------------------

CYCLES = 500


def cycles(host):
    run = host.run("cycles", str(CYCLES))
    check(run.returncode == 0 and "done" in run.stdout, f"{run}: exit {run.returncode}")
    check(run.value(r"children=(\d+)") == 0, f"{run}: handlers left")
    check(run.value(r" handles=(\d+)") == run.value(r"before=(\d+)"), f"{run}: handles left")
    space, before = run.value(r"space_kib=(\d+)"), run.value(r"before_kib=(\d+)")
    # A few pages of the C runtime's and Wine's own come and go.
    check(space is not None and space <= before + 1024, f"{run}: address space grew "
          f"from {before} KiB to {space} KiB")
    records = run.records()
    check(len(records) == 2, f"{run}: {len(records)} records of the first and last cycles")
    host.figure(f"{CYCLES} cycles of load, handler set, arm, free in {run.seconds:.1f} s "
                f"({run.seconds / CYCLES * 1000:.0f} ms each): no handler, no handle left, "
                f"address space {before} KiB after the first cycles, {space} KiB after all")


CHECKS = {"same": same, "locks": locks, "unhandled": unhandled, "switches": switches,
          "killed": killed, "past_bound": past_bound, "unload_mid_report": unload_mid_report,
          "outlive": outlive, "overflow": overflow,
          "crowd": crowd, "dllmain": dllmain, "cycles": cycles}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--handler", required=True)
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

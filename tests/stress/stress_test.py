"""Runs one stress scenario of stress_host under Wine and checks every log
and dump it leaves behind.

usage: stress_test.py SCENARIO --wine-run W --host EXE [--module DLL] --work DIR
"""

import glob
import os
import subprocess
import sys
import time

import minidump_reader
from driver_support import (START_ATTEMPTS, CheckFailed, never_started, read_dump_header,
                            read_text, run_checks, start_program, windows_path)
from stress_checks import (check, check_dump_against_record, list_dumps,
                           match_records_and_dumps, parse_log, parse_logs, read_dumps, sample)

ACCESS_VIOLATION = 0xC0000005
HOST_TIMEOUT = 240  # seconds; hang detection only
READ_ALL_LIMIT = 400  # dumps read whole by the reader; beyond that, a sample


class HostRun:
    def __init__(self, stdout):
        self.stdout = stdout
        self.figures = {}
        self.threads = {}
        self.cases = []
        self.pid = None
        self.noaccess = None
        for line in stdout.splitlines():
            words = line.split()
            if not words:
                continue
            if words[0] == "figure":
                for word in words[1:]:
                    if "=" in word:
                        key, value = word.split("=", 1)
                        self.figures[key] = value
            elif words[0] == "thread":
                self.threads[int(words[1])] = int(words[2])
            elif words[0] == "pid":
                self.pid = int(words[1])
            elif words[0] == "case":
                fields = dict(w.split("=", 1) for w in words[3:])
                self.cases.append((int(words[1]), words[2], fields))
            elif words[0] == "noaccess":
                self.noaccess = int(words[1], 16)


class Scenario:
    def __init__(self, args, reader):
        self.args = args
        self.reader = reader
        self.work = args.work
        self.figures = []

    def path(self, *names):
        return os.path.join(self.work, *names)

    def mkdirs(self, *names):
        for name in names:
            os.makedirs(self.path(name))

    def command(self, *host_args):
        return [self.args.wine_run, self.args.host, host_args[0], windows_path(self.args.module),
                windows_path(self.work), *host_args[1:]]

    def show_hang(self):
        """The host's watchdog leaves a dump of every thread when it fires."""
        for hang in sorted(glob.glob(self.path("hang-*.dmp"))):
            shown = subprocess.run([self.reader.stackwalk_path(), hang], capture_output=True,
                                   text=True, timeout=120)
            print(f"threads of the hung host ({hang}):\n{shown.stdout}")

    def start(self, command, name, cwd=None):
        """Starts a Windows program with its output in <work>/<name>.out and .err."""
        return start_program(command, self.path(f"{name}.out"), self.path(f"{name}.err"), cwd)

    def finish(self, process, name, deadline):
        """Waits for a program started by `start`; returns (exit code, stdout)
        or raises on a hang."""
        try:
            process.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            self.show_hang()
            raise CheckFailed(f"{name} hung: no exit within {HOST_TIMEOUT} s; output so far: "
                              f"{self.output(name)!r}")
        return process.returncode, self.output(name)

    def output(self, name):
        return read_text(self.path(f"{name}.out"))

    def run_host(self, *host_args, cwd=None):
        started = time.monotonic()
        name = f"host-{host_args[0]}"
        for _ in range(START_ATTEMPTS):
            process = self.start(self.command(*host_args), name, cwd)
            code, stdout = self.finish(process, name, started + HOST_TIMEOUT)
            if not never_started(code, stdout, read_text(self.path(f"{name}.err"))):
                break
        print(f"host {host_args[0]} ran {time.monotonic() - started:.1f} s, exit {code}")
        print("\n".join(line for line in stdout.splitlines() if not line.startswith("thread ")))
        if code != 0:
            self.show_hang()
        with open(self.path(f"{name}.err"), errors="replace") as f:
            check(code == 0, f"host exit code {code}; stderr: {f.read()[-2000:]!r}")
        run = HostRun(stdout)
        check(run.pid is not None, "the host stopped before the end of its checks (a crash?)")
        return run

    def figure(self, text):
        self.figures.append(text)

    def check_dumps(self, dumps, records_by_code, read_limit=READ_ALL_LIMIT):
        """Header check on every dump; the reader on all or a sample."""
        headers = {}
        for d in dumps:
            headers[d.path] = read_dump_header(d.path)
            check_dump_against_record(d, records_by_code[d.code], headers[d.path], None)
        chosen = sample(dumps, read_limit)
        for d, read in zip(chosen, read_dumps(self.reader, chosen)):
            check_dump_against_record(d, records_by_code[d.code], headers[d.path], read)
            module = os.path.basename(self.args.module).lower()
            check(module in read.modules, f"{d}: the reader lists no {module}")
        how = "all" if len(chosen) == len(dumps) else "an even sample incl. first and last"
        self.figure(f"dumps checked by header: {len(dumps)}, read by the reader: "
                    f"{len(chosen)} ({how})")
        return headers


def only_codes(records, expected, where):
    codes = sorted(r.code for r in records)
    check(codes == sorted(expected), f"{where}: codes {[f'{c:08x}' for c in codes]}, "
                                     f"expected {[f'{c:08x}' for c in sorted(expected)]}")


def software_exceptions_agree(records):
    """A raised exception's address is where its context's instruction
    pointer points; a record that mixed two reports would not agree."""
    for r in records:
        if r.code != ACCESS_VIOLATION:
            check(r.ip == r.addr, f"{r}: instruction pointer {r.ip:x} but addr {r.addr:x}")


# --- 1. Many threads at once -------------------------------------------------

THREADS = 16
FIXED_RAISES = 300
# Every property of the rotating run holds round by round: each round has its
# record and its dump, in order, written while the two setters change the
# settings under it. A hundred rounds are a hundred such trials (with some 190
# setter rounds each, so every log and every dump folder is reached, which the
# run checks); three hundred only made this the longest of the Wine tests.
ROTATING_ROUNDS = 100


# The rotating run goes in rounds (all threads meet the free guard at once,
# round after round); the fixed one lets each thread run free with a pause
# after every raise, so that reports fall at random moments.
ROUNDS = "rounds"
FREE_PAUSE_MS = "20"


def crowd(s, rotate):
    s.mkdirs("dumps-0", "dumps-1", "dumps-2")
    pace = ROUNDS if rotate else FREE_PAUSE_MS
    raises = ROTATING_ROUNDS if rotate else FIXED_RAISES
    run = s.run_host("crowd", str(THREADS), str(raises), pace, "rotate" if rotate else "fixed")
    check(len(run.threads) == THREADS, f"{len(run.threads)} thread ids")
    logs = [s.path(f"log-{i}.txt") for i in range(3)]
    if not rotate:
        check(not os.path.exists(logs[1]) and not os.path.exists(logs[2]),
              "a log other than the fixed one was written")
    records = parse_logs(logs)
    software_exceptions_agree(records)
    by_code = {}
    for r in records:
        check(r.pid == run.pid, f"{r}: pid {r.pid}, the host was {run.pid}")
        check(r.code not in by_code, f"{r}: code {r.code:08x} recorded twice")
        by_code[r.code] = r
    probes = [r for r in records if r.code >> 24 == 0xE2]
    workers = [r for r in records if r.code >> 24 == 0xE1]
    check(len(probes) + len(workers) == len(records), "a record of a code the host never raised")
    only_codes(probes, [0xE2000000, 0xE2000001], "probe records")
    check(all(p.source == logs[0] for p in probes), "a probe record outside the first log")

    last_in_log = {}
    last_time = {}
    for r in sorted(workers, key=lambda r: r.code):
        thread, sequence = (r.code >> 16) & 0xFF, r.code & 0xFFFF
        check(thread < THREADS and sequence < raises, f"{r}: no such raise")
        check(r.tid == run.threads[thread],
              f"{r}: tid {r.tid}, but thread {thread} is {run.threads[thread]}")
        # A thread raises in order, one report after the other.
        check(last_in_log.get((r.source, thread), -1) < r.index, f"{r}: out of order in its log")
        last_in_log[(r.source, thread)] = r.index
        check(last_time.get(thread, "") <= r.stamp, f"{r}: earlier than the thread's last record")
        last_time[thread] = r.stamp

    if pace == ROUNDS:
        # Each round starts with the guard free, so its first raise is
        # recorded, whoever raised it.
        rounds = {r.code & 0xFFFF for r in workers}
        check(rounds == set(range(raises)),
              f"rounds without a record: {sorted(set(range(raises)) - rounds)[:20]}")

    dumps = []
    for i in range(3):
        found = list_dumps(s.path(f"dumps-{i}"))
        check(rotate or i == 0 or not found, "a dump outside the fixed directory")
        # Rotated settings reach the reports: every folder gets its dumps.
        check(not rotate or found, f"no dump in dumps-{i}")
        dumps.extend(found)
    if rotate:
        check(all(any(r.source == log for r in records) for log in logs), "a log without records")
    match_records_and_dumps(records, dumps, run.pid)
    check(len(dumps) == len(records),
          f"{len(records)} records but {len(dumps)} dumps: a report lost its record or dump")
    s.check_dumps(dumps, by_code)

    raised = int(run.figures["raised"])
    s.figure(f"exceptions raised: {raised}, recorded: {len(workers)}, passed while a report "
             f"was in progress: {raised - len(workers)}")
    per_log = ", ".join(f"{os.path.basename(log)} {sum(r.source == log for r in records)}"
                        for log in logs)
    winners = len({(r.code >> 16) & 0xFF for r in workers})
    s.figure(f"records (incl. 2 probes): {len(records)} ({per_log}); dumps: {len(dumps)}; "
             f"threads with records: {winners} of {THREADS}; pace: {pace}")
    s.figure(f"setter rounds: {run.figures['setter_rounds']}; run: {run.figures['run_ms']} ms")


# --- 2. Two processes, one log -----------------------------------------------

SHARED_RAISES = 3000


def shared_log(s):
    s.mkdirs("dumps-0", "dumps-1")
    barrier = f"orvanthel-stress-{os.getpid()}-{int(time.time())}"
    deadline = time.monotonic() + HOST_TIMEOUT
    procs = [s.start(s.command("share", str(tag), str(SHARED_RAISES), barrier), f"host-{tag}")
             for tag in (0, 1)]
    runs = []
    try:
        for tag, p in enumerate(procs):
            code, out = s.finish(p, f"host-{tag}", deadline)
            print(f"host {tag}: exit {code}\n{out}")
            if code != 0:
                s.show_hang()
            check(code == 0, f"host {tag} exit code {code}")
            runs.append(HostRun(out))
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
    tags = {run.pid: tag for tag, run in enumerate(runs)}
    check(len(tags) == 2 and None not in tags, "the hosts did not finish their checks")

    records = parse_log(s.path("shared.txt"))
    software_exceptions_agree(records)
    last = {0: -1, 1: -1}
    counts = {0: 0, 1: 0}
    switches = 0
    for i, r in enumerate(records):
        check(r.pid in tags, f"{r}: pid {r.pid} is neither host")
        tag = tags[r.pid]
        check(r.code >> 24 == 0xE1 and (r.code >> 16) & 0xFF == tag,
              f"{r}: code {r.code:08x} was not raised by host {tag}")
        sequence = r.code & 0xFFFF
        check(last[tag] < sequence < SHARED_RAISES, f"{r}: repeated or out of order")
        last[tag] = sequence
        counts[tag] += 1
        if i > 0 and records[i - 1].pid != r.pid:
            switches += 1

    for tag, run in enumerate(runs):
        probe_log = s.path(f"probe-{tag}.txt")
        probes = parse_log(probe_log)
        base = 0xE2000000 | tag << 8
        only_codes(probes, [base, base + 1], probe_log)
        dumps = list_dumps(s.path(f"dumps-{tag}"))
        match_records_and_dumps(probes, dumps, run.pid)
        check(len(dumps) == 2, f"{len(dumps)} probe dumps of host {tag}")
        s.check_dumps(dumps, {r.code: r for r in probes})
    check(not os.path.exists(s.path("no-such-dir")), "the recorder created a dump directory")

    for tag in (0, 1):
        s.figure(f"host {tag}: raised {SHARED_RAISES}, records in the shared log "
                 f"{counts[tag]}, lost while the other held the file {SHARED_RAISES - counts[tag]}")
    s.figure(f"records in the shared log: {len(records)}, all whole; the writer changed "
             f"{switches} times")
    if switches == 0:
        s.figure("note: the two hosts never wrote in turn; the run proved little")


# --- 3. Faults inside a report -----------------------------------------------

def fault_during_report(s):
    s.mkdirs("dumps")
    run = s.run_host("inflight")
    waited = int(run.figures["waited_attempt"])
    records = parse_log(s.path("log.txt"))
    software_exceptions_agree(records)
    codes = {r.code for r in records}
    # Every attempt's report was recorded; the raise that met a report in
    # progress waited for its end and went unrecorded. Raises of earlier
    # attempts that came after their report were recorded themselves.
    expected = {0xE2000000, 0xE2000001} | {0xE1000000 + i for i in range(waited + 1)}
    check(expected <= codes, f"missing records: {sorted(expected - codes)}")
    check(0xE1010000 + waited not in codes, "the raise during the report was recorded")
    late = codes - expected
    check(late <= {0xE1010000 + i for i in range(waited)},
          f"recorded besides the expected: {[f'{c:08x}' for c in sorted(late)]}")
    dumps = list_dumps(s.path("dumps"))
    match_records_and_dumps(records, dumps, run.pid)
    check(len(dumps) == len(records), f"{len(records)} records, {len(dumps)} dumps")
    s.check_dumps(dumps, {r.code: r for r in records})
    s.figure(f"a raise on another thread during a report came back after the report, "
             f"unrecorded (attempt {waited + 1}; {len(late)} earlier raises came too late)")


def fault_in_setter(s):
    cases = 8
    s.mkdirs("cwd", "closing-dumps", *[f"dumps-{k}" for k in range(cases)],
             *[f"poisn-{k}" for k in range(cases)])
    run = s.run_host("setterfault", cwd=s.path("cwd"))
    check(len(run.cases) == cases, f"{len(run.cases)} cases ran")
    cwd_dumps = {d.path: d for d in list_dumps(s.path("cwd"))}
    claimed = set()

    def take_dump(candidates, code, stamp=None, thread=None):
        """The one dump of `code` (at `stamp`, of `thread`) among `candidates`."""
        found = []
        for d in candidates:
            if d.code != code or d.path in claimed or (stamp is not None and d.stamp != stamp):
                continue
            if thread is not None and read_dump_header(d.path)["thread_id"] != thread:
                continue
            found.append(d)
        check(len(found) == 1, f"{len(found)} dumps of {code:08x} where one was expected")
        claimed.add(found[0].path)
        return found[0]

    outcomes = []
    for k, name, fields in run.cases:
        setting_is_log = name.startswith("SetLogFile")
        faulted = fields["faulted"] == "1"
        tid = int(fields["tid"])
        before_log, after_log = s.path(f"log-{k}.txt"), s.path(f"after-{k}.txt")
        check(not os.path.exists(s.path(f"psn-{k}.txt")), f"{name}: a record went to a "
                                                          f"released string's path")
        check(not os.listdir(s.path(f"poisn-{k}")), f"{name}: a dump went to a released "
                                                    f"string's directory")
        before = parse_log(before_log) if os.path.exists(before_log) else []
        after = parse_log(after_log)
        software_exceptions_agree(before + after)
        own = list_dumps(s.path(f"dumps-{k}"))
        probe = 0xE2000000 | (k + 1) << 8
        av = [r for r in before if r.code == ACCESS_VIOLATION]
        first = [r for r in before if r.code == probe + 1]
        check(len(before) == len(av) + len(first), f"{name}: stray records in {before_log}")
        only_codes(after, [probe + 2], after_log)
        # What the setting read after the fault: the earlier value, or null.
        if setting_is_log:
            check(len(first) <= 1, f"{name}: {len(first)} records of the first probe")
            # The dump directory was untouched: every dump lands there.
            dump_places = list(own)
        else:
            check(len(first) == 1, f"{name}: the log was untouched, yet no first probe record")
            dump_places = own + [d for p, d in cwd_dumps.items()]
        outcome = "earlier value" if first else "null"
        if faulted:
            check(len(av) <= 1, f"{name}: {len(av)} records of one fault")
            check(not av or av[0].tid == tid,
                  f"{name}: the fault's record has tid {av[0].tid}, the thread was {tid}")
            if not setting_is_log:
                check(len(av) == 1, f"{name}: the log was untouched, yet no record of the fault")
            fault_dump = take_dump(dump_places, ACCESS_VIOLATION, av[0].stamp if av else None, tid)
            read = s.reader.read_minidump(fault_dump.path)
            check(read.reason.startswith("EXCEPTION_ACCESS_VIOLATION_READ"),
                  f"{fault_dump}: reason {read.reason}")
            check(read.address == run.noaccess,
                  f"{fault_dump}: fault address {read.address:#x}, page {run.noaccess:#x}")
            if fault_dump.path in cwd_dumps:
                outcome = "null"
        else:
            check(not av, f"{name}: a fault recorded although the setter returned")
        first_dump = take_dump(dump_places, probe + 1, first[0].stamp if first else None)
        if not setting_is_log:
            outcome = "null" if first_dump.path in cwd_dumps else "earlier value"
        second_dump = take_dump(own, probe + 2, after[0].stamp)
        records = {r.code: r for r in av + first + after}
        for d in [first_dump, second_dump]:
            if d.code in records:
                check_dump_against_record(d, records[d.code], read_dump_header(d.path), None)
        outcomes.append(f"{name}: faulted={int(faulted)}, the setting then read as the {outcome}")
    check(set(cwd_dumps) <= claimed, f"stray dumps in the current directory: "
                                     f"{sorted(set(cwd_dumps) - claimed)}")
    closing = parse_log(s.path("closing.txt"))
    only_codes(closing, [0xE2000000, 0xE200FF01], "closing.txt")
    closing_dumps = list_dumps(s.path("closing-dumps"))
    match_records_and_dumps(closing, closing_dumps, run.pid)
    check(len(closing_dumps) == 2, "closing dumps missing")
    s.check_dumps(closing_dumps, {r.code: r for r in closing})
    for line in outcomes:
        s.figure(line)


# --- 4. Load and unload cycles -----------------------------------------------

CYCLES = 500
DUMP_EVERY = 50
WARM_UP = 20
# PagefileUsage under Wine counts resident anonymous pages, which grows by
# tens of KiB as heap pages settle over the first few hundred cycles (229 to
# 233 KiB over 480 cycles under Wine 10 x64, flat after about 300), and hides
# a leak that fits in pages freed earlier: the bound is that it stops
# growing, the later half of the cycles growing it by at most half what the
# earlier half did, and PAGEFILE_SLACK_KIB more. A leak of a page a cycle,
# as memory the module reserved itself would leak, crosses that many times
# over; small leaks are the heap bounds' to catch. The busy bytes of the process heap, where
# the module allocates, move by a few dozen bytes: a tight one (18 bytes a
# cycle would cross it). Where HeapWalk shows small blocks only by the group
# they come from (Wine 10; Wine 8 shows each), a group of about 10 KiB may
# appear once, and a leak shows only by the groups it fills: a coarse bound,
# which a leaked path copy of 70 bytes a cycle still crosses. The Wine 8 run
# keeps the tight one. heap_walk_probe checks both claims on the Wine it
# runs under.
PAGEFILE_SLACK_KIB = 32
HEAP_BOUND_KIB = 8
HEAP_LEAK_CAUGHT = 18
HEAP_BOUND_GROUPED_KIB = 32
HEAP_LEAK_CAUGHT_GROUPED = 70
# The private address space reserved, committed or not: a thread's stack that
# is never released (256 KiB reserved for the report thread) shows here in
# full, where PagefileUsage sees only its few resident pages. It did not move
# at all across the cycles on any lane, with the thread on or off; a stack
# left behind in one cycle of a hundred would cross the bound.
ADDRESS_SPACE_BOUND_KIB = 1024


def load_cycles(s, report_thread=False):
    """With `report_thread`, each cycle turns the report thread on before
    arming: the host checks that it runs while armed and is gone after each
    unload, and the same bounds hold."""
    s.mkdirs("dumps")
    run = s.run_host("cycles", str(CYCLES), str(DUMP_EVERY), str(WARM_UP),
                     str(PAGEFILE_SLACK_KIB), str(HEAP_BOUND_KIB), str(HEAP_BOUND_GROUPED_KIB),
                     str(ADDRESS_SPACE_BOUND_KIB), "1" if report_thread else "0")
    records = parse_log(s.path("cycles.txt"))
    software_exceptions_agree(records)
    codes = [r.code for r in records]
    check(codes == [0xE3000000 + c for c in range(CYCLES)],
          f"{len(records)} records; one per cycle, in order, was expected")
    check(all(r.pid == run.pid for r in records), "a record of another process")
    dumps = list_dumps(s.path("dumps"))
    check(sorted(d.code for d in dumps) == [0xE3000000 + c for c in range(0, CYCLES, DUMP_EVERY)],
          f"dumps of cycles {[d.code & 0xFFFF for d in dumps]}")
    match_records_and_dumps(records, dumps, run.pid)
    s.check_dumps(dumps, {r.code: r for r in records})
    check(not os.path.exists(s.path("no-such-dir")), "the recorder created a dump directory")
    f = run.figures
    s.figure(f"{CYCLES} cycles: PagefileUsage {f['pagefile_after_warm_up']} bytes after "
             f"{WARM_UP} cycles, {f['pagefile_after_all']} after all, growth {f['growth']}: "
             f"{f['growth_earlier']} to cycle {f['middle']}, {f['growth_later']} after it "
             f"(at most half the first, and {PAGEFILE_SLACK_KIB} KiB)")
    s.figure(f"process heap in use: {f['heap_busy_after_warm_up']} bytes after {WARM_UP} "
             f"cycles, {f['heap_busy_after_all']} after all, growth {f['heap_growth']} "
             f"(bound {int(f['heap_bound']) // 1024} KiB; HeapWalk counts each small block: "
             f"{'yes' if f['heap_walk_exact'] == '1' else 'no, only their groups'})")
    s.figure(f"address space reserved: {f['address_space_after_warm_up']} bytes after "
             f"{WARM_UP} cycles, {f['address_space_after_all']} after all, growth "
             f"{f['address_space_growth']} (bound {ADDRESS_SPACE_BOUND_KIB} KiB)")
    s.figure(f"handles: {f['handles_at_start']} before the first load, "
             f"{f['handles_after_warm_up']} after {WARM_UP} cycles, {f['handles_after_all']} "
             f"after all")
    s.figure(f"threads: {f['threads_at_start']} before the first load, "
             f"{f['threads_armed_least']} to {f['threads_armed_most']} while armed, "
             f"{f['threads_after_warm_up']} after {WARM_UP} cycles, {f['threads_after_all']} "
             f"after all; back to {f['threads_at_start']} at most "
             f"{f['longest_thread_end_ms']} ms after an unload")
    s.figure(f"records {len(records)}, dumps {len(dumps)}; after the last unload the exception "
             f"reached the host and the log stayed at {f['log_bytes_after_last_unload']} bytes")


# --- The platform fact behind the handle counts ----------------------------

def handle_count_probe(s):
    started = time.monotonic()
    code, out = s.finish(s.start([s.args.wine_run, s.args.host], "probe"), "probe",
                         started + HOST_TIMEOUT)
    print(out)
    check(code == 0, f"the probe says the handle count cannot be trusted (exit {code})")


# --- The platform fact behind the heap bounds of the load cycles -------------

def heap_walk_probe(s):
    started = time.monotonic()
    command = [s.args.wine_run, s.args.host, str(CYCLES - WARM_UP), str(HEAP_BOUND_KIB),
               str(HEAP_LEAK_CAUGHT), str(HEAP_BOUND_GROUPED_KIB), str(HEAP_LEAK_CAUGHT_GROUPED)]
    code, out = s.finish(s.start(command, "probe"), "probe", started + HOST_TIMEOUT)
    print(out)
    check(code == 0, f"the probe says a leak would pass the load-cycle bound (exit {code})")


SCENARIOS = {
    "handle_count_probe": handle_count_probe,
    "heap_walk_probe": heap_walk_probe,
    "crowd_rotating": lambda s: crowd(s, rotate=True),
    "crowd_fixed": lambda s: crowd(s, rotate=False),
    "shared_log": shared_log,
    "fault_during_report": fault_during_report,
    "fault_in_setter": fault_in_setter,
    "load_cycles": load_cycles,
    "load_cycles_report_thread": lambda s: load_cycles(s, report_thread=True),
}


OPTIONS = {"--wine-run": {"required": True}, "--host": {"required": True},
           "--module": {"default": ""}}


if __name__ == "__main__":
    sys.exit(run_checks(SCENARIOS, OPTIONS, lambda args: Scenario(args, minidump_reader),
                        caught=(minidump_reader.UnreadableDump,)))

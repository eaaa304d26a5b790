"""Runs one probe of probe_host under Wine and asserts what the Wine it runs
under does: the behaviour that a report written by a thread of the
recorder's own depends on. Where Wine versions or architectures differ, the
expectation is a table by (Wine's major version, architecture), so that a
Wine that changes shows up here first.

usage: probes_test.py PROBE --wine-run W --host EXE --fixture DLL --arch x86|x64 --work DIR
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import time

from driver_support import (Hung, check, exit_code, read_text, run_program,
                            start_program, windows_path)
from minidump_reader import UnreadableDump, read_minidump

HOST_TIMEOUT = 120  # seconds; hang detection only
# A process that has not ended this long after its recursion began is taken
# to live on: where they end at all, the same hosts end within 0.3 s, or
# 0.9 s with a dump of the overflowing thread written first.
ALIVE_AFTER = 3.0
# What a dump that cannot end is given before the driver takes it for hung:
# where it returns, it takes about 0.1 s.
DUMP_HANG_AFTER = 5.0


class Probe:
    def __init__(self, args):
        self.args = args
        self.runs = 0
        self.figures = []
        version = subprocess.run([args.wine_run, "--version"], capture_output=True, text=True,
                                 stdin=subprocess.DEVNULL).stdout.strip()
        match = re.match(r"wine-(\d+)\.", version)
        self.wine = int(match.group(1)) if match else 0
        self.lane = (self.wine, args.arch)
        self.version = version
        check(self.wine in (8, 10), f"no expectations for {version}")

    def path(self, *names):
        return os.path.join(self.args.work, *names)

    def run(self, *host_args, timeout=HOST_TIMEOUT):
        """The host to its end; its output, or None when it hung."""
        name = f"run-{self.runs}"
        self.runs += 1
        try:
            done = run_program([self.args.wine_run, self.args.host, *host_args], self.args.work,
                               name, timeout)
        except Hung:
            print(f"$ {' '.join(host_args)}: still running after {timeout:.0f} s")
            print(read_text(self.path(f"{name}.out")), end="")
            return None
        print(f"$ {' '.join(host_args)}: exit {done.returncode}")
        print(done.stdout, end="")
        check("FAIL" not in done.stdout, f"{' '.join(host_args)}: the host failed")
        return done

    def figure(self, text):
        self.figures.append(text)


def values(text, prefix):
    """key=value words of the first line that starts with `prefix`."""
    for line in text.splitlines():
        if line.startswith(prefix):
            return {k: v for k, v in (w.split("=", 1) for w in line.split() if "=" in w)}
    return None


def by_lane(probe, table):
    return table[probe.lane]


# --- stack overflow -------------------------------------------------------------

SLOTS = ("magic recursing handler_calls handler_code handler_stack stack_base helper_woke "
         "dump_ok dump_error dump_size overflowed_exit helper_ending deepest handler_thread "
         "recursing_thread handover_returned usable_bottom teb_stack_limit").split()

# Whether a first vectored handler is called for the overflow of the main
# thread. Wine 10 on x64 was seen both ways from one run to the next: it
# calls the handler with a few hundred bytes left, or ends the thread at once
# (None: either).
MAIN_HANDLER_CALLED = {(8, "x86"): True, (8, "x64"): True, (10, "x86"): True, (10, "x64"): None}
# Whether the hand-over fits in what the worker's handler has left (so that
# its dump is written): on Wine 10 x64 the handler has about 100 bytes and
# dies inside its wait.
WORKER_HANDOVER_FITS = {(8, "x86"): True, (8, "x64"): True, (10, "x86"): True,
                        (10, "x64"): False}
# The exit code of a process whose main thread overflowed, unarmed. With a
# thread of the recorder's own that ends before or after the main thread,
# Wine's exit code then depends on which thread ended last (Wine 8 on x86
# ends with 0 once any thread of the process has ended before): the
# solution is held to ending the process, not to this code.
MAIN_EXIT_UNARMED = {(8, "x86"): 1, (8, "x64"): 0, (10, "x86"): 1, (10, "x64"): 1}
# The same process's exit code with the solution (the helper thread ends
# after the overflow's dump, before the overflowing thread is ended), and
# with a helper that instead outlives the dump and ends with the main
# thread, with its exit code ("keeper"). On Wine 10 x64 the handler is not
# always called, and the helper then ends with the main thread either way
# (None: either code).
MAIN_EXIT_SOLUTION = {(8, "x86"): 0, (8, "x64"): 0, (10, "x86"): 1, (10, "x64"): None}
MAIN_EXIT_KEEPER = {(8, "x86"): 0, (8, "x64"): 0, (10, "x86"): 0, (10, "x64"): 0}


class Overflow:
    def __init__(self, returncode, alive, after, slots, stdout):
        self.returncode = returncode
        self.alive = alive
        self.after = after  # s from the recursion's start to the end (or to giving up)
        self.slots = slots
        self.stdout = stdout

    def left(self):
        s = self.slots
        return s["handler_stack"] - s["stack_base"] if s["handler_calls"] else None

    def usable(self):
        s = self.slots
        return s["handler_stack"] - s["usable_bottom"] if s["usable_bottom"] else None

    def committed(self):
        """Below the handler's frame, to the stack limit that the thread's
        environment block names."""
        s = self.slots
        return s["handler_stack"] - s["teb_stack_limit"] if s["handler_calls"] else None


def overflow(probe, where, mode, park):
    """Runs one overflow case; the clock starts when the recursion does."""
    name = f"overflow-{where}-{mode}-{park}"
    slots_path = probe.path(f"{name}.slots")
    out_path, err_path = probe.path(f"{name}.out"), probe.path(f"{name}.err")
    command = [probe.args.wine_run, probe.args.host, "overflow", where, mode, park,
               windows_path(slots_path)]
    started = time.monotonic()
    process = start_program(command, out_path, err_path)
    recursing = None
    while process.poll() is None and time.monotonic() - started < HOST_TIMEOUT:
        if recursing is None and os.path.exists(slots_path) and os.path.getsize(slots_path) >= 16:
            with open(slots_path, "rb") as f:
                if struct.unpack("<QQ", f.read(16))[1] == 1:
                    recursing = time.monotonic()
        if recursing is not None and time.monotonic() - recursing > ALIVE_AFTER:
            break
        time.sleep(0.005)
    alive = process.poll() is None
    if alive:
        process.kill()
        process.wait()
    after = time.monotonic() - (recursing or started)
    with open(slots_path, "rb") as f:
        slots = dict(zip(SLOTS, struct.unpack(f"<{len(SLOTS)}Q", f.read(8 * len(SLOTS)))))
    run = Overflow(None if alive else process.returncode, alive, after, slots, read_text(out_path))
    print(f"{name}: {'alive' if alive else f'exit {run.returncode}'} after {after:.2f} s; "
          f"handler calls {slots['handler_calls']}, stack above its base at the handler "
          f"{run.left()}, writable below the handler {run.usable()}; helper woke "
          f"{slots['helper_woke']}, dump ok {slots['dump_ok']} ({slots['dump_size']} B)")
    return run


def stack_overflow(probe):
    main_called = by_lane(probe, MAIN_HANDLER_CALLED)
    unarmed_exit = by_lane(probe, MAIN_EXIT_UNARMED)

    unarmed = overflow(probe, "main", "unarmed", "0")
    check(not unarmed.alive and unarmed.returncode == unarmed_exit,
          f"main, unarmed: {'alive' if unarmed.alive else unarmed.returncode}, "
          f"{unarmed_exit} expected")
    parked = overflow(probe, "main", "unarmed", "1")
    check(parked.alive, "main, unarmed, with a thread of the host parked: the process ended; "
          "Wine was seen to end only the overflowing thread")
    handler = overflow(probe, "main", "handler", "0")
    called = handler.slots["handler_calls"] == 1
    check(main_called is None or called == main_called,
          f"main: the first handler was called {handler.slots['handler_calls']} times")
    naive = overflow(probe, "main", "handover", "0")
    check(naive.alive, "main, a report thread that only waits for work: the process ended; "
          "it was seen to keep the process alive")
    solution = overflow(probe, "main", "solution", "0")
    check(not solution.alive and solution.after < 2.0,
          f"main, the solution: {'alive' if solution.alive else 'ended'} after "
          f"{solution.after:.2f} s; its end within 2 s expected")
    check(solution.slots["helper_ending"] in (1, 2),
          "main, the solution: its thread did not end itself")
    solution_parked = overflow(probe, "main", "solution", "1")
    check(solution_parked.alive, "main, the solution with a thread of the host parked: the "
          "process ended, unarmed it lives on")
    keeper = overflow(probe, "main", "keeper", "0")
    check(not keeper.alive and keeper.after < 2.0,
          f"main, a helper that ends with the main thread: {'alive' if keeper.alive else 'ended'}"
          f" after {keeper.after:.2f} s; its end within 2 s expected")
    for run, table, what in ((solution, MAIN_EXIT_SOLUTION, "the solution"),
                             (keeper, MAIN_EXIT_KEEPER, "a helper that ends with it")):
        expected = by_lane(probe, table)
        check(run.alive or expected is None or run.returncode == expected,
              f"main, {what}: exit {run.returncode}, {expected} expected")
    # The thread's own record of its stack's lowest committed page is the
    # lowest writable one: what a handler can read without a call.
    for run in (solution, keeper):
        check(run.usable() is None or run.committed() == run.usable(),
              f"main: {run.committed()} B to the TEB's stack limit, {run.usable()} B writable")

    worker = {mode: overflow(probe, "worker", mode, "0")
              for mode in ("unarmed", "handler", "handover", "solution", "keeper")}
    fits = by_lane(probe, WORKER_HANDOVER_FITS)
    for mode, run in worker.items():
        check(not run.alive and run.returncode == 0 and "worker ended exit=0x0" in run.stdout,
              f"worker, {mode}: the worker's overflow did not end just the worker")
        if mode != "unarmed":
            check(run.slots["handler_calls"] == 1, f"worker, {mode}: the handler was not called")
        if mode in ("handover", "solution", "keeper"):
            check(run.usable() is None or run.committed() == run.usable(),
                  f"worker, {mode}: {run.committed()} B to the TEB's stack limit, "
                  f"{run.usable()} B writable")
            check((run.slots["dump_ok"] == 1 and run.slots["handover_returned"] == 1) == fits,
                  f"worker, {mode}: the hand-over {'failed' if fits else 'fitted'} "
                  f"(dump ok {run.slots['dump_ok']})")

    how = "ended it by ending with the main thread" if solution.slots["helper_ending"] == 2 \
        else "wrote the dump and ended itself"
    probe.figure(
        f"main thread: handler {'called' if called else 'not called'}"
        + (f", {handler.left()} B above the stack's base" if called else "")
        + (f", {solution.usable()} B writable below it" if solution.usable() else "")
        + f"; unarmed exit {unarmed.returncode} after {unarmed.after:.2f} s; with a parked "
        f"thread of the host the process lives on; a report thread that only waits keeps it "
        f"alive; the solution's thread {how}"
        + (f" (dump {solution.slots['dump_size']} B)" if solution.slots["dump_ok"] else "")
        + f", the process ended with {solution.returncode} {solution.after:.2f} s after the "
        f"overflow began; a helper that outlives the dump and ends with the main thread: exit "
        f"{keeper.returncode}")
    w = worker["solution"]
    probe.figure(f"worker: handler called, {worker['handler'].left()} B above the stack's base"
                 + (f", {w.usable()} B writable below it" if w.usable() else "")
                 + "; the process goes on (worker exit 0); hand-over "
                 + (f"fits: dump {w.slots['dump_size']} B" if fits else "does not fit"))


# --- the hand-over's stack ----------------------------------------------------------

# What handing over and waiting may take beyond the platform's dispatch to
# an empty first handler (measured 216 to 744 B).
HANDOVER_BOUND = 1024


def handover_stack(probe):
    run = probe.run("handover-need")
    if run is None:
        check(False, "handover-need hung")
        return
    need = {k: int(v) for k, v in (line.split()[1].split("=") for line in run.stdout.splitlines()
                                   if line.startswith("need "))}
    extra = {k: need[k] - need["empty"] for k in need if k != "empty"}
    check(0 < extra["handover"] <= HANDOVER_BOUND,
          f"the hand-over takes {extra['handover']} B beyond the dispatch, bound {HANDOVER_BOUND}")
    check(extra["system_time"] <= extra["local_time"],
          "GetSystemTimeAsFileTime took more stack than GetLocalTime")
    check("handed_over 6" in run.stdout, "the partner thread did not take every hand-over")
    probe.figure(f"dispatch to an empty first handler {need['empty']} B; beyond it: hand-over "
                 f"(SetEvent, WaitForSingleObject) {extra['handover']} B, GetLocalTime "
                 f"{extra['local_time']} B, GetSystemTimeAsFileTime {extra['system_time']} B, "
                 f"both {extra['handover_local_time']} B")


# --- what the first dump loads -------------------------------------------------------

DUMP_LOADS = {8: ["version.dll"], 10: []}


def dump_loads(probe):
    for session in ("0", "1"):
        run = probe.run("dump-loads", windows_path(probe.args.work), session)
        if run is None:
            check(False, "dump-loads hung")
            return
        loaded = sorted(line.split()[1].lower() for line in run.stdout.splitlines()
                        if line.startswith("loaded "))
        again = [line for line in run.stdout.splitlines() if line.startswith("loaded_by_second")]
        check(loaded == DUMP_LOADS[probe.wine],
              f"session {session}: the first dump loaded {loaded}, {DUMP_LOADS[probe.wine]} "
              "expected")
        check(not again, f"session {session}: the second dump loaded {again}")
        probe.figure(f"symbol session {session}: the first dump loads {loaded or 'nothing'}, "
                     "the second nothing")


# --- dump types ------------------------------------------------------------------------

def dump_types(probe):
    run = probe.run("dump-types", windows_path(probe.args.work))
    if run is None:
        check(False, "dump-types hung")
        return
    types = re.findall(r"^type (0x[0-9A-F]+) ok=(\d)", run.stdout, re.M)
    refused = [t for t, ok in types if ok != "1"]
    check(len(types) >= 30 and not refused, f"refused: {refused}")
    probe.figure(f"{len(types)} dump types tried (every flag but the three that copy the "
                 f"memory, and 0xFE000000, outside every flag Windows knows): none refused")


# --- what a dump asks of its callback --------------------------------------------------

# MINIDUMP_CALLBACK_TYPE: what each Wine asks (Windows asks more, among them
# IncludeThreadCallback, 7, before ThreadCallback).
MODULE_CALLBACK, THREAD_CALLBACK = 0, 1


def dump_thread_list(path):
    """{thread id: bytes of its stack written into the dump} from a dump's
    thread list, and whether the stream's size is what its count of threads
    takes."""
    with open(path, "rb") as f:
        data = f.read()
    _, _, streams, directory = struct.unpack_from("<IIII", data, 0)
    for i in range(streams):
        kind, size, rva = struct.unpack_from("<III", data, directory + 12 * i)
        if kind == 3:
            (count,) = struct.unpack_from("<I", data, rva)
            threads = {}
            for j in range(count):
                fields = struct.unpack_from("<IIIIQQII", data, rva + 4 + 48 * j)
                threads[fields[0]] = fields[6] if fields[7] != 0 else 0
            return threads, size == 4 + 48 * count
    return {}, False


def dump_callbacks(probe):
    run = probe.run("dump-callbacks", windows_path(probe.args.work))
    if run is None:
        check(False, "dump-callbacks hung")
        return
    parked = int(re.search(r"^parked tid=(\d+)", run.stdout, re.M).group(1))
    dumps = {}
    for line in run.stdout.splitlines():
        if line.startswith("callbacks "):
            fields = dict(w.split("=", 1) for w in line.split()[1:]
                          if not re.match(r"t\d+=", w))
            types = {int(t): (int(n), int(first), int(last)) for t, n, first, last in
                     re.findall(r" t(\d+)=(\d+)@(\d+)-(\d+)", line)}
            dumps[(int(fields["type"]), fields["left_out"])] = (fields, types)
    if not check(len(dumps) == 5, f"{len(dumps)} dumps of the five"):
        return
    for (dump_type, left_out), (fields, asked) in dumps.items():
        check(fields["ok"] == "1", f"type {dump_type}, {left_out} left out: the dump failed")
        check(set(asked) == {MODULE_CALLBACK, THREAD_CALLBACK},
              f"type {dump_type}: Wine asked callbacks of types {sorted(asked)}")
    path = probe.path("callbacks-0-{}.dmp")
    threads, sound = dump_thread_list(path.format("nothing"))
    check(sound and threads.get(parked, 0) > 0, f"the parked thread in a whole dump: {threads}")
    # The thread left out whole leaves a thread list whose size still counts
    # it, which Breakpad's reader refuses.
    threads, sound = dump_thread_list(path.format("thread"))
    check(parked not in threads and not sound,
          f"with its write flags cleared: threads {threads}, stream size sound {sound}")
    try:
        read_minidump(path.format("thread"))
        refused = False
    except UnreadableDump:
        refused = True
    check(refused, "Breakpad's reader read the dump whose thread list size is wrong")
    # Its stack alone left out: the thread is there, with no stack written.
    threads, sound = dump_thread_list(path.format("stack"))
    check(sound and threads.get(parked) == 0 and len(threads) == 2,
          f"with ThreadWriteStack cleared: threads {threads} (bytes of stack written)")
    read_minidump(path.format("stack"))
    full, asked = dumps[(2, "nothing")]
    last = max(last for _, _, last in asked.values())
    # The whole memory is copied after the last callback: no sign of progress.
    check(last * 4 < int(full["ms"]),
          f"a full-memory dump of {full['ms']} ms asked its last callback after {last} ms")
    probe.figure(f"callbacks asked: ModuleCallback and ThreadCallback only (no "
                 f"IncludeThreadCallback); a thread whose write flags are all cleared is left "
                 f"out, but the thread list's size still counts it (Breakpad refuses the dump); "
                 f"with ThreadWriteStack cleared the thread stays, with no stack; a full-memory "
                 f"dump of {full['ms']} ms ({int(full['size']) >> 20} MiB) asks its last "
                 f"callback after {last} ms, none while it copies the memory")


# --- the loader lock's owner ----------------------------------------------------------

def loader_lock_owner(probe):
    run = probe.run("loader-owner", windows_path(probe.args.fixture))
    if run is None:
        check(False, "loader-owner hung")
        return
    owners = re.findall(r"^(?:fixture )?(\w+) owner loader_lock_owner=(\d+) self=(\d+)"
                        r"(?: holder=(\d+))?", run.stdout, re.M)
    seen = {}
    for where, owner, self_id, holder in owners:
        seen.setdefault(where, []).append((int(owner), int(self_id), int(holder or 0)))
    for where in ("attach", "handler", "detach", "exit"):
        check(where in seen and all(o == s for o, s, _ in seen[where]),
              f"{where}: the owner is not the thread inside the loader: {seen.get(where)}")
    for where in ("main", "after_load", "after_free", "after_release"):
        check(where in seen and all(o == 0 for o, _, _ in seen[where]),
              f"{where}: an owner where none holds the lock: {seen.get(where)}")
    other = seen.get("other", [(0, 0, 0)])[0]
    check(other[0] == other[2] and other[0] != other[1],
          f"another thread in DllMain: owner {other[0]}, holder {other[2]}, asking {other[1]}")
    probe.figure("the loader lock's OwningThread names the thread in DllMain (attach, detach "
                 "by FreeLibrary, detach at exit, a handler on that thread), another thread "
                 "in a DllMain when asked from outside, and 0 when none holds it")


# --- dumps under the loader lock -------------------------------------------------------

# Whether MiniDumpWriteDump returns when the calling thread holds the loader
# lock (called by a DllMain). When another thread sits in a DllMain for 2 s,
# every Wine's dump waits for it to let go, and returns.
DUMP_BY_HOLDER_RETURNS = {8: True, 10: False}
HOLD_MS = 2000


def dump_under_loader_lock(probe):
    work = windows_path(probe.args.work)
    fixture = windows_path(probe.args.fixture)
    started = time.monotonic()
    run = probe.run("dump-in-dllmain", fixture, work, timeout=DUMP_HANG_AFTER)
    returned = run is not None and "fixture attach dump ok=1" in run.stdout
    expected = DUMP_BY_HOLDER_RETURNS[probe.wine]
    outcome = "returned" if returned else "never returned"
    check(returned == expected, f"a dump by the thread in DllMain {outcome}; "
          f"{'returns' if expected else 'hangs'} expected")
    if returned:
        d = values(run.stdout, "fixture attach dump ok")
        probe.figure(f"a dump by the thread that holds the loader lock returns: {d['ms']} ms, "
                     f"{d['size']} B")
    else:
        size = os.path.getsize(probe.path("in-dllmain.dmp")) if os.path.exists(
            probe.path("in-dllmain.dmp")) else None
        probe.figure(f"a dump by the thread that holds the loader lock never returns (given "
                     f"{time.monotonic() - started:.0f} s; the file holds {size} B meanwhile)")

    run = probe.run("dump-while-held", fixture, work, str(HOLD_MS),
                    timeout=DUMP_HANG_AFTER + HOLD_MS / 1000)
    d = values(run.stdout, "dump ok") if run is not None else None
    if check(d is not None and d["ok"] == "1", "a dump while another thread sits in DllMain "
             "never returned"):
        check(int(d["ms"]) >= HOLD_MS - 50, f"the dump took {d['ms']} ms: it did not wait for "
              f"the loader lock held for {HOLD_MS} ms")
        probe.figure(f"a dump while another thread sits in DllMain for {HOLD_MS} ms waits for "
                     f"it: {d['ms']} ms")


# --- a thread of a DLL's own at its detach ----------------------------------------------

# TerminateThread at FreeLibrary's detach: the thread ends at once, but its
# stack stays reserved (about 2 MiB a thread). On Wine 10 x86 the process
# was also seen to crash, in some runs of 50 cycles (None: either).
TERMINATE_CRASHES = {(8, "x86"): False, (8, "x64"): False, (10, "x86"): None,
                     (10, "x64"): False}
TERMINATE_CYCLES = 20
TERMINATE_LEAK_PER_CYCLE = 1024 * 1024  # at least; 2 MiB were seen
SLEEP_CYCLES = 500


def park_detach(probe, how, cycles, bound_ms):
    run = probe.run("park-detach", windows_path(probe.args.fixture), how, str(cycles),
                    str(bound_ms))
    if run is None:
        check(False, f"park-detach {how} hung")
        return None, None
    after = values(run.stdout, "after cycles")
    return run, after


def counts(after, key):
    before, end = after[key].split("->")
    return int(before), int(end)


def thread_at_detach(probe):
    # Waking it to return: its end needs the loader lock that the detach holds.
    run, after = park_detach(probe, "return", 2, 1000)
    if run is not None:
        stops = re.findall(r"how=return asked=1 ended=(\d) ms=(\d+)", run.stdout)
        check(len(stops) == 2 and all(e == "0" and int(ms) >= 1000 for e, ms in stops),
              f"a woken thread ended within its detach: {stops}")
        check(after is not None and int(after["gone_after_free_ms"]) < 1000,
              "the woken thread did not end once FreeLibrary had returned")
        probe.figure("woken to return at detach: the wait times out (the thread's end needs "
                     f"the loader lock); it ends {after['gone_after_free_ms']} ms after "
                     "FreeLibrary at most")

    run, after = park_detach(probe, "terminate", TERMINATE_CYCLES, 5000)
    crashes = by_lane(probe, TERMINATE_CRASHES)
    if run is not None:
        crashed = run.returncode != 0
        check(crashes is None or crashed == crashes,
              f"TerminateThread at detach: exit {run.returncode}, "
              f"{'a crash' if crashes else '0'} expected")
        if not crashed and after is not None:
            reserved = counts(after, "reserved")
            grown = reserved[1] - reserved[0]
            check(grown >= TERMINATE_LEAK_PER_CYCLE * (TERMINATE_CYCLES - 2),
                  f"TerminateThread left {grown} B reserved over {TERMINATE_CYCLES - 2} cycles")
            probe.figure(f"TerminateThread at detach: the thread ends at once, but "
                         f"{grown / (TERMINATE_CYCLES - 2) / 1048576:.2f} MiB of address space "
                         "stay reserved per cycle")
        elif crashed:
            probe.figure(f"TerminateThread at detach: the process crashed (exit {run.returncode})")

    run, after = park_detach(probe, "sleep", SLEEP_CYCLES, 5000)
    if run is not None and check(after is not None and run.returncode == 0,
                                 f"the sleeping thread's stop failed: exit {run.returncode}"):
        for key in ("threads", "handles", "reserved"):
            before, end = counts(after, key)
            check(before == end, f"{key}: {before} before, {end} after {SLEEP_CYCLES} cycles")
        stops = re.findall(r"how=sleep parked=(\d) looks=(\d+) queued=(\d)", run.stdout)
        check(len(stops) == SLEEP_CYCLES and all(p == "1" and q == "1" for p, _, q in stops),
              "a stop found the sleeping thread not parked")
        probe.figure(f"an APC of ExitThread to a thread in SleepEx, seen outside the DLL: "
                     f"{SLEEP_CYCLES} cycles, threads {after['threads']}, handles "
                     f"{after['handles']}, reserved {after['reserved']} B, gone "
                     f"{after['gone_after_free_ms']} ms after FreeLibrary at most; looked "
                     f"twice or more in {sum(int(n) > 1 for _, n, _ in stops)} cycles")
    if run is not None:
        check("fixture exit parked-alive alive=0" in run.stdout,
              "at process exit the DLL's thread still ran")
        probe.figure("at process exit the detach finds the DLL's thread already ended")


PROBES = {
    "stack_overflow": stack_overflow,
    "handover_stack": handover_stack,
    "dump_loads": dump_loads,
    "dump_types": dump_types,
    "dump_callbacks": dump_callbacks,
    "loader_lock_owner": loader_lock_owner,
    "dump_under_loader_lock": dump_under_loader_lock,
    "thread_at_detach": thread_at_detach,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("probe", choices=sorted(PROBES))
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--arch", required=True, choices=("x86", "x64"))
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    probe = Probe(args)
    started = time.monotonic()
    PROBES[args.probe](probe)
    print(f"figures of {args.probe} under {probe.version}, {args.arch} "
          f"({time.monotonic() - started:.1f} s):")
    for line in probe.figures:
        print(f"  {line}")
    return exit_code(f"PASS {args.probe}")


if __name__ == "__main__":
    sys.exit(main())

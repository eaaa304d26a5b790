"""Runs one probe of probe_host under Wine and prints what the Wine it runs
under does where a report written by a thread of the recorder's own depends
on it: each probe's value is its figures. It asserts only what the
recorder's own code assumes of the platform and could not keep its promises
without (each such check says which), and what makes a probe's reading
valid; the rest, which differs from one Wine build to the next, is printed.

usage: probes_test.py PROBE --wine-run W --host EXE --fixture DLL --arch x86|x64 --work DIR
"""

import os
import re
import struct
import sys
import time

from driver_support import (Hung, check, read_text, run_checks, run_program, start_program,
                            wine_version, windows_path)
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
        self.heading = f"{wine_version(args.wine_run)}, {args.arch}"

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


# --- stack overflow -------------------------------------------------------------

SLOTS = ("magic recursing handler_calls handler_code handler_stack stack_base helper_woke "
         "dump_ok dump_error dump_size overflowed_exit helper_ending deepest handler_thread "
         "recursing_thread handover_returned usable_bottom teb_stack_limit").split()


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


def ending(run):
    return "alive" if run.alive else f"exit {run.returncode}"


def handler_seen(run):
    if not run.slots["handler_calls"]:
        return "no handler called"
    usable = f", {run.usable()} B writable below it" if run.usable() is not None else ""
    return f"handler called, {run.left()} B above the stack's base{usable}"


def room_readable(run, what):
    """What the recorder reads without a call, the stack limit that the
    thread's environment block names, never promises more room than is
    writable: StackRoomBelow decides from it whether a hand-over fits, and
    one that does not fit ends the thread inside the recorder's handler."""
    if run.usable() is not None:
        check(run.committed() <= run.usable(),
              f"{what}: {run.committed()} B to the TEB's stack limit, but only {run.usable()} B "
              "writable")


MAIN_MODES = ("unarmed", "handler", "handover", "solution", "keeper", "terminated")
WORKER_MODES = ("unarmed", "handler", "handover", "solution", "keeper", "terminated")


def stack_overflow(probe):
    main = {mode: overflow(probe, "main", mode, "0") for mode in MAIN_MODES}
    parked = {mode: overflow(probe, "main", mode, "1") for mode in ("unarmed", "solution")}
    for mode in ("handover", "solution", "keeper", "terminated"):
        room_readable(main[mode], f"main, {mode}")
    unarmed = main["unarmed"]
    probe.figure(f"main thread: {handler_seen(main['solution'])}; unarmed {ending(unarmed)} "
                 f"after {unarmed.after:.2f} s, {ending(parked['unarmed'])} with a parked "
                 f"thread of the host's own")
    for mode, what in (("handover", "a helper that only waits for work"),
                       ("solution", "a helper that ends itself after the dump"),
                       ("keeper", "a helper that ends with the main thread, with its code"),
                       ("terminated", "a helper that the overflowing thread ends after the "
                                      "dump")):
        run = main[mode]
        dump = f", dump {run.slots['dump_size']} B" if run.slots["dump_ok"] else ""
        probe.figure(f"main thread, {what}: {ending(run)} after {run.after:.2f} s{dump} "
                     f"(unarmed {ending(unarmed)})")
    probe.figure(f"main thread, a helper that ends itself, with a parked thread of the host's "
                 f"own: {ending(parked['solution'])}")

    worker = {mode: overflow(probe, "worker", mode, "0") for mode in WORKER_MODES}
    for mode in ("handover", "solution", "keeper", "terminated"):
        room_readable(worker[mode], f"worker, {mode}")
    for mode, run in worker.items():
        alone = "worker ended exit=0x0" in run.stdout
        fits = run.slots["dump_ok"] == 1 and run.slots["handover_returned"] == 1
        probe.figure(f"worker, {mode}: {handler_seen(run)}; {ending(run)}, "
                     f"{'the worker alone ended' if alone else 'the worker did not end alone'}"
                     + (f"; the hand-over {'fitted' if fits else 'did not fit'}"
                        if mode not in ("unarmed", "handler") else ""))


# --- the hand-over's stack ----------------------------------------------------------

def handover_stack(probe):
    run = probe.run("handover-need")
    if run is None:
        check(False, "handover-need hung")
        return
    need = {k: int(v) for k, v in (line.split()[1].split("=") for line in run.stdout.splitlines()
                                   if line.startswith("need "))}
    extra = {k: need[k] - need["empty"] for k in need if k != "empty"}
    # The reading is valid only when the partner took every hand-over. What
    # the recorder's own hand-over takes is held to its threshold by
    # tests/edge (stack_needs).
    check("handed_over 6" in run.stdout, "the partner thread did not take every hand-over")
    probe.figure(f"dispatch to an empty first handler {need['empty']} B; beyond it: hand-over "
                 f"(SetEvent, WaitForSingleObject) {extra['handover']} B, GetLocalTime "
                 f"{extra['local_time']} B, GetSystemTimeAsFileTime {extra['system_time']} B, "
                 f"both {extra['handover_local_time']} B")


# --- what the first dump loads -------------------------------------------------------

# What the report thread preloads (report_thread.cpp, kPreloads): a first
# dump that loads anything else would take the loader lock in a report,
# which the recorder's promise for crashes under that lock relies on not
# doing.
PRELOADED = {"version.dll", "dbgcore.dll"}


def dump_loads(probe):
    for session in ("0", "1"):
        run = probe.run("dump-loads", windows_path(probe.args.work), session)
        if run is None:
            check(False, "dump-loads hung")
            return
        loaded = sorted(line.split()[1].lower() for line in run.stdout.splitlines()
                        if line.startswith("loaded "))
        again = [line for line in run.stdout.splitlines() if line.startswith("loaded_by_second")]
        check(set(loaded) <= PRELOADED,
              f"session {session}: the first dump loaded {loaded}, beyond what the report "
              f"thread preloads ({sorted(PRELOADED)})")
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
    check(len(types) >= 30, f"{len(types)} dump types tried")
    probe.figure(f"{len(types)} dump types tried (every flag but the three that copy the "
                 f"memory, and 0xFE000000, outside every flag Windows knows): "
                 f"{'refused ' + ', '.join(refused) if refused else 'none refused'}")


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
    asked_types = sorted({t for _, asked in dumps.values() for t in asked})
    path = probe.path("callbacks-0-{}.dmp")
    threads, sound = dump_thread_list(path.format("nothing"))
    check(sound and threads.get(parked, 0) > 0, f"the parked thread in a whole dump: {threads}")
    # The thread left out whole: what becomes of the thread list.
    threads, sound = dump_thread_list(path.format("thread"))
    try:
        read_minidump(path.format("thread"))
        whole_readable = "Breakpad reads it"
    except UnreadableDump:
        whole_readable = "Breakpad refuses it"
    # Its stack alone left out, as the recorder leaves out the report
    # thread's: the thread stays, with no stack written, and the dump reads
    # whole. The report thread's dumps rely on it.
    stack_threads, stack_sound = dump_thread_list(path.format("stack"))
    check(stack_sound and stack_threads.get(parked) == 0 and len(stack_threads) == 2,
          f"with ThreadWriteStack cleared: threads {stack_threads} (bytes of stack written)")
    try:
        read_minidump(path.format("stack"))
    except UnreadableDump as error:
        check(False, f"with ThreadWriteStack cleared the dump does not read: {error}")
    full, asked = dumps[(2, "nothing")]
    last = max(last for _, _, last in asked.values())
    probe.figure(f"callbacks asked: types {asked_types} (0 ModuleCallback, 1 ThreadCallback); a "
                 f"thread whose write flags are all cleared is "
                 f"{'listed' if parked in threads else 'left out'}, the thread list's size "
                 f"{'sound' if sound else 'still counting it'} ({whole_readable}); with "
                 f"ThreadWriteStack cleared the thread stays, with no stack; a full-memory "
                 f"dump of {full['ms']} ms ({int(full['size']) >> 20} MiB) asks its last "
                 f"callback after {last} ms")


# --- the loader lock's owner ----------------------------------------------------------

def loader_lock_owner(probe):
    """The recorder finds whether a faulting thread holds the loader lock by
    this owner (LoaderLockOwnerThreadId), and writes no dump for one that
    does: its promise for crashes under that lock rests on this."""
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

# Given to a dump by the thread that holds the loader lock, and to one while
# another thread holds it, before the driver takes it for hung: where they
# return, they take about 0.1 s, or the time the lock is held.
HOLD_MS = 2000


def dump_under_loader_lock(probe):
    work = windows_path(probe.args.work)
    fixture = windows_path(probe.args.fixture)
    started = time.monotonic()
    run = probe.run("dump-in-dllmain", fixture, work, timeout=DUMP_HANG_AFTER)
    returned = run is not None and "fixture attach dump ok=1" in run.stdout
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
    if d is not None and d["ok"] == "1":
        waited = "waits for it" if int(d["ms"]) >= HOLD_MS - 50 else "does not wait for it"
        probe.figure(f"a dump while another thread sits in DllMain for {HOLD_MS} ms {waited}: "
                     f"{d['ms']} ms")
    else:
        probe.figure(f"a dump while another thread sits in DllMain for {HOLD_MS} ms: "
                     f"{'failed' if d is not None else 'never returned'}")


# --- a thread of a DLL's own at its detach ----------------------------------------------

# TerminateThread at FreeLibrary's detach, for a figure: how the thread ends
# and what it leaves reserved (2 MiB a thread were seen; on Wine 10 x86 the
# process crashed in some runs of 50 cycles).
TERMINATE_CYCLES = 20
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
        within = [e == "1" for e, _ in stops]
        gone = after["gone_after_free_ms"] if after is not None else "?"
        probe.figure(f"woken to return at detach: ended within its detach in {sum(within)} of "
                     f"{len(stops)} stops; gone {gone} ms after FreeLibrary at most")

    run, after = park_detach(probe, "terminate", TERMINATE_CYCLES, 5000)
    if run is not None:
        if run.returncode != 0:
            probe.figure(f"TerminateThread at detach: the process crashed (exit {run.returncode})")
        elif after is not None:
            reserved = counts(after, "reserved")
            grown = reserved[1] - reserved[0]
            probe.figure(f"TerminateThread at detach: the thread ends at once, and "
                         f"{grown / (TERMINATE_CYCLES - 2) / 1048576:.2f} MiB of address space "
                         "stay reserved per cycle")

    # How the report thread's stop ends it (report_thread.cpp, EndParked):
    # it relies on the thread being gone with nothing left behind, and on the
    # system having ended it before a detach at process exit.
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


OPTIONS = {"--wine-run": {"required": True}, "--host": {"required": True},
           "--fixture": {"required": True},
           "--arch": {"required": True, "choices": ("x86", "x64")}}


if __name__ == "__main__":
    sys.exit(run_checks(PROBES, OPTIONS, Probe))

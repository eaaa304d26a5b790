"""Runs reports_host.exe with its log and dumps on a small file system of the
test's own, which the host fills to a given room before each report
(report_disk_cases.cpp), and holds what is left against what the recorder
promises on a full disk, whatever the platform's dump call reports:

- every log is nothing but whole records: a record that found room for
  part of itself was taken back, and the next one begins a record of its
  own; each record's bytes are those the same report wrote with room;
- every dump left is whole (each place it names lies within the file) and
  the independent reader reads it; a dump cut short left no file at all;
- WriteReport returns 1 exactly when its record and its dump were written
  whole;
- a crash whose record or dump found no room still ends in the host's own
  filter, as it does unarmed.

Each kind (WriteReport, a caught fault under the default settings, a crash
under policy 1 and format 1) meets each room, with the report thread off and
on, and through the report process's handler (whose record and dump are held
to the same). The file system is mounted in a mount namespace of the test's own, with
a Wine server of its own there (tests/tools/own_mounts.py): nothing stays
mounted however the test ends. What the platform's own dump call did in the
same room is printed, a figure and no expectation."""

import concurrent.futures
import os
import sys
import time

import driver_support as support
import minidump_reach
import minidump_reader as reader
import own_mounts
from driver_support import check

ACCESS_VIOLATION = 0xC0000005
REACHED_HOST_FILTER = 77
DISK_BYTES = 8 << 20
# The rooms, in the host's order; those with room for the record, and the
# one with room for its dump too.
ROOMS = ["nothing", "part-of-record", "record-and-dump-header", "record-and-part-of-dump",
         "everything"]
RECORD_ROOMS = set(ROOMS[2:])
DUMP_ROOM = "everything"
CRASH_ROOMS = ["nothing", "part-of-record", "record-and-part-of-dump", "everything"]
# Who writes the reports: (the report thread, through the handler).
MODES = {"thread-0": ("0", False), "thread-1": ("1", False), "handler": ("0", True)}


class HostRun:
    """One process of reports_host.exe on its own folder of the disk, and
    what it left there."""

    def __init__(self, args, name, scenario, mode, *extra):
        self.name = name
        self.work = os.path.join(args.work, name)
        self.disk = os.path.join(args.disk, name)
        os.makedirs(self.work)
        os.makedirs(self.disk)
        thread, handler = MODES[mode]
        through = ["--handler", support.windows_path(args.handler)] if handler else []
        started = time.monotonic()
        run = support.run_program(
            [args.wine_run, args.host, support.windows_path(args.module),
             support.windows_path(self.work), *through, scenario, support.windows_path(self.disk),
             thread, *extra], self.work, "host", timeout=240)
        self.seconds = time.monotonic() - started
        self.returncode = run.returncode
        self.output = run.stdout + run.stderr
        if self.output.strip():
            print(self.output.rstrip())
        self.summary = []
        path = os.path.join(self.work, "summary.txt")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for line in f.read().splitlines():
                    kind, *fields = line.split("\t")
                    self.summary.append((kind, dict(field.split("=", 1) for field in fields)))
        self.logs = {}
        for log in sorted(n for n in os.listdir(self.disk) if n.endswith(".log")):
            records, entries, problems = support.read_whole_log(os.path.join(self.disk, log))
            for problem in problems:
                check(False, f"{name}: {problem}")
            self.logs[log] = (records, entries)
        self.dumps, strays = support.dump_files(os.path.join(self.disk, "dumps"))
        check(not strays, f"{name}: files in the dump folder that are no dumps: {strays}")
        self.through_handler = handler
        print(f"{name}: {self.seconds:.1f} s, exit code {self.returncode}, {len(self.logs)} logs, "
              f"{len(self.dumps)} dumps")

    def all(self, kind):
        return [fields for k, fields in self.summary if k == kind]

    def first(self, kind):
        found = self.all(kind)
        return found[0] if found else None


def expects(event, caught_dumped):
    """Whether the event's record, and its dump, have room to be written
    (and are asked for: under policy 1 a caught fault has no dump)."""
    room = event["room"] if event["role"] == "case" else "everything"
    dumped = event["kind"] == "request" or caught_dumped
    return room in RECORD_ROOMS, dumped and room == DUMP_ROOM


def check_events(run, caught_dumped, crash_log=None):
    """Each event against its room: what the log gained, the dumps it left,
    what WriteReport returned; then each log against its events, in order
    (the crash's log holds the crash's record after them)."""
    measured = {m["kind"]: m for m in run.all("measured")}
    by_log = {}
    for event in run.all("event"):
        where = f"{run.name}: {event['kind']} {event['role']} in {event['room']} ({event['log']})"
        has_record, has_dump = expects(event, caught_dumped)
        by_log.setdefault(event["log"], []).append((event, has_record))
        grown = int(event["after"]) - max(int(event["before"]), 0)
        record_bytes = int(measured[event["kind"]]["record"])
        if has_record:
            check(grown == record_bytes, f"{where}: the log grew by {grown} bytes, a whole record "
                                         f"is {record_bytes}")
        else:
            check(grown <= 0, f"{where}: the log grew by {grown} bytes with room for "
                              f"{event['free']} and part of its last cluster: a record cut short "
                              f"was left")
        dumps = [] if event["dumps"] == "-" else event["dumps"].split(",")
        check(len(dumps) == (1 if has_dump else 0),
              f"{where}: it left the dumps {dumps}, expected {'one' if has_dump else 'none'}")
        if event["kind"] == "request":
            wanted = "1" if has_record and has_dump else "0"
            check(event["result"] == wanted, f"{where}: WriteReport returned {event['result']}, "
                                             f"expected {wanted}")
        if event["role"] == "case":
            print(f"{where}: {event['free']} bytes free, the log grew by {grown}, dumps {dumps}, "
                  f"result {event['result']}")
    for log, events in by_log.items():
        records, _ = run.logs.get(log, ([], []))
        wanted = [e for e, has_record in events if has_record]
        if log == crash_log:
            records = records[:len(wanted)]
        if check(len(records) == len(wanted), f"{run.name}: {log} holds {len(records)} records, "
                                              f"its events wrote {len(wanted)} whole"):
            for record, event in zip(records, wanted):
                check(record.code == int(event["code"], 16),
                      f"{run.name}: {record} is not the {event['role']} {event['kind']}'s "
                      f"{event['code']}")


def read_dumps(paths):
    def read(path):
        try:
            return reader.read_minidump(path)
        except Exception as error:  # the reader's own failure is the finding
            return error

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(read, paths))


def check_dumps(run, unnoted=()):
    """Every dump left is whole, belongs to a record, was seen by the host
    after the event that made it (or is among `unnoted`: the crash's), and is
    read by the independent reader."""
    records = [r for rs, _ in run.logs.values() for r in rs]
    noted = {d for e in run.all("event") if e["dumps"] != "-" for d in e["dumps"].split(",")}
    for dump in run.dumps:
        for problem in minidump_reach.reach_problems(dump.path):
            check(False, f"{run.name}: {problem}")
        check(any(support.dump_belongs_to(dump, r) for r in records),
              f"{run.name}: {dump} belongs to no record")
        check(os.path.basename(dump.path) in noted or dump in unnoted,
              f"{run.name}: {dump} was left by no event the host saw")
    for dump, read in zip(run.dumps, read_dumps([d.path for d in run.dumps])):
        if check(not isinstance(read, Exception), f"{run.name}: {dump}: the reader failed: {read}"):
            expected = "EXCEPTION_ACCESS_VIOLATION" if dump.code == ACCESS_VIOLATION else \
                f"0x{dump.code:08x}"
            check(read.reason.startswith(expected), f"{run.name}: {dump}: reason {read.reason}")


def check_files(args, mode):
    run = HostRun(args, f"files-{mode}", "disk-files", mode)
    check(run.returncode == 0, f"{run.name}: exit code {run.returncode}: {run.output[-1500:]}")
    # The handler still ran at the end: it wrote every report.
    check(not run.through_handler or (run.first("handler") or {}).get("running") == "1",
          f"{run.name}: the handler at the end: {run.first('handler')}")
    check_events(run, True)
    check_dumps(run)
    figures = [f"{run.name}: with room, a {m['kind']} wrote a record of {m['record']} bytes and "
               f"a dump of {m['dump']} ({m['cluster']}-byte clusters)"
               for m in run.all("measured")]
    figures += [f"{run.name}: the platform's own dump call, unarmed, with room for {p['room']} "
                f"bytes: returned {p['returned']}, left {p['size']} bytes"
                for p in run.all("platform")]
    return figures


def check_crash(args, mode, room):
    run = HostRun(args, f"crash-{room}-{mode}", "disk-crash", mode, room)
    check(run.returncode == REACHED_HOST_FILTER,
          f"{run.name}: exit code {run.returncode}, expected {REACHED_HOST_FILTER} from the "
          f"host's filter: {run.output[-1500:]}")
    check(len(run.all("filter")) == 1, f"{run.name}: the host's filter ran "
                                       f"{len(run.all('filter'))} times")
    check(not run.through_handler or (run.first("filter") or {}).get("handlers") == "1",
          f"{run.name}: the handler at the crash's end: {run.first('filter')}")
    crash = run.first("crash")
    if not check(crash is not None, f"{run.name}: the host noted no crash"):
        return
    check_events(run, False, crash["log"])
    log = os.path.join(run.disk, crash["log"])
    records, entries = run.logs.get(crash["log"], ([], []))
    pads = [e for e in run.all("event") if e["log"] == crash["log"]]
    crashed = records[len(pads):]
    dumps = [d for r in crashed for d in run.dumps if support.dump_belongs_to(d, r)]
    check_dumps(run, dumps)
    if room in RECORD_ROOMS:
        # The first chance's record, and the entry that names it as the crash.
        if check(len(crashed) == 1 and len(entries) == 1,
                 f"{run.name}: {len(crashed)} records of the crash and {len(entries)} unhandled "
                 f"entries, expected one of each"):
            check(crashed[0].code == ACCESS_VIOLATION and str(crashed[0].tid) == crash["tid"] and
                  crashed[0].details.seen == "first-chance" and
                  entries[0].record_stamp == crashed[0].stamp,
                  f"{run.name}: the crash's record {crashed[0]} and entry {entries[0]}")
    else:
        # Neither the first chance's record nor the unhandled filter's found
        # room: the log is as it was before the crash.
        before = int(crash["before"])
        size = os.path.getsize(log) if os.path.exists(log) else -1
        check(not crashed and not entries and (size == before or (before < 0 and size == 0)),
              f"{run.name}: the log holds {len(crashed)} records of the crash and {len(entries)} "
              f"entries in {size} bytes, {before} before the crash")
    check(len(dumps) == (1 if room == DUMP_ROOM else 0),
          f"{run.name}: the crash left the dumps {dumps}")
    print(f"{run.name}: {crash['free']} bytes free at the crash; its records {crashed}, entries "
          f"{list(entries)}, dumps {dumps}")


class Disk:
    """The test's own file system and Wine server, and what the run measured."""

    def __init__(self, args):
        self.args = args
        self.args.disk = os.path.join(args.work, "disk")
        self.figures = []
        self.heading = support.wine_version(args.wine_run)


def full_disk(disk):
    args = disk.args
    own_mounts.mount_small_disk(args.disk, DISK_BYTES)
    own_mounts.start_own_wine_server(args.wine_run)
    try:
        for mode in MODES:
            disk.figures += check_files(args, mode)
            for room in CRASH_ROOMS:
                check_crash(args, mode, room)
    finally:
        own_mounts.stop_own_wine_server(args.wine_run)


OPTIONS = {"--wine-run": {"required": True}, "--host": {"required": True},
           "--module": {"required": True}, "--handler": {"required": True}}


if __name__ == "__main__":
    own_mounts.enter_own_namespace()
    sys.exit(support.run_checks(full_disk, OPTIONS, Disk))

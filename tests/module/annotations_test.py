"""Runs annotations_host.exe under Wine, one scenario a process, and holds
the log and the dumps it leaves against what SetAnnotation promises:

- cases: every call's result is what a model of our own says (a key of 1 to
  64 printable ASCII characters but space, '"' and '='; a value of at most
  1,024 bytes that Python's strict codec takes as UTF-8; null or empty
  removes; the 65th key refused), and the report's record and dump carry
  exactly the table that the model's replay of the taken calls gives.
- plain: with annotations never set, or set and all removed, no record has
  an annotation line and no dump an annotation stream, and the two hosts'
  dumps have the same streams in the same order; with annotations set, the
  format-0 record is still the bare record and each dump has the same
  streams plus the annotations'.
- kinds: with the report thread off and on, every kind of report (a caught
  fault's first chance, a report on request, the same after a change with
  the table full of the longest lines, a crash's record and the dump that
  the unhandled filter writes under policy 1) carries the table as it stood.
- threads: while four threads set and remove annotations without pause,
  every record and every dump of the reports that three other threads cause
  shows whole pairs only, the same in the record as in its dump.

Plain, kinds and threads run again with every report written by the report
process's handler, which reads the table from the host's memory: the same
lines and the same stream, and no stream without annotations; and kinds once
more with a handler that dies during the first report, which its own thread
then writes, as every later one, with the same annotations. Every dump is
read with the independent reader too."""

import argparse
import concurrent.futures
import os
import re
import shutil
import sys
import time

import driver_support as support
import minidump_reader as reader
from driver_support import check, require

REACHED_HOST_FILTER = 77
ACCESS_VIOLATION = 0xC0000005
KEY = re.compile(rb"[\x21\x23-\x3c\x3e-\x7e]{1,64}")
LIMIT = 64


class Run:
    """One scenario's process and what it left."""

    def __init__(self, args, name, scenario, *arguments, handler=None):
        """`handler`: None (reports in the process), "handler" (through the
        report process) or "handler-dies" (the handler held still, and ended
        during the first report)."""
        self.name = name
        self.handler = handler
        self.work = os.path.join(args.work, name)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        handler = [f"--{handler}", support.windows_path(args.handler)] if handler else []
        started = time.monotonic()
        run = support.run_program([args.wine_run, args.host, support.windows_path(args.module),
                                   support.windows_path(self.work), *handler, scenario,
                                   *arguments], self.work, "host", timeout=240)
        self.seconds = time.monotonic() - started
        self.returncode = run.returncode
        self.output = run.stdout + run.stderr
        self.notes = []
        summary = os.path.join(self.work, "summary.txt")
        if os.path.exists(summary):
            with open(summary) as f:
                for line in f.read().splitlines():
                    kind, *fields = line.split("\t")
                    self.notes.append((kind, dict(field.split("=", 1) for field in fields)))
        self.pid = int(self.first("host")["pid"])
        log = os.path.join(self.work, "annotations.log")
        self.records, self.entries = [], []
        if os.path.exists(log):
            self.log_bytes = os.path.getsize(log)
            self.records, self.entries, problems = support.read_whole_log(log)
            for problem in problems:
                check(False, f"{name}: {problem}")
        self.dumps, strays = support.dump_files(os.path.join(self.work, "dumps"))
        check(not strays, f"{name}: files in the dump folder that are no dumps: {strays}")
        print(f"{name}: {self.seconds:.1f} s, exit code {self.returncode}, "
              f"{len(self.records)} records, {len(self.dumps)} dumps")

    def all(self, kind):
        return [fields for k, fields in self.notes if k == kind]

    def first(self, kind):
        found = self.all(kind)
        return found[0] if found else None

    def dump_of(self, record):
        found = [d for d in self.dumps if support.dump_belongs_to(d, record)]
        return found[0] if len(found) == 1 else None


def check_exit(run, expected):
    check(run.returncode == expected,
          f"{run.name}: exit code {run.returncode}, expected {expected}: {run.output[-1500:]}")


def check_handler_ran(run, kind, field):
    """A run through the handler: the handler still ran at its end (noted as
    `field` of its `kind` line), so that every report was the handler's; one
    whose handler died: none ran, and it died."""
    if run.handler:
        note = run.first(kind) or {}
        running = "0" if run.handler == "handler-dies" else "1"
        check(note.get(field) == running, f"{run.name}: handlers running at the end: {note}")
    if run.handler == "handler-dies":
        check(run.first("handler") == {"ended": "1"}, f"{run.name}: the handler was not ended")


def unhex(text):
    return None if text == "-" else bytes.fromhex(text)


# --- the model ------------------------------------------------------------------------

def taken(table, key, value):
    """What SetAnnotation must return for this call with `table` set."""
    if key is None or not KEY.fullmatch(key):
        return 0
    if not value:
        return 1
    if len(value) > 1024:
        return 0
    try:
        value.decode("utf-8", errors="strict")
    except UnicodeDecodeError:
        return 0
    return 1 if key in table or len(table) < LIMIT else 0


def replay(run):
    """Each report's note with the table the calls before it left, as
    ((key, value), ...) in the table's order; checks every call's result
    against the model on the way."""
    table, reports = {}, []
    for kind, fields in run.notes:
        if kind == "set":
            key, value = unhex(fields["key"]), unhex(fields["value"])
            expected = taken(table, key, value)
            check(int(fields["result"]) == expected,
                  f"{run.name}: SetAnnotation({key!r}, {value[:40] if value else value!r}) "
                  f"returned {fields['result']}, expected {expected}")
            if int(fields["result"]) == 1:
                if value:
                    table[key] = value  # a key set again keeps its place
                else:
                    table.pop(key, None)
        elif kind == "report":
            reports.append((fields, tuple((k.decode("ascii"), v.decode("utf-8"))
                                          for k, v in table.items())))
    return reports


def read_streams(dumps):
    """Each dump's annotation stream (None: none), or the reader's failure."""
    def one(dump):
        try:
            return reader.read_annotation_stream(dump.path)
        except reader.UnreadableDump as error:
            return error
    return [one(dump) for dump in dumps]


def read_with_reader(dumps):
    def one(dump):
        try:
            return reader.read_minidump(dump.path)
        except Exception as error:  # the reader's own failure is the finding
            return error
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(one, dumps))


def check_readable(run):
    for dump, read in zip(run.dumps, read_with_reader(run.dumps)):
        if check(not isinstance(read, Exception),
                 f"{run.name}: the independent reader fails on {dump}: {read}"):
            check(read.address is not None and read.crashed_thread is not None,
                  f"{run.name}: {dump}: the reader finds no exception")


def shown(pairs):
    if pairs is None:
        return "no annotations"
    return f"{len(pairs)} pairs: " + ", ".join(f"{k}={v[:24]!r}" for k, v in pairs[:6])


def check_reports(run, reports, dumps_expected=True):
    """Each report's record (in the log's order) and its dump against the
    table it was written with."""
    if not check(len(run.records) == len(reports),
                 f"{run.name}: {len(run.records)} records for {len(reports)} reports"):
        return
    for (note, table), record in zip(reports, run.records):
        where = f"{run.name}: {note['label']} ({note['code']})"
        check(record.code == int(note["code"], 16), f"{where}: record of code {record.code:08x}")
        if record.details is not None:
            check(record.details.annotations == table,
                  f"{where}: the record carries {shown(record.details.annotations)}, expected "
                  f"{shown(table)}")
        dump = run.dump_of(record)
        if not dumps_expected:
            continue
        if check(dump is not None, f"{where}: no dump of its record"):
            stream = read_streams([dump])[0]
            check(not isinstance(stream, Exception), f"{where}: {stream}")
            check(stream == (table or None),
                  f"{where}: the dump carries {shown(stream) if stream else stream}, expected "
                  f"{shown(table)}")


# --- cases, plain ----------------------------------------------------------------------

def check_cases(args):
    run = Run(args, "cases", "cases")
    check_exit(run, 0)
    reports = replay(run)
    check(len(run.all("set")) > 0, f"{run.name}: no call noted")
    check_reports(run, reports)
    if reports:
        table = reports[-1][1]
        check(len(table) == LIMIT, f"{run.name}: {len(table)} pairs at the report, expected 64")
        widest = max(len(line) for line in run.records[-1].details.text.splitlines())
        print(f"{run.name}: the record is {run.log_bytes} bytes, its longest line {widest}")
    check_readable(run)


def check_plain(args):
    for through_handler in (False, True):
        check_plain_streams(args, through_handler)


def check_plain_streams(args, through_handler):
    where = "plain" + (" through the handler" if through_handler else "")
    name = "plain-handler" if through_handler else "plain"
    runs = {variant: Run(args, f"{name}-{variant}", "plain", variant,
                         handler="handler" if through_handler else None)
            for variant in ("never", "cleared", "set")}
    directories = {}
    for variant, run in runs.items():
        check_exit(run, 0)
        check_handler_ran(run, "handlers", "running")
        reports = replay(run)
        check_reports(run, reports)
        if len(run.records) == 2:
            check(run.records[0].details is None,
                  f"{run.name}: the format-0 record has lines after it: annotations are format "
                  f"1's alone")
            check(run.records[1].details is not None, f"{run.name}: no detail lines in format 1")
        directories[variant] = []
        for dump in sorted(run.dumps, key=lambda d: d.code):
            directories[variant].append([kind for kind, _, _ in reader.stream_directory(dump.path)])
        check_readable(run)
    ours = reader.ANNOTATION_STREAM_TYPE
    shown_types = {v: [[f"{k:#x}" for k in d] for d in ds] for v, ds in directories.items()}
    print(f"{where}: the streams of each host's dumps: " +
          "; ".join(f"{v}: {types}" for v, types in shown_types.items()))
    check(directories["cleared"] == directories["never"],
          f"{where}: a host whose annotations were all removed writes other streams than one "
          "that never set any")

    # Unused entries (type 0) are the dump writer's own: Wine's stand where a
    # user stream would, so only the streams in use are compared.
    def in_use(directory, leave_out=()):
        return [k for k in directory if k != 0 and k not in leave_out]

    check([in_use(d, (ours,)) for d in directories["set"]] ==
          [in_use(d) for d in directories["never"]] and
          all(d.count(ours) == 1 for d in directories["set"]),
          f"{where}: the annotated host's dumps are not the plain host's streams and ours")


# --- kinds ---------------------------------------------------------------------------

# (report thread, handler: Run's)
MODES = [("0", None), ("1", None), ("0", "handler")]


def mode_name(thread, handler):
    return handler or f"thread-{thread}"


def check_kinds(args):
    # With a handler that dies in the first report: that one is written by
    # its own thread after all, and every later one as without a handler.
    for thread, handler in MODES + [("0", "handler-dies")]:
        run = Run(args, f"kinds-{mode_name(thread, handler)}", "kinds", thread, handler=handler)
        check_exit(run, REACHED_HOST_FILTER)
        check(run.first("filter") is not None, f"{run.name}: the host's filter was not reached")
        check_handler_ran(run, "filter", "handlers")
        reports = replay(run)
        check_reports(run, reports)
        check(len(run.entries) == 1, f"{run.name}: {len(run.entries)} unhandled entries")
        check(len(run.dumps) == len(reports),
              f"{run.name}: {len(run.dumps)} dumps for {len(reports)} reports")
        if run.records:
            print(f"{run.name}: the log is {run.log_bytes} bytes; the longest record carries "
                  f"{max(len(r.details.annotations) for r in run.records)} annotations")
        check_readable(run)


# --- threads -------------------------------------------------------------------------

UNITS = ("a", "\u00e9", "\u20ac", "\U0001F600")
SETTER_KEY = re.compile(r"s(\d+)\.k(\d+)")
SETTER_VALUE = re.compile(r"s(\d+)r(\d+):")
SLOTS = 12


def setter_value(setter, round_):
    unit = UNITS[round_ % 4]
    units = (round_ * 97 % 1000) // len(unit.encode("utf-8"))
    return f"s{setter}r{round_}:" + unit * units + ":end"


def whole_pair_problem(key, value):
    """Why a pair of the threads scenario is not one that a call set whole;
    None when it is."""
    if key.startswith("fixed-"):
        return None if value == "fixed value " + key[6:] else "a fixed pair changed"
    k, v = SETTER_KEY.fullmatch(key), SETTER_VALUE.match(value)
    if not k or not v:
        return "not a setter's pair"
    setter, slot, round_ = int(k[1]), int(k[2]), int(v[2])
    if int(v[1]) != setter or round_ % SLOTS != slot or round_ % 7 == 6:
        return "a value of another key or round"
    return None if value == setter_value(setter, round_) else "a value that no call set"


def check_threads(args):
    for thread, handler in MODES:
        run = Run(args, f"threads-{mode_name(thread, handler)}", "threads", thread,
                  handler=handler)
        check_exit(run, 0)
        check_handler_ran(run, "handlers", "running")
        # A raise that meets another thread's report goes unrecorded, as any
        # does; a report on request waits for it and is written.
        notes = run.all("report")
        codes = {record.code for record in run.records}
        for note in notes:
            if note["label"] == "requested":
                check(int(note["code"], 16) in codes, f"{run.name}: no record of {note}")
        tables = set()
        for record in run.records:
            where = f"{run.name}: {record}"
            if not check(record.details is not None, f"{where}: no detail lines"):
                continue
            pairs = record.details.annotations
            tables.add(pairs)
            for key, value in pairs:
                problem = whole_pair_problem(key, value)
                check(problem is None, f"{where}: {key}={value[:60]!r}: {problem}")
            check(sum(key.startswith("fixed-") for key, _ in pairs) == 8,
                  f"{where}: the fixed pairs are not all there")
            dump = run.dump_of(record)
            # Policy 1: the reports on request alone have dumps.
            if check((dump is not None) == (record.details.seen == "requested"),
                     f"{where}: dump {dump}") and dump is not None:
                stream = read_streams([dump])[0]
                check(stream == pairs, f"{where}: the dump carries {shown(stream)}, its record "
                                       f"{shown(pairs)}")
        setters = run.first("setters") or {}
        print(f"{run.name}: {setters.get('sets')} calls of the setters during "
              f"{len(run.records)} reports of {len(notes)} raises and requests; "
              f"{len(tables)} different tables among them")
        # Otherwise nothing changed while the reports ran, and this proved nothing.
        require(len(tables) > 1, f"{run.name}: every report saw the same table")
        check_readable(run)


CHECKS = {"cases": lambda args: (check_cases(args), check_plain(args)),
          "kinds": check_kinds, "threads": check_threads}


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
    try:
        CHECKS[args.check](args)
    except support.Hung as hung:
        check(False, f"{args.check}: {hung}")
    except support.CheckFailed as failed:
        print(f"FAIL: {failed}")
    return support.exit_code(f"annotations ({args.check}): all checks passed")


if __name__ == "__main__":
    sys.exit(main())

"""Runs reports_host.exe under Wine, one scenario a process, and holds the
log and the dumps it leaves against what the report settings promise:

- sites: faults caught at two sites, then a crash at the first, for a table
  of dump policies, record formats and limits. The log is nothing but whole
  records (and, in format 1, their detail lines and the entry that names
  the crash's record); the dumps are exactly those that the policy and the
  limits allow, counted by a model of their own here, plus the crash's,
  each named for its record; with every setting at its default nothing
  differs from a recorder without them, the process's filter included.
- chain, cycle: the host's own unhandled-exception filter, installed before
  arming, runs once after the recorder's, which has written the dump, also
  when the recorder's was put back over a later filter that calls it.
- covered: a library's filter over the recorder's, and the recorder's put
  back over it in several ways: every filter of the chain runs once, the
  host's last; a real circle of filters ends.
- recover: the host's filter recovers with longjmp (or signal() and
  longjmp) or ends the thread: armed, the host goes on as it does unarmed,
  and every fault is reported; the same with the reports written by the
  report process's handler.
- continued: the host's filter continues faults: the limits hold their
  dumps, the first (the one that is surely the crash) always dumped.
- crowd: 32 threads catch faults at once, then a crash at their site: no
  caught fault dumped, the crash dumped whatever the limits, report thread
  off and on.
- format: the detail lines of each kind of record equal the reference that
  the host read from the loaded image itself.
- missed: a crash whose first chance met another thread's report gets its
  record from the unhandled filter.
- request: what WriteReport returns and writes with each kind of settings,
  from eight threads at once and while another thread's report is held.
- throw: caught C++ throws leave nothing.
- renamed: copies of a DLL loaded one after the other at one base, under
  other names (outside ASCII, beyond the BMP, past MAX_PATH), then mapped at
  that base by the host (no loader) and loaded again, are each named by their
  own file in both records of their two faults, one '?' a character outside
  printable ASCII, in the process and through the report process's handler,
  which asks from outside.

Every dump is read with the independent reader."""

import concurrent.futures
import os
import shutil
import sys
import time

import driver_support as support
import minidump_reader as reader
from driver_support import check

REACHED_HOST_FILTER = 77
ACCESS_VIOLATION = 0xC0000005
ACCESS_NAMES = {"0": "read", "1": "write", "8": "execute"}
# The fault sites' targets (reports_host.h).
TARGETS = {"host-write": 0x20, "host-read": 0x10, "dll-read": 0x30, "bad-jump": 0x10}
CRASH_SITE = "host-write"

# The sites scenario: (policy, format, per process, per site).
SITE_VARIANTS = [
    (0, 0, 0, 0),  # the defaults: files exactly as without the settings
    (1, 1, 0, 0),
    (0, 0, 0, 2),
    (0, 0, 3, 0),
    (0, 1, 3, 2),
    (1, 0, 1, 1),
]
CAUGHT_PER_SITE = 5


class Run:
    """One scenario's process and what it left."""

    def __init__(self, args, name, scenario, *arguments, through_handler=False):
        self.name = name
        self.work = os.path.join(args.work, name)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        handler = ["--handler", support.windows_path(args.handler)] if through_handler else []
        started = time.monotonic()
        run = support.run_program([args.wine_run, args.host, support.windows_path(args.module),
                                   support.windows_path(self.work), *handler, scenario,
                                   *arguments], self.work, "host", timeout=240)
        self.seconds = time.monotonic() - started
        self.returncode = run.returncode
        self.output = run.stdout + run.stderr
        if run.stdout.strip() or run.stderr.strip():
            print(self.output.rstrip())
        self.summary = []
        path = os.path.join(self.work, "summary.txt")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for line in f.read().splitlines():
                    kind, *fields = line.split("\t")
                    self.summary.append((kind, dict(field.split("=", 1) for field in fields)))
        host = self.first("host") or {}
        self.pid = int(host.get("pid", -1))
        self.main = host.get("main")
        log = os.path.join(self.work, "reports.log")
        self.records, self.entries = [], []
        if os.path.exists(log):
            self.records, self.entries, problems = support.read_whole_log(log)
            for problem in problems:
                check(False, f"{name}: {problem}")
        self.dumps, strays = support.dump_files(os.path.join(self.work, "dumps"))
        check(not strays, f"{name}: files in the dump folder that are no dumps: {strays}")
        for dump in self.dumps:
            check(dump.prefix == "reports_host.exe-" and dump.pid == self.pid,
                  f"{name}: {dump} is not named for this host and process")
        print(f"{name}: {self.seconds:.1f} s, exit code {self.returncode}, "
              f"{len(self.records)} records, {len(self.entries)} unhandled entries, "
              f"{len(self.dumps)} dumps")

    def all(self, kind):
        return [fields for k, fields in self.summary if k == kind]

    def first(self, kind):
        found = self.all(kind)
        return found[0] if found else None

    def dump_of(self, record):
        """The dump named for `record`, or None."""
        found = [d for d in self.dumps if support.dump_belongs_to(d, record)]
        return found[0] if len(found) == 1 else None

    def dumps_of_code(self, code):
        return [d for d in self.dumps if d.code == code]


# --- the checks that every scenario shares -----------------------------------------------

def check_exit(run, expected):
    check(run.returncode == expected,
          f"{run.name}: exit code {run.returncode}, expected {expected}: {run.output[-1500:]}")


def check_handler_ran(run):
    """A run through the handler that returned: the handler it set still
    runs at its end, so that its reports were the handler's."""
    note = run.first("handler") or {}
    check(note.get("running") == "1", f"{run.name}: the handler at the end: {note}")


def check_raise_record(run, record, note, seen, where):
    """A record against what the host noted of its raise: code, thread,
    address and, in format 1, each detail line against the host's own
    reading of the module."""
    check(record.code == int(note["code"], 16), f"{where}: code {record.code:08x}, noted "
                                                f"{note['code']}")
    check(str(record.tid) == note["tid"], f"{where}: tid {record.tid}, noted {note['tid']}")
    check(record.text["addr"] == note["addr"], f"{where}: addr {record.text['addr']}, noted "
                                               f"{note['addr']}")
    if record.details is None:
        check(seen is None, f"{where}: no detail lines, expected format 1")
        return
    check(seen is not None, f"{where}: detail lines, expected format 0")
    d = record.details
    check(d.seen == seen, f"{where}: seen={d.seen}, expected {seen}")
    if note["module"] == "none":
        check(d.module is None, f"{where}: module={d.module}, expected none")
    else:
        # The loader's name and the mapped file's may differ in case.
        check(d.module is not None and d.module.lower() == note["module"].lower(),
              f"{where}: module {d.module}, the host read {note['module']}")
        check(d.offset == int(note["offset"], 16),
              f"{where}: offset {d.offset:#x}, the host read {note['offset']}")
        check(d.stamp == int(note["stamp"], 16),
              f"{where}: stamp {d.stamp:08x}, the host read {note['stamp']}")
        check(d.size == int(note["size"], 16),
              f"{where}: size {d.size:08x}, the host read {note['size']}")
    if note["access"] == "-":
        check(d.access is None, f"{where}: access={d.access}, the exception names none")
    else:
        expected = ACCESS_NAMES.get(note["access"], "0x" + note["access"])
        check(d.access == expected, f"{where}: access={d.access}, expected {expected}")
        check(d.target == int(note["target"], 16),
              f"{where}: target {d.target}, expected {note['target']}")


def read_dumps(dumps):
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(lambda d: _read(d.path), dumps))


def _read(path):
    try:
        return reader.read_minidump(path)
    except Exception as error:  # the reader's own failure is the finding
        return error


def check_dump(dump, code, address, where):
    """What the independent reader finds: the code, and for a fault its
    access and target."""
    if not check(not isinstance(dump, Exception), f"{where}: the reader failed: {dump}"):
        return
    check(dump.crashed_thread is not None, f"{where}: no crashing thread")
    if code == ACCESS_VIOLATION:
        check(dump.reason.startswith("EXCEPTION_ACCESS_VIOLATION"),
              f"{where}: reason {dump.reason}")
        check(dump.address == address, f"{where}: crash address {dump.address}, expected {address}")
    else:
        check(dump.reason.startswith(f"0x{code:08x}"), f"{where}: reason {dump.reason}")


def check_filter_note(run, crash_tid, dumps_then):
    filters = run.all("filter")
    if not check(len(filters) == 1, f"{run.name}: the host's filter ran {len(filters)} times"):
        return
    f = filters[0]
    crash = run.first("crash")
    check(f["code"] == "c0000005" and f["addr"] == crash["site"] and f["tid"] == crash_tid,
          f"{run.name}: the host's filter saw {f}, the crash was {crash}")
    check(int(f["dumps"]) == dumps_then,
          f"{run.name}: {f['dumps']} dumps when the host's filter ran, expected {dumps_then}: "
          f"the recorder's filter runs first")
    print(f"{run.name}: the filter's EXCEPTION_RECORD is the vectored handler's: "
          f"{'yes' if f['same-record'] == '1' else 'no'}")


# --- sites ------------------------------------------------------------------------------------

def expected_dumped(policy, per_process, per_site, sites):
    """The positions of the records that get a dump: at the first chance as
    the policy and limits allow, and the crash (the last) in any case."""
    counted, at_site, dumped = 0, {}, set()
    for i, site in enumerate(sites):
        if (policy == 0 and (per_process == 0 or counted < per_process) and
                (per_site == 0 or at_site.get(site, 0) < per_site)):
            dumped.add(i)
            counted += 1
            at_site[site] = at_site.get(site, 0) + 1
    dumped.add(len(sites) - 1)
    return dumped


def check_sites(args, policy, record_format, per_process, per_site):
    run = Run(args, f"sites-{policy}-{record_format}-{per_process}-{per_site}", "sites",
              str(policy), str(record_format), str(per_process), str(per_site))
    check_exit(run, REACHED_HOST_FILTER)
    defaults = (policy, record_format, per_process, per_site) == (0, 0, 0, 0)
    armed = run.first("armed") or {}
    check(armed.get("filter") == ("host" if defaults else "other"),
          f"{run.name}: after arming the process's filter is {armed.get('filter')}'s")
    notes = run.all("raise")
    crash = run.first("crash")
    sites = [n["label"] for n in notes] + [crash["label"]]
    if not check(len(run.records) == len(sites),
                 f"{run.name}: {len(run.records)} records, expected {len(sites)}"):
        return
    seen = "first-chance" if record_format == 1 else None
    for i, (record, note) in enumerate(zip(run.records, notes)):
        check_raise_record(run, record, note, seen, f"{run.name}: record {i} ({note['label']})")
    crash_record = run.records[-1]
    check(crash_record.code == ACCESS_VIOLATION and crash_record.text["addr"] == crash["site"] and
          str(crash_record.tid) == run.main, f"{run.name}: the last record is not the crash's")
    if record_format == 1:
        check(crash_record.details.seen == "first-chance",
              f"{run.name}: the crash's record says seen={crash_record.details.seen}")

    # The dumps: exactly those the policy and limits allow, each its record's.
    # A record of the same code in the same millisecond as another shares its
    # dump's name (the name says time, process and code): then a dump of one
    # matches both, and only its content tells them apart.
    wanted = expected_dumped(policy, per_process, per_site, sites)
    claimed = {}
    for i in sorted(wanted):
        dump = run.dump_of(run.records[i])
        if check(dump is not None, f"{run.name}: no dump for record {i} ({sites[i]})"):
            claimed[i] = dump
    for i, record in enumerate(run.records):
        dump = run.dump_of(record)
        if i not in wanted and dump is not None:
            twin = [j for j, d in claimed.items() if d == dump]
            check(twin, f"{run.name}: a dump for record {i} ({sites[i]}), which should have none")
            print(f"{run.name}: record {i} shares its millisecond and code with record {twin}")
    check(len(run.dumps) == len(wanted), f"{run.name}: {len(run.dumps)} dumps, expected "
                                         f"{len(wanted)}")
    per_site_count = {}
    for i in claimed:
        per_site_count[sites[i]] = per_site_count.get(sites[i], 0) + 1
    print(f"{run.name}: dumps per site {per_site_count}")

    # Format 1: the one entry that names the crash's record.
    if record_format == 1:
        if check(len(run.entries) == 1, f"{run.name}: {len(run.entries)} unhandled entries"):
            entry = run.entries[0]
            check(entry.index == len(run.records), f"{run.name}: the entry is not last")
            check(entry.record_stamp == crash_record.stamp and entry.tid == crash_record.tid,
                  f"{run.name}: the entry names {entry.record_time_text} of thread {entry.tid}, "
                  f"the crash's record is {crash_record.time_text} of {crash_record.tid}")
            check(entry.code == ACCESS_VIOLATION and entry.addr == crash_record.addr,
                  f"{run.name}: the entry's exception differs from the crash's")
    else:
        check(not run.entries, f"{run.name}: unhandled entries in format 0")
    check_filter_note(run, run.main, len(wanted))

    paired = sorted(claimed.items())
    for (i, dump_file), dump in zip(paired, read_dumps([d for _, d in paired])):
        check_dump(dump, ACCESS_VIOLATION, TARGETS[sites[i]], f"{run.name}: {dump_file}")


# --- chain, cycle ---------------------------------------------------------------------------------

def check_chain(args):
    run = Run(args, "chain", "chain")
    check_exit(run, REACHED_HOST_FILTER)
    check(len(run.records) == 1 and len(run.dumps) == 1,
          f"{run.name}: {len(run.records)} records and {len(run.dumps)} dumps, expected the "
          f"crash's one of each")
    check_filter_note(run, run.main, 1)
    if run.records:
        check(run.dump_of(run.records[0]) is not None, f"{run.name}: the dump is not the crash's")
    for dump, read in zip(run.dumps, read_dumps(run.dumps)):
        check_dump(read, ACCESS_VIOLATION, TARGETS[CRASH_SITE], f"{run.name}: {dump}")


def check_cycle(args):
    # The recorder's filter, back on top over the later one that calls it,
    # goes on through it to the host's: the host's filter ends the process
    # from inside the later one, which so never notes its return.
    run = Run(args, "cycle", "cycle")
    check_exit(run, REACHED_HOST_FILTER)
    check_filter_note(run, run.main, 1)
    check(len(run.records) == 1 and len(run.dumps) == 1,
          f"{run.name}: {len(run.records)} records and {len(run.dumps)} dumps: the chain must "
          f"not report twice")


# --- format, missed ------------------------------------------------------------------------

def check_format(args):
    run = Run(args, "format", "format")
    check_exit(run, 0)
    locked = run.first("locked") or {}
    check(locked.get("returned") == "1",
          f"{run.name}: a record waited for the loader lock held by another thread")
    notes = run.all("raise")
    request = run.first("request")
    recorder = run.first("recorder")
    # The locked fault first, then the noted ones, then the request.
    if not check(len(run.records) == 1 + len(notes) + 1,
                 f"{run.name}: {len(run.records)} records, expected {len(notes) + 2}"):
        return
    dll = next(n for n in notes if n["label"] == "dll-read")
    locked_note = dict(dll, tid=str(run.records[0].tid))
    check_raise_record(run, run.records[0], locked_note, "first-chance",
                       f"{run.name}: the fault in the DLL with the loader lock held")
    for record, note in zip(run.records[1:], notes):
        check_raise_record(run, record, note, "first-chance", f"{run.name}: {note['label']}")
    requested = run.records[-1]
    base = int(recorder["base"], 16)
    request_note = dict(request, addr=requested.text["addr"], module=recorder["module"],
                        offset=f"{requested.addr - base:x}", stamp=recorder["stamp"],
                        size=recorder["size"], access="-", target="-")
    check_raise_record(run, requested, request_note, "requested", f"{run.name}: WriteReport")
    check(int(recorder["size"], 16) > requested.addr - base >= 0,
          f"{run.name}: the requested record's address is not in the recorder's module")
    print(f"{run.name}: the detail lines of each kind:")
    for record in run.records:
        print("".join("  | " + line + "\n" for line in record.details.text.splitlines()), end="")
    # Policy 1: the request's dump alone.
    check(len(run.dumps) == 1 and run.dump_of(requested) is not None,
          f"{run.name}: dumps {run.dumps}, expected the request's alone")
    for dump, read in zip(run.dumps, read_dumps(run.dumps)):
        check_dump(read, 0xE0F00002, None, f"{run.name}: {dump}")
        # The context is taken in the recorder at the call: the dump's stack
        # starts in its frame and runs into the host's that called it (found
        # by the reader's stack scan: the dump holds no unwind data).
        if not isinstance(read, Exception):
            modules = [frame.split(" ")[0].lower() for frame in read.frames[:16]]
            check(modules and modules[0] == recorder["module"].lower() and
                  "reports_host.exe" in modules,
                  f"{run.name}: the requested dump's frames {read.frames[:16]}")


def check_missed(args):
    run = Run(args, "missed", "missed")
    check_exit(run, REACHED_HOST_FILTER)
    crash = run.first("crash")
    if not check(len(run.records) == 3, f"{run.name}: {len(run.records)} records, expected the "
                                        f"crashing thread's caught fault's, the held report's and "
                                        f"the crash's"):
        return
    caught, held, crashed = run.records
    check_raise_record(run, caught, run.first("raise"), "first-chance",
                       f"{run.name}: the caught fault at the crash's site")
    check(held.code == 0xE0F00010 and held.details.seen == "first-chance",
          f"{run.name}: the first record is not the held report's")
    check(crashed.code == ACCESS_VIOLATION and str(crashed.tid) == crash["tid"] and
          crashed.text["addr"] == crash["site"] and crashed.details.seen == "unhandled",
          f"{run.name}: the crash's record {crashed.text} {crashed.details}, expected one "
          f"written when it went unhandled")
    check(not run.entries, f"{run.name}: an unhandled entry, though the crash's first chance "
                           f"went unrecorded")
    for record in run.records:
        check(run.dump_of(record) is not None, f"{run.name}: no dump for {record}")
    check(len(run.dumps) == 3, f"{run.name}: {len(run.dumps)} dumps, expected 3")
    check_filter_note(run, crash["tid"], 3)


# --- request, throw ------------------------------------------------------------------------

# label: (whether a record is written, whether a dump is)
REQUEST_FILES = {
    "log-and-dumps": (True, True),
    "format-0": (True, True),
    "no-log": (False, True),
    "log-folder-missing": (False, True),
    "dump-folder-missing": (True, False),
    "both-folders-missing": (False, False),
    "limited-first": (True, True),
    "limited-second": (True, True),
}


def check_request(args):
    run = Run(args, "request", "request")
    check_exit(run, 0)
    check(not os.path.exists(os.path.join(run.work, "missing")),
          f"{run.name}: the missing folder was made")
    by_code = {r.code: r for r in run.records}
    check(len(by_code) == len(run.records), f"{run.name}: two records of one code")
    expected_records = 0
    expected_dumps = 0
    for note in run.all("request"):
        code = int(note["code"], 16)
        wants_record, wants_dump = REQUEST_FILES[note["label"]]
        where = f"{run.name}: {note['label']}"
        check(note["result"] == ("1" if note["label"] in ("log-and-dumps", "format-0", "no-log",
                                                          "limited-first", "limited-second")
                                 else "0"), f"{where}: WriteReport returned {note['result']}")
        record = by_code.get(code)
        check((record is not None) == wants_record, f"{where}: record {record}")
        dumps = run.dumps_of_code(code)
        check(len(dumps) == (1 if wants_dump else 0), f"{where}: dumps {dumps}")
        expected_records += wants_record
        expected_dumps += wants_dump
        if record is not None:
            check(str(record.tid) == note["tid"], f"{where}: tid {record.tid}")
            if note["label"] == "format-0":
                check(record.details is None, f"{where}: detail lines in format 0")
            else:
                check(record.details is not None and record.details.seen == "requested",
                      f"{where}: the record does not say it was requested")
            if dumps:
                check(support.dump_belongs_to(dumps[0], record),
                      f"{where}: the dump is not named for the record")
    # After the refused values: format 1 still, no dump (policy 1 still).
    after = next((r for r in run.records if r.code == ACCESS_VIOLATION), None)
    if check(after is not None, f"{run.name}: no record of the fault after the refusals"):
        check(after.details is not None and after.details.seen == "first-chance",
              f"{run.name}: a refused SetRecordFormat changed the format")
        check(run.dump_of(after) is None, f"{run.name}: a refused SetDumpPolicy changed the policy")
        expected_records += 1
    crowd = run.first("crowd")
    first = int(crowd["from"], 16)
    for code in range(first, first + int(crowd["codes"])):
        record = by_code.get(code)
        if check(record is not None and record.details.seen == "requested",
                 f"{run.name}: the crowd's {code:08x} has no requested record"):
            check(run.dump_of(record) is not None, f"{run.name}: no dump of the crowd's {code:08x}")
        expected_records += 1
        expected_dumps += 1
    waited = run.first("waited")
    held = by_code.get(int(waited["held"], 16))
    asked = by_code.get(int(waited["code"], 16))
    if check(held is not None and asked is not None,
             f"{run.name}: the held report's and the waiting request's records"):
        check(waited["waited"] == "1", f"{run.name}: the request did not wait for the held report")
        check(asked.index > held.index and asked.stamp >= held.stamp and
              str(asked.tid) == waited["tid"], f"{run.name}: the request's record does not follow "
                                               f"the held report's")
        check(run.dump_of(held) is not None and run.dump_of(asked) is not None,
              f"{run.name}: dumps of the held report and the request")
        expected_records += 2
        expected_dumps += 2
    check(len(run.records) == expected_records,
          f"{run.name}: {len(run.records)} records, expected {expected_records}")
    check(len(run.dumps) == expected_dumps,
          f"{run.name}: {len(run.dumps)} dumps, expected {expected_dumps}")
    for dump, read in zip(run.dumps, read_dumps(run.dumps)):
        check_dump(read, dump.code, None, f"{run.name}: {dump}")


def check_throw(args):
    run = Run(args, "throw", "throw")
    check_exit(run, 0)
    note = run.first("throw") or {}
    check(note.get("caught") == "5", f"{run.name}: the host caught {note.get('caught')} throws")
    check(not run.records and not run.dumps,
          f"{run.name}: {len(run.records)} records and {len(run.dumps)} dumps of caught throws")
    # On x64 each throw is a raise of GCC's code, which the recorder must
    # see and pass; on x86 GCC's unwinder raises nothing.
    if note.get("bits") == "64":
        check(int(note.get("seen", "0")) >= 5,
              f"{run.name}: the host saw {note.get('seen')} raises of 0x20474343 for 5 throws")
    print(f"{run.name}: {note.get('bits')}-bit host: {note.get('seen')} raises of 0x20474343 and "
          f"{note.get('unwinds')} of 0x21474343 for 5 caught throws")


# --- covered, recover, continued: the filters below the recorder's --------------------------

# How the recorder's filter comes to lie over a library's that calls it
# (report_filter_cases.cpp): not at all, one round trip of the policy or of
# arming, two round trips, a second library between two, a round trip in a
# host that took every thread-local slot of the first 64; and a filter below
# the recorder's that calls it, a circle.
COVERED_VARIANTS = ["none", "policy", "disarm", "twice", "again", "no-slot", "circle"]


def check_covered(args, how):
    run = Run(args, f"covered-{how}", "covered", how)
    check_exit(run, REACHED_HOST_FILTER)
    check(len(run.records) == 1 and len(run.dumps) == 1,
          f"{run.name}: {len(run.records)} records and {len(run.dumps)} dumps, expected the "
          f"crash's one of each")
    if run.records:
        check(run.dump_of(run.records[0]) is not None, f"{run.name}: the dump is not the crash's")
    if how == "circle":
        circle = run.all("circle")
        check(len(circle) == 1 and circle[0]["returned"] == "0",
              f"{run.name}: the circle's filter noted {circle}: the recorder's, met again from "
              f"below, ends the circle with EXCEPTION_CONTINUE_SEARCH")
        return
    # Every filter of the chain once, the host's last, after the dump.
    check_filter_note(run, run.main, 1)
    libraries = sorted(note["which"] for note in run.all("library"))
    if how == "no-slot":
        # Without a slot a call that comes back through the library's filter
        # cannot be told from a new one: the recorder's calls the host's alone.
        print(f"{run.name}: with no thread-local slot the library's filter ran "
              f"{len(libraries)} times")
        return
    installed = ["0", "1"] if how == "again" else ["0"]
    check(libraries == installed,
          f"{run.name}: the libraries' filters ran as {libraries}, expected each of {installed} "
          f"once")
    check(all(note["host-filter-calls"] == "0" for note in run.all("library")),
          f"{run.name}: the host's filter ran before a library's")


# (how, policy, format, through the handler): how the host's filter recovers
# (report_recovery_cases.cpp), and whether the report process writes the
# reports.
RECOVER_VARIANTS = [
    ("longjmp", 1, 0, False),
    ("longjmp", 0, 1, False),
    ("signal", 1, 1, False),
    ("thread-exit", 1, 1, False),
    ("longjmp", 1, 1, True),
    ("longjmp", 0, 0, True),
]


def check_recover(args, how, policy, record_format, through_handler):
    name = f"recover-{how}-{policy}-{record_format}" + ("-handler" if through_handler else "")
    arguments = (str(policy), str(record_format))
    unarmed = Run(args, name + "-unarmed", "recover", how, "0", *arguments)
    armed = Run(args, name, "recover", how, "1", *arguments, through_handler=through_handler)
    if through_handler:
        check_handler_ran(armed)
    before = unarmed.first("recovered") or {}
    faults = len(unarmed.all("fault"))
    # What the host does unarmed is what it must do armed.
    check(unarmed.returncode == 0 and faults > 0 and before.get("went-on") == str(faults),
          f"{unarmed.name}: unarmed, the host did not recover ({unarmed.returncode}, {before})")
    check_exit(armed, unarmed.returncode)
    after = armed.first("recovered") or {}
    check(after.get("went-on") == before.get("went-on") and
          after.get("recoveries") == before.get("recoveries"),
          f"{armed.name}: armed the host recovered {after}, unarmed {before}")
    notes = armed.all("fault")
    check(len(notes) == faults, f"{armed.name}: {len(notes)} faults armed, {faults} unarmed")
    if how == "thread-exit":
        reuse = armed.first("reuse") or {}
        print(f"{armed.name}: a thread id came back after {reuse.get('threads')} threads and "
              f"{reuse.get('ms')} ms: {'yes' if reuse.get('found') == '1' else 'no'}")

    # Each fault has its record; every one of them went unhandled, so with no
    # limits set each has its dump, and in format 1 its entry.
    records = [r for r in armed.records if r.code == ACCESS_VIOLATION]
    if not check(len(records) == len(notes) == len(armed.records),
                 f"{armed.name}: {len(armed.records)} records for {len(notes)} faults"):
        return
    for record, note in zip(records, notes):
        check(str(record.tid) == note["tid"], f"{armed.name}: {record} is not of thread "
                                              f"{note['tid']}")
    sites = {record.text["addr"] for record in records}
    check(len(sites) == 1, f"{armed.name}: the faults' records name {sites}, one site")
    for recovery in armed.all("recovery"):
        check(recovery["addr"] in sites, f"{armed.name}: the host's filter saw {recovery}")
    # The C runtime's filter carries the signal only where the runtime
    # catches no fault itself before the filters (x64 MinGW does): then the
    # recorder's filter is not called at all, and only the policy's dumps are.
    through_filters = how != "signal" or len(armed.dumps) > 0
    if how == "signal":
        below = (armed.first("below") or {}).get("filter") == "1"
        print(f"{armed.name}: {before.get('bits')}-bit host, the C runtime's filter in place: "
              f"{'yes' if below else 'no'}; the recoveries went through the unhandled-exception "
              f"filters: {'yes' if through_filters else 'no'}")
    if through_filters:
        for record in records:
            check(armed.dump_of(record) is not None, f"{armed.name}: no dump of {record}")
        check(len(armed.dumps) == len(records),
              f"{armed.name}: {len(armed.dumps)} dumps for {len(records)} faults")
    if record_format == 1 and through_filters:
        check(len(armed.entries) == len(records) and
              [e.record_stamp for e in armed.entries] == [r.stamp for r in records],
              f"{armed.name}: {len(armed.entries)} unhandled entries for {len(records)} faults, "
              f"each naming its record")
    for dump, read in zip(armed.dumps, read_dumps(armed.dumps)):
        check_dump(read, ACCESS_VIOLATION, 0x28, f"{armed.name}: {dump}")


# (policy, format, per process, per site), for the faults that the host's
# filter continues: 10 at site A, 10 at site B, then the crash.
CONTINUED_VARIANTS = [
    (1, 1, 1, 1),
    (1, 0, 3, 1),
    (0, 0, 3, 2),
]
CONTINUED_PAGES = (10, 10)


def expected_continued_dumps(per_process, per_site, sites):
    """The positions of the exceptions that get a dump, each one continued by
    the host's filter but the last (the crash), whatever the policy: one
    that is surely the crash (none went unhandled at its site before, none
    was continued before) always, and any other as the limits allow, at its
    first chance or when it goes unhandled."""
    counted, dumps_at, unhandled_at, continued, dumped = 0, {}, {}, False, []
    for i, site in enumerate(sites):
        surely_the_crash = not continued and unhandled_at.get(site, 0) == 0
        allowed = ((per_process == 0 or counted < per_process) and
                   (per_site == 0 or dumps_at.get(site, 0) < per_site))
        if surely_the_crash or allowed:
            dumped.append(i)
            counted += 1
            dumps_at[site] = dumps_at.get(site, 0) + 1
        unhandled_at[site] = unhandled_at.get(site, 0) + 1
        continued = True
    return dumped


def check_continued(args, policy, record_format, per_process, per_site):
    name = f"continued-{policy}-{record_format}-{per_process}-{per_site}"
    arguments = (str(policy), str(record_format), str(per_process), str(per_site),
                 *map(str, CONTINUED_PAGES))
    unarmed = Run(args, name + "-unarmed", "continued", "0", *arguments)
    armed = Run(args, name, "continued", "1", *arguments)
    check_exit(unarmed, REACHED_HOST_FILTER)
    check_exit(armed, REACHED_HOST_FILTER)
    before = unarmed.first("continued") or {}
    after = armed.first("continued") or {}
    touches = armed.all("touch")
    check(before.get("commits") == after.get("commits") == str(sum(CONTINUED_PAGES)),
          f"{armed.name}: the host's filter continued {after.get('commits')} faults armed, "
          f"{before.get('commits')} unarmed, of {len(touches)}")
    print(f"{armed.name}: {len(touches)} continued faults took {after.get('ms')} ms armed, "
          f"{before.get('ms')} ms unarmed")
    sites = [t["site"] for t in touches] + ["crash"]
    if not check(len(armed.records) == len(sites),
                 f"{armed.name}: {len(armed.records)} records for {len(sites)} faults"):
        return
    if record_format == 1:
        check(len(armed.entries) == len(sites),
              f"{armed.name}: {len(armed.entries)} unhandled entries for {len(sites)} exceptions "
              f"that reached the filter")
    # Which fault each dump holds, by the address its access hit.
    targets = [int(t["target"], 16) for t in touches] + [TARGETS[CRASH_SITE]]
    wanted = expected_continued_dumps(per_process, per_site, sites)
    got = []
    for dump, read in zip(armed.dumps, read_dumps(armed.dumps)):
        if check(not isinstance(read, Exception), f"{armed.name}: {dump}: the reader failed: "
                                                  f"{read}"):
            check(read.address in targets, f"{armed.name}: {dump} holds a fault at "
                                           f"{read.address:#x}, none of the host's")
            got.extend(i for i, t in enumerate(targets) if t == read.address)
    check(sorted(got) == wanted,
          f"{armed.name}: dumps of the faults {sorted(got)}, expected {wanted} "
          f"(sites {[sites[i] for i in wanted]})")


def check_crowd(args, report_thread):
    """32 threads catch faults at the crash's site at once under policy 1,
    format 1 and limits (1, 1); then the main thread crashes there: no caught
    fault is dumped, and the crash is, whatever the limits."""
    run = Run(args, f"crowd-{report_thread}", "crowd", str(report_thread))
    check_exit(run, REACHED_HOST_FILTER)
    crowd = run.first("crowd") or {}
    crash = run.first("crash") or {}
    caught = int(crowd.get("caught", 0))
    crashes = [r for r in run.records if str(r.tid) == crash.get("tid")]
    if not check(len(crashes) == 1, f"{run.name}: {len(crashes)} records of the crashing thread"):
        return
    crashed = crashes[0]
    check(crashed.text["addr"] == crash["site"] and crashed.details.seen == "first-chance",
          f"{run.name}: the crash's record {crashed.text} {crashed.details}")
    # A caught fault that met another thread's report passes unrecorded.
    check(1 < len(run.records) <= caught + 1,
          f"{run.name}: {len(run.records)} records for {caught} caught faults and the crash")
    check(len(run.dumps) == 1 and run.dump_of(crashed) is not None,
          f"{run.name}: dumps {run.dumps}, expected the crash's alone")
    check(len(run.entries) == 1 and run.entries[0].record_stamp == crashed.stamp and
          run.entries[0].tid == crashed.tid,
          f"{run.name}: unhandled entries {run.entries}, expected one, naming the crash's "
          f"record")
    check_filter_note(run, crash.get("tid"), 1)
    for dump, read in zip(run.dumps, read_dumps(run.dumps)):
        check_dump(read, ACCESS_VIOLATION, TARGETS[CRASH_SITE], f"{run.name}: {dump}")
    print(f"{run.name}: {caught} faults caught by 32 threads in {crowd.get('ms')} ms, "
          f"{len(run.records) - 1} of them recorded")


# --- renamed ------------------------------------------------------------------------------

def record_name(file_name):
    """A file name as a record prints it: printable ASCII as it is, any
    other character (a code point, whatever its UTF-16 units) as one '?'."""
    return "".join(c if " " <= c <= "~" else "?" for c in file_name)


def check_renamed(args, through_handler):
    run = Run(args, "renamed" + ("-handler" if through_handler else ""), "renamed",
              through_handler=through_handler)
    check_exit(run, 0)
    if through_handler:
        check_handler_ran(run)
    raises, copies = run.all("raise"), run.all("copy")
    if not check(len(copies) == 9 and len(run.records) == len(raises) == 2 * len(copies),
                 f"{run.name}: {len(run.records)} records of {len(raises)} faults in "
                 f"{len(copies)} copies, expected two of each in each of 9"):
        return
    files = {c["label"]: c["file"] for c in copies}
    bases = sorted({c["base"] for c in copies})
    print(f"{run.name}: the copies were at {len(bases)} base(s): {', '.join(bases)}; "
          f"{', '.join(c['label'] + ' by ' + c['by'] for c in copies)}")
    for record, note in zip(run.records, raises):
        check_raise_record(run, record, dict(note, module=record_name(files[note["label"]])),
                           "first-chance", f"{run.name}: {note['label']} ({files[note['label']]})")
    check(not run.dumps, f"{run.name}: dumps {run.dumps} under policy 1")


SCENARIOS = {
    "sites": lambda args: [check_sites(args, *v) for v in SITE_VARIANTS],
    "chain": check_chain,
    "cycle": check_cycle,
    "format": check_format,
    "missed": check_missed,
    "request": check_request,
    "throw": check_throw,
    "covered": lambda args: [check_covered(args, how) for how in COVERED_VARIANTS],
    "recover": lambda args: [check_recover(args, *v) for v in RECOVER_VARIANTS],
    "continued": lambda args: [check_continued(args, *v) for v in CONTINUED_VARIANTS],
    "crowd": lambda args: [check_crowd(args, thread) for thread in (0, 1)],
    "renamed": lambda args: [check_renamed(args, handler) for handler in (False, True)],
}


def scenarios(args):
    for name in args.only:
        try:
            SCENARIOS[name](args)
        except support.Hung as hung:
            check(False, f"{name}: {hung}")


OPTIONS = {"--wine-run": {"required": True}, "--host": {"required": True},
           "--module": {"required": True}, "--handler": {"required": True},
           "--only": {"nargs": "*", "choices": sorted(SCENARIOS), "default": sorted(SCENARIOS)}}


if __name__ == "__main__":
    sys.exit(support.run_checks(scenarios, OPTIONS))

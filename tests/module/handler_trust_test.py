"""Runs handler_trust_host.exe under Wine, which plays the recorder's part to
the handler with command lines, objects and requests that no recorder makes,
and holds what the handler did against its rules: it refuses every start it
does not expect (and answers none of them), serves each request once and only
a request of a running thread of its host with exception records it could
read, writes nothing outside the folders it was given, carries of annotations
it is pointed to only the pairs that check out (and none it cannot read
whole), and ends when asked.

usage: handler_trust_test.py --wine-run W --host EXE --handler EXE --work DIR
"""

import argparse
import os
import re
import shutil
import sys

import driver_support as support
from driver_support import check
from minidump_reader import UnreadableDump, read_annotation_stream

# The handler's exit codes (src/handler/handler_session.h).
MALFORMED, OTHER_VERSION, UNUSABLE = 2, 3, 4
STARTS = {"bare": MALFORMED, "short": MALFORMED, "other-version": OTHER_VERSION,
          "not-inherited": UNUSABLE, "other-magic": UNUSABLE, "other-host": UNUSABLE,
          "other-bitness": UNUSABLE}
WRITTEN, FAILED = 1, 2
# Each request: served or not, and the log's and the dump's outcomes.
REQUESTS = {
    "first": (1, WRITTEN, WRITTEN),
    "replayed": (0, None, None),
    "older": (0, None, None),
    "other-process-thread": (0, None, None),
    "handler-thread": (0, None, None),
    "nowhere": (0, None, None),
    "unaligned": (0, None, None),
    "unknown-files": (0, None, None),
    "no-files": (0, None, None),
    "other-host-thread": (1, WRITTEN, 0),
    "device-log": (1, FAILED, 0),
    "device-dumps": (1, 0, FAILED),
    "escaping-prefix": (1, 0, FAILED),
    "stream-log": (1, FAILED, 0),
    "torn-settings": (1, FAILED, 0),
    "last": (1, WRITTEN, WRITTEN),
    "wrapped": (1, WRITTEN, 0),
    "annotations-forged": (1, WRITTEN, WRITTEN),
    "annotations-named": (1, WRITTEN, WRITTEN),
    "annotations-no-copy": (1, WRITTEN, WRITTEN),
    "annotations-no-current": (1, WRITTEN, WRITTEN),
    "annotations-torn": (1, WRITTEN, WRITTEN),
}
# What the records of format 1 (and their dumps) carry of the forged
# annotations: the pairs that check out, or none.
GOOD_PAIRS = (("good", "value"), ("second", 'ok "quoted"'))
ANNOTATIONS = {"annotations-forged": GOOD_PAIRS, "annotations-named": GOOD_PAIRS,
               "annotations-no-copy": (), "annotations-no-current": (), "annotations-torn": ()}
HOST_TIMEOUT = 120


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--handler", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(os.path.join(args.work, "dumps"))
    try:
        done = support.run_program([args.wine_run, args.host, support.windows_path(args.handler),
                                    support.windows_path(args.work)], args.work, "host",
                                   HOST_TIMEOUT)
    except support.Hung as hung:
        print(f"FAIL {hung}")
        return 1
    print(done.stdout, end="")
    check(done.returncode == 0 and "done" in done.stdout and "FAIL" not in done.stdout,
          f"the host failed (exit {done.returncode})")
    for name, code in STARTS.items():
        match = re.search(rf"^start {name} exit=(\d+)$", done.stdout, re.M)
        check(match and int(match.group(1)) == code,
              f"start {name}: exit {match and match.group(1)}, {code} expected")
    check("answers_refused=0" in done.stdout, "a refused start answered the host")
    check("answered=1" in done.stdout, "the handler never answered a good start")
    for name, (served, log, dump) in REQUESTS.items():
        match = re.search(rf"^{name} served=(\d) log=(-?\d+) dump=(-?\d+)$", done.stdout, re.M)
        got = tuple(int(v) for v in match.groups()) if match else None
        want = (served, log, dump) if served else (0, -1, -1)
        check(got == want, f"{name}: served, log, dump {got}, {want} expected")
    check(re.search(r"^stopped ended=1 exit=0$", done.stdout, re.M),
          "the handler did not end when asked")

    # What it wrote: a record for each request served with a log written, a
    # dump for each served with its dump written, and nothing else anywhere.
    records = support.records_in(args.work)
    logged = [n for n, (s, log, _) in REQUESTS.items() if s and log == WRITTEN]
    check(len(records) == len(logged) and all(r.code == 0xE0F17040 for r in records),
          f"{len(records)} records, {len(logged)} expected ({logged})")
    dumps, strays = support.dump_files(os.path.join(args.work, "dumps"))
    dumped = [n for n, (s, _, dump) in REQUESTS.items() if s and dump == WRITTEN]
    check(not strays and len(dumps) == len(dumped),
          f"dumps {dumps} and strays {strays}, {len(dumped)} dumps expected")
    for name, record in zip(logged, records):
        if name not in ANNOTATIONS:
            continue
        carried = record.details.annotations if record.details else None
        check(carried == ANNOTATIONS[name],
              f"{name}: the record carries {carried}, {ANNOTATIONS[name]} expected")
        dump = [d for d in dumps if support.dump_belongs_to(d, record)]
        if check(len(dump) == 1, f"{name}: dumps {dump} of {record}"):
            try:
                stream = read_annotation_stream(dump[0].path)
            except UnreadableDump as error:
                stream = error
            check(stream == (ANNOTATIONS[name] or None),
                  f"{name}: the dump carries {stream}, {ANNOTATIONS[name] or None} expected")
    expected = {"log.txt", "dumps", "host.out", "host.err"}
    found = set(os.listdir(args.work))
    check(found == expected, f"files beside the log: {sorted(found - expected)}")
    parent = os.path.dirname(os.path.abspath(args.work))
    check(not any("escaped" in name for name in os.listdir(parent)),
          f"a file escaped into {parent}")
    print("figures: every start the handler did not expect refused with its code, none "
          f"answered; of {len(REQUESTS)} requests, the {len(logged)} records and {len(dumped)} "
          "dumps asked for by requests a host makes were written, each once, and nothing "
          "outside the folders given; of forged annotations, the pairs that check out alone")
    return support.exit_code("PASS handler trust")


if __name__ == "__main__":
    sys.exit(main())

"""Runs dbghelp_host.exe under Wine: a host with a dbghelp symbol session of
its own, made before arming and after it, beside the recorder's own session.
Holds each armed run against the unarmed run of the same host: the host's
SymInitialize succeeds, SymFromAddr names the host's function at every stage
(armed, after a recorded exception and a requested report, disarmed) as it
does unarmed, and SymCleanup succeeds. And the recorder's dumps, written
through its own session meanwhile, read whole with the independent reader:
one for each record, the exception's code, the crashing thread with its
registers and stack, the host and the module among the modules.

usage: dbghelp_host_test.py --wine-run W --host EXE --module DLL --work DIR
"""

import argparse
import os
import shutil
import sys

import driver_support as support
import minidump_reader as reader
from driver_support import check

HOST_TIMEOUT = 120  # hang detection only
RECORDED_CODE = 0xE1DB0001
REQUESTED_CODE = 0xE1DB0002
LOOKED_UP = "DbghelpHostLookedUp"


def run_case(args, case):
    """The host's lines of one case, as {first word: rest}, and its work
    folder."""
    work = os.path.join(args.work, case)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    command = [args.wine_run, args.host, support.windows_path(args.module),
               support.windows_path(work), case]
    finished = support.run_program(command, args.work, case, HOST_TIMEOUT)
    print(f"--- {case} (exit {finished.returncode})\n{finished.stdout}", end="")
    support.require(finished.returncode == 0,
                    f"{case}: the host ran to its end: exit {finished.returncode}, "
                    f"{finished.stdout[-500:]!r} {finished.stderr[-500:]!r}")
    lines = {}
    for line in finished.stdout.splitlines():
        word, _, rest = line.partition(" ")
        if word == "lookup":
            stage, _, rest = rest.partition(" ")
            word = f"lookup {stage}"
        lines[word] = rest
    return lines, work


def check_host_use(case, lines, unarmed):
    """The host's own dbghelp use goes as it goes unarmed."""
    check(lines.get("armed") == "1", f"{case}: armed: {lines.get('armed')}")
    check(lines.get("session") == unarmed["session"] == "1",
          f"{case}: the host's SymInitialize succeeds, as unarmed: {lines.get('session')}")
    for stage in ("opened", "armed", "raised", "reported", "disarmed"):
        found = lines.get(f"lookup {stage}")
        check(found == unarmed["lookup opened"],
              f"{case}: SymFromAddr at stage {stage} names {found!r}, as unarmed: "
              f"{unarmed['lookup opened']!r}")
    check(lines.get("raised") is not None, f"{case}: the recorded exception was caught")
    check(lines.get("report") == "1", f"{case}: WriteReport wrote its files: {lines.get('report')}")
    check(lines.get("disarmed") == "1", f"{case}: disarmed: {lines.get('disarmed')}")
    check(lines.get("cleanup") == unarmed["cleanup"] == "1",
          f"{case}: the host's SymCleanup succeeds, as unarmed: {lines.get('cleanup')}")


def check_dumps(case, work, module_name):
    """Two records (the caught exception, the requested report), each with
    its dump, and each dump whole as the reader sees it."""
    log = os.path.join(work, "crash.log")
    records, problems = support.read_whole_records(log) if os.path.exists(log) else ([], [])
    check(not problems, f"{case}: the log is whole records: {problems}")
    check([r.code for r in records] == [RECORDED_CODE, REQUESTED_CODE],
          f"{case}: the two records: {[f'{r.code:08x}' for r in records]}")
    dumps, strays = support.dump_files(os.path.join(work, "dumps"))
    pairs, problems = support.match_records_and_dumps(records, dumps)
    check(not strays and not problems and len(pairs) == len(records),
          f"{case}: one dump for each record and nothing else: {len(pairs)} pairs, "
          f"{problems}, strays {strays}")
    for record in records:
        dump = pairs.get(support.record_key(record))
        if dump is None:
            continue
        name = os.path.basename(dump.path)
        try:
            seen = reader.read_minidump(dump.path)
        except reader.UnreadableDump as e:
            check(False, f"{case}: the reader reads {name}: {e}")
            continue
        check(seen.reason.lower().startswith(f"0x{record.code:08x}"),
              f"{case}: {name}: the reader's code {seen.reason}")
        check(seen.crashed_thread is not None and seen.thread_count >= 1,
              f"{case}: {name}: a crashing thread among {seen.thread_count}")
        check(bool(seen.registers) and len(seen.frames) >= 2,
              f"{case}: {name}: the crashing thread's registers and stack: "
              f"{len(seen.registers)} registers, frames {seen.frames[:3]}")
        check("dbghelp_host.exe" in seen.modules and module_name.lower() in seen.modules,
              f"{case}: {name}: the host and the module among the modules: {seen.modules}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    support.show_passes()
    try:
        unarmed, unarmed_work = run_case(args, "unarmed")
        # What the platform's dbghelp does for this host: the measure of the
        # armed runs. A lookup that fails unarmed leaves nothing to compare.
        support.require(unarmed.get("session") == "1" and
                        unarmed.get("lookup opened", "").startswith(LOOKED_UP),
                        f"unarmed, the host's session names its function: {unarmed}")
        check(not os.listdir(os.path.join(unarmed_work, "dumps")), "unarmed: no dump")
        for case in ("before", "after"):
            lines, work = run_case(args, case)
            check_host_use(case, lines, unarmed)
            check_dumps(case, work, os.path.basename(args.module))
    except (support.CheckFailed, support.Hung) as e:
        print(f"FAIL: {e}")
        support.failures.append(str(e))
    return support.exit_code("the host's own dbghelp session, before arming and after, "
                             "works as unarmed; the recorder's dumps read whole")


if __name__ == "__main__":
    sys.exit(main())

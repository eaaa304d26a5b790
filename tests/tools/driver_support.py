"""What every test driver shares, each written once: Windows paths under
Wine, running a Windows program, the one harness style of every driver
(check() notes a failure and goes on, require() ends what the driver does,
exit_code() gives the verdict), a log read whole into strict records, dumps
matched to their records, and the header of a dump. The drivers find this
folder on PYTHONPATH, which CTest and the scripts that run them set.

Run as a program it serves the shell scripts and CTest:
  driver_support.py windows-path PATH
  driver_support.py run WINE_RUN PROGRAM [ARGUMENT...]

How Windows programs run, everywhere: stdin from /dev/null and the output
into files, never pipes. The first program of a new Wine server session
starts Wine's own services, which inherit its standard handles and live as
long as the server, so whoever reads a pipe from such a program waits for
the services too, up to a timeout. CTest runs its Windows programs through
`run` below for the same reason."""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from typing import NamedTuple

from crash_log_reader import STAMP_DIGITS, parse_crash_log, parse_dump_file_name


def windows_path(path):
    """The path under which a program under Wine sees `path`: Wine's drive Z:
    is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# --- checks ----------------------------------------------------------------------

class CheckFailed(Exception):
    pass


failures = []
_passes_shown = False


def show_passes():
    """From now on a check that holds is printed too ("ok: ..."), for a
    driver whose few checks tell the story of its run."""
    global _passes_shown
    _passes_shown = True


def check(condition, message):
    """Notes and prints a failure; the driver goes on. Returns `condition`,
    so that a check can guard what depends on it."""
    if not condition:
        failures.append(message)
        print(f"FAIL: {message}", flush=True)
    elif _passes_shown:
        print(f"ok:   {message}", flush=True)
    return condition


def require(condition, message):
    """As check(), but a failure ends what the driver is doing: raises
    CheckFailed, for the driver to print where it catches it."""
    if not condition:
        failures.append(message)
        raise CheckFailed(message)


def exit_code(passed):
    """0 when no check failed (printing `passed`), else 1 with the count."""
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print(passed)
    return 0


# --- a driver's main -----------------------------------------------------------------

def run_checks(checks, options, context=None, caught=(), argv=None):
    """The main of a driver: parses the command line (the name of one of
    `checks` when it is a dict of name: function, then `options`, a dict of
    flag: argparse keywords, and --work), empties the work folder, makes the
    context (`context(args)`, or the arguments themselves), runs the check on
    it and gives the verdict. A CheckFailed, Hung or one of `caught` ends the
    check as a failure; the context's `figures` (what the run measured) are
    printed after it, with its `heading` and the time it took."""
    parser = argparse.ArgumentParser()
    named = isinstance(checks, dict)
    if named:
        parser.add_argument("check", choices=sorted(checks))
    for flag, keywords in options.items():
        parser.add_argument(flag, **keywords)
    parser.add_argument("--work", required=True)
    args = parser.parse_args(argv)
    name = args.check if named else os.path.splitext(os.path.basename(sys.argv[0]))[0]
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    made = context(args) if context is not None else args
    started = time.monotonic()
    try:
        (checks[args.check] if named else checks)(made)
    except (CheckFailed, Hung, *caught) as failure:
        # require() noted its failure already; a raise of anything else did not.
        if str(failure) not in failures:
            failures.append(str(failure))
        print(f"FAIL {name}: {failure}")
    heading = getattr(made, "heading", "")
    print(f"figures of {name}{' under ' + heading if heading else ''} "
          f"({time.monotonic() - started:.1f} s):")
    for line in getattr(made, "figures", []):
        print(f"  {line}")
    return exit_code(f"PASS {name}")


# --- running a Windows program ------------------------------------------------------

class Finished(NamedTuple):
    returncode: int
    stdout: str
    stderr: str


class Hung(Exception):
    pass


def start_program(command, out_path, err_path, cwd=None):
    """Starts `command` (a Windows program behind wine-run.sh) with its output
    in the two files; see the module's notes for why never pipes."""
    with open(out_path, "w") as out, open(err_path, "w") as err:
        return subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err)


def wine_version(wine_run):
    """What the Wine behind `wine_run` says it is, for a driver's figures."""
    return subprocess.run([wine_run, "--version"], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL).stdout.strip()


def read_text(path):
    with open(path, errors="replace") as f:
        return f.read()


# Wine 8, busy, now and then fails to start a program at all: its loader
# hands the file to start.exe, which prints this and exits with 1, and no
# code of the program ran. Such a run is started again, a few times at most;
# nothing else is ever retried.
NOT_STARTED = "ShellExecuteEx failed"
START_ATTEMPTS = 3


def never_started(returncode, out_text, err_text):
    return returncode == 1 and (NOT_STARTED in out_text or NOT_STARTED in err_text)


def run_program(command, work, name, timeout, cwd=None):
    """Runs `command` to its end with its output in <work>/<name>.out and
    .err; raises Hung (after killing it) when it outlives `timeout`."""
    out_path = os.path.join(work, f"{name}.out")
    err_path = os.path.join(work, f"{name}.err")
    for _ in range(START_ATTEMPTS):
        process = start_program(command, out_path, err_path, cwd)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise Hung(f"{name} did not end within {timeout:.0f} s; output so far: "
                       f"{read_text(out_path)[-2000:]!r}")
        finished = Finished(process.returncode, read_text(out_path), read_text(err_path))
        if not never_started(*finished):
            break
    return finished


# --- crash logs -------------------------------------------------------------------

def whole_records(data, source):
    """The records of a log's bytes, and the problems found: a byte that
    begins no whole record, or a record whose time parts are not each at
    their own width (a dump name needs the 17 digits)."""
    parsed = parse_crash_log(data, source)
    problems = [f"{record}: the time {record.time_text} is not {STAMP_DIGITS} digits"
                for record in parsed.records if len(record.stamp) != STAMP_DIGITS]
    if parsed.bad_offset is not None:
        at = parsed.bad_offset
        problems.append(f"{source}: no whole record at byte {at} of {len(data)}: "
                        f"{data[at:at + 160]!r}")
    return parsed.records, problems


def read_whole_records(path):
    with open(path, "rb") as f:
        return whole_records(f.read(), path)


def records_in(work):
    """The whole records of <work>/log.txt, none when no log was made;
    raises CheckFailed on a malformed one."""
    path = os.path.join(work, "log.txt")
    if not os.path.exists(path):
        return []
    records, problems = read_whole_records(path)
    require(not problems, "; ".join(problems))
    return records


def read_whole_log(path):
    """As read_whole_records, for a log that may hold unhandled entries too
    (record format 1): the records, the entries and the problems."""
    with open(path, "rb") as f:
        data = f.read()
    parsed = parse_crash_log(data, path)
    records, problems = whole_records(data, path)
    problems += [f"{entry}: the time {entry.time_text} or {entry.record_time_text} is not "
                 f"{STAMP_DIGITS} digits" for entry in parsed.entries
                 if len(entry.stamp) != STAMP_DIGITS or len(entry.record_stamp) != STAMP_DIGITS]
    return records, list(parsed.entries), problems


# --- dumps --------------------------------------------------------------------------

def record_key(record):
    """What a record shares with the name of its dump: time, process id, code."""
    return (record.stamp, record.pid, record.code)


def dump_belongs_to(parts, record):
    """A dump belongs to a record when its name carries the record's time,
    process id and code; `parts` is a parsed dump file name."""
    return parts is not None and (parts.stamp, parts.pid, parts.code) == record_key(record)


def match_records_and_dumps(records, dumps):
    """Pairs each dump (anything with .stamp, .pid and .code, such as a parsed
    dump file name) with the one record it belongs to. Returns the pairs
    {record_key(record): dump} and the problems: a dump of no record, or a
    record with two dumps."""
    by_key = {record_key(r): r for r in records}
    pairs, problems = {}, []
    for dump in dumps:
        key = (dump.stamp, dump.pid, dump.code)
        if key not in by_key:
            problems.append(f"{dump}: no record with its time {dump.stamp}, pid {dump.pid} and "
                            f"code {dump.code:08x}")
        elif key in pairs:
            problems.append(f"{dump}: a second dump of {by_key[key]}")
        else:
            pairs[key] = dump
    return pairs, problems


class DumpFile(NamedTuple):
    path: str
    prefix: str
    stamp: str
    pid: int
    code: int

    def __repr__(self):
        return os.path.basename(self.path)


def dump_files(directory):
    """The files of `directory` as DumpFile, and the names among them that
    follow no dump naming rule."""
    dumps, strays = [], []
    for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
        parts = parse_dump_file_name(name)
        if parts is None:
            strays.append(name)
        else:
            dumps.append(DumpFile(os.path.join(directory, name), *parts))
    return dumps, strays


def read_dump_header(path):
    """The cheap reading of a dump, raising CheckFailed on a malformed one:
    signature, version, a stream directory inside the file, the flags (the
    MINIDUMP_TYPE the dump call received), and the exception stream's code,
    thread and address with the thread list's length, and each listed
    thread's stack length."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        header = f.read(32)
        require(len(header) == 32, f"{path}: shorter than a header")
        signature, version, streams, directory, _, _, flags = struct.unpack("<IIIIIIQ", header)
        require(signature == 0x504D444D, f"{path}: no MDMP signature")
        require(version & 0xFFFF == 0xA793, f"{path}: version {version:08x}")
        require(0 < streams < 1000 and directory + 12 * streams <= size,
                f"{path}: stream directory outside the file")
        f.seek(directory)
        entries = [struct.unpack("<III", f.read(12)) for _ in range(streams)]
        for kind, length, rva in entries:
            require(rva + length <= size, f"{path}: stream {kind} runs past the end")
        exception = [e for e in entries if e[0] == 6]
        threads = [e for e in entries if e[0] == 3]
        require(len(exception) == 1 and len(threads) == 1,
                f"{path}: {len(exception)} exception and {len(threads)} thread list streams")
        f.seek(exception[0][2])
        thread_id, _, code, _, _, address = struct.unpack("<IIIIQQ", f.read(32))
        f.seek(threads[0][2])
        (count,) = struct.unpack("<I", f.read(4))
        require(count > 0 and 4 + 48 * count <= threads[0][1], f"{path}: thread list of {count}")
        # Each entry: its id first, its stack's length and place at byte 32; a
        # stack left out has no place (Wine keeps its length).
        entries = [struct.unpack("<I28xII8x", f.read(48)) for _ in range(count)]
    stacks = {tid: length if rva else 0 for tid, length, rva in entries}
    require(thread_id in stacks, f"{path}: exception thread {thread_id} not in the thread list")
    return {"flags": flags, "code": code, "thread_id": thread_id, "address": address,
            "threads": count, "stacks": stacks}


# --- as a program -------------------------------------------------------------------

def _run_for_ctest(wine_run, command):
    """Runs a Windows program as CTest would, but with its output in files,
    shown once it has ended. The exit code is the program's."""
    with tempfile.TemporaryDirectory(prefix="orvanthel-run-") as work:
        name = os.path.basename(command[0])
        out_path = os.path.join(work, "out")
        err_path = os.path.join(work, "err")
        for _ in range(START_ATTEMPTS):
            process = start_program([wine_run, *command], out_path, err_path)
            try:
                process.wait()
            finally:
                if process.poll() is None:
                    process.kill()
                out_text, err_text = read_text(out_path), read_text(err_path)
                sys.stdout.write(out_text)
                sys.stdout.write(err_text)
                sys.stdout.flush()
            if not never_started(process.returncode, out_text, err_text):
                break
            print(f"{name} never started; starting it again")
        if process.returncode != 0:
            print(f"{name} exited with {process.returncode}")
        return process.returncode


def main(argv):
    if len(argv) == 2 and argv[0] == "windows-path":
        print(windows_path(argv[1]), end="")
        return 0
    if len(argv) >= 3 and argv[0] == "run":
        return _run_for_ctest(argv[1], argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

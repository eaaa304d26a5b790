"""Prints what the sample host's crash left behind: the crash record, the
dump file, and what Breakpad's minidump_stackwalk reads in the dump.
Exits 1 when the record or the dump is missing or the dump is unreadable."""

import argparse
import os
import re
import shutil
import subprocess
import sys

import minidump_reader

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))

INDENT = "    "
TOP_FRAMES = 5
# How the reader found each frame (Breakpad's "Found by", its trust in the
# frame), and what that is worth: only the context is sure; call frame info
# is the module's own account of its frames; the rest are guesses.
FOUND_BY = {
    "given as instruction pointer in context": "from the crash's context",
    "call frame info": "by call frame info",
    "call frame info with scanning": "by call frame info and stack scanning: may be stale",
    "previous frame's frame pointer": "by the frame pointer: wrong where the code keeps none",
    "simulating a return from leaf function":
        "by taking the stack's top for a return address, as from a leaf function: may be wrong",
    "stack scanning": "by stack scanning: may be stale",
}


def shown(path):
    """A path relative to the current directory when it lies below it."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def heading(text):
    print(f"\n== {text}")


def field(name, value, width=17):
    lines = value if isinstance(value, list) else [value]
    for i, line in enumerate(lines):
        print(f"{INDENT}{(name if i == 0 else ''):<{width}}{line}")


def fail(message):
    print(f"\nrun-demo: {message}", file=sys.stderr)
    sys.exit(1)


def read_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\r\n") for line in f]


def show_host_run(args):
    heading("The sample host, under Wine")
    field("host", shown(args.host))
    field("log file", args.log_arg)
    field("dump folder", args.dumps_arg)
    print()
    for name in ("host-stdout.txt", "host-stderr.txt"):
        for line in read_lines(os.path.join(args.out, name)):
            print(f"{INDENT}{line}")
    if args.status == 0xC0000005 & 0xFF:
        print(f"{INDENT}The host died of its access violation (exit status {args.status}, the low"
              " byte of 0xC0000005);")
        print(f"{INDENT}winedbg is disabled, so no debugger ran.")
    else:
        print(f"{INDENT}The host ended with exit status {args.status}.")


def show_record(log):
    if not os.path.isfile(log):
        fail(f"no crash log was written ({log})")
    with open(log, "rb") as f:
        data = f.read()
    heading(f"The crash record ({shown(log)}, {len(data)} bytes)")
    for line in data.decode("ascii", errors="replace").split("\r\n"):
        if line:
            print(f"{INDENT}{line}")
    return data.decode("ascii", errors="replace")


def find_dump(dumps):
    names = sorted(os.listdir(dumps)) if os.path.isdir(dumps) else []
    names = [n for n in names if n.endswith(".dmp")]
    if not names:
        fail(f"no minidump was written in {dumps}")
    path = os.path.join(dumps, names[-1])
    heading("The minidump")
    field("file", shown(path))
    field("size", f"{os.path.getsize(path):,} bytes")
    return path


def module_lines(path):
    """Base, name and version of each module, as the reader lists them."""
    out = subprocess.run([minidump_reader.stackwalk_path(), "-m", path], capture_output=True,
                         text=True, timeout=120).stdout
    rows = [f for f in (line.split("|") for line in out.splitlines())
            if f[0] == "Module" and len(f) >= 8]
    width = max((len(f[1]) for f in rows), default=0)
    return [f"{f[5]}  {f[1]:<{width}}  {f[2] or '-'}{'  (main)' if f[7] == '1' else ''}"
            for f in rows]


def symbolizer():
    found = shutil.which("llvm-symbolizer-19") or shutil.which("llvm-symbolizer")
    return os.environ.get("ORVANTHEL_SYMBOLIZER", found or "")


def crashed_frames(path):
    """(module, offset, found by) of the crashing thread's frames, as the
    reader's full output gives them."""
    out = subprocess.run([minidump_reader.stackwalk_path(), path], capture_output=True,
                         text=True, timeout=120).stdout
    block = re.search(r"^Thread \d+ \(crashed\)\n(.*?)(?:\n\n|\Z)", out, re.S | re.M)
    if not block:
        return []
    return [(m.group(1), int(m.group(2), 16), m.group(3).strip())
            for m in re.finditer(r"^\s*\d+\s+(\S+) \+ (0x[0-9a-f]+)\n(?:.*\n)*?\s*Found by: (.*)",
                                 block.group(1), re.M)]


def symbolize(tool, binary, offset):
    """Function and file:line of an offset in a module, from its PDB or its
    DWARF; None when neither knows it."""
    out = subprocess.run([tool, f"--obj={binary}", "--relative-address", hex(offset)],
                         capture_output=True, text=True, timeout=60).stdout.splitlines()
    if len(out) < 2 or out[0] == "??":
        return None
    where = out[1].rsplit(":", 1)[0] if out[1].count(":") >= 2 else out[1]
    if where.startswith("??"):
        return out[0]
    # Our sources by their path in the repository.
    if os.path.abspath(where).startswith(REPOSITORY + os.sep):
        where = os.path.relpath(where, REPOSITORY)
    return f"{out[0]} at {where}"


def found_by(how):
    """What the demo says of a frame the reader found `how`."""
    return f"({FOUND_BY.get(how, 'found by ' + how)})"


def symbolized_frames(path, host_dir):
    """The top frames, each with its function and line where the module's
    file (and its symbols) sits beside the host, and how the reader found it:
    a frame found by a guess may be wrong."""
    tool = symbolizer()
    files = {name.lower(): os.path.join(host_dir, name) for name in os.listdir(host_dir)}
    lines = []
    for i, (module, offset, how) in enumerate(crashed_frames(path)[:TOP_FRAMES]):
        line = f"{i}  {module} + 0x{offset:x}"
        binary = files.get(module.lower())
        # A caller's frame holds a return address: the call is the byte before.
        address = offset if i == 0 else offset - 1
        name = symbolize(tool, binary, address) if tool and binary else None
        if name:
            line += f"  {name}"
        lines.append(f"{line}  {found_by(how)}")
    return lines


def show_reader(path, record, host_dir):
    try:
        dump = minidump_reader.read_minidump(path)
    except (minidump_reader.UnreadableDump, OSError, subprocess.SubprocessError) as e:
        fail(f"the reader could not read the dump: {e}")
    heading("What an independent reader (Breakpad's minidump_stackwalk) finds in the dump")
    address = "" if dump.address is None else f" at 0x{dump.address:x}"
    field("crash reason", f"{dump.reason}{address}")
    field("crashing thread", f"{dump.crashed_thread} (of {dump.thread_count})")
    r = dump.registers

    # The registers as the record of the dump's architecture prints them.
    width = 16 if "rip" in r else 8

    def regs(names):
        return " ".join(f"{n}={r[n]:0{width}x}" for n in names if n in r)

    if "rip" in r:
        lines = [regs(["rax", "rbx", "rcx", "rdx", "rsi", "rdi"]), regs(["rip", "rsp", "rbp"]),
                 regs(["r8", "r9", "r10", "r11"]), regs(["r12", "r13", "r14", "r15"])]
    else:
        lines = [regs(["eax", "ebx", "ecx", "edx", "esi", "edi"]),
                 regs(["eip", "esp", "ebp", "efl"])]
    field("registers", lines)
    field("top frames", symbolized_frames(path, host_dir) or
          [f"{i}  {frame}" for i, frame in enumerate(dump.frames[:TOP_FRAMES])])
    field("modules", module_lines(path))

    name = "rip" if "rip" in r else "eip"
    ip = r.get(name)
    if ip is not None and f"addr={ip:0{width}x}" in record:
        print(f"\n{INDENT}The record's addr and the dump's {name} agree: {ip:0{width}x}.")
    print(f"\n{INDENT}Read it yourself:")
    print(f"{INDENT}  {shown(minidump_reader.stackwalk_path())} \\")
    print(f"{INDENT}    {shown(path)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", required=True)
    parser.add_argument("--log-arg", required=True, help="the log path handed to the host")
    parser.add_argument("--dumps-arg", required=True, help="the dump folder handed to the host")
    parser.add_argument("--status", type=int, required=True, help="the host's exit status")
    parser.add_argument("out", help="the demo's output folder")
    args = parser.parse_args()

    show_host_run(args)
    record = show_record(os.path.join(args.out, "crash.log"))
    dump = find_dump(os.path.join(args.out, "dumps"))
    # The host's symbols, and the module with its PDB, sit beside the host.
    show_reader(dump, record, os.path.dirname(os.path.abspath(args.host)))


if __name__ == "__main__":
    main()

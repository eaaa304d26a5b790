"""A host built the way Visual Studio builds one, against the header and the
import library: compiled in MSVC mode by clang, linked by lld-link with
SafeSEH on (x86), run under Wine, where it arms the recorder and dies of a
null-pointer write; the log must hold the record and the dump folder the dump,
which Breakpad's reader opens. The same host linked by MinGW's ld against the
same library must run alike, so one library serves both linkers. With
--refused-import-lib, a library that an MSVC-style linker must refuse under
/SAFESEH (GNU dlltool's) is refused.

There is no Windows SDK here: mingw-w64's headers stand in for it in MSVC
mode, and a kernel32.lib of the two functions the host calls is made here."""

import argparse
import os
import re
import shutil
import subprocess
import sys

from crash_log_reader import parse_dump_file_name
from driver_support import check, exit_code, run_program, show_passes
from minidump_reader import read_annotation_stream, read_minidump

HOST_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "msvc_host.cpp")
ACCESS_VIOLATION = 0xC0000005
# What the host exits with when one of its steps failed.
FAILED_STEPS = range(11, 23)
ARCHES = {
    # clang target, mingw triple, llvm-dlltool machine, kernel32 names as the
    # host's compiler decorates them, lld-link flags of the architecture
    "x86": ("i686-pc-windows-msvc", "i686-w64-mingw32", "i386",
            ["ExitProcess@4", "GetCommandLineW@0"], ["/MACHINE:X86", "/SAFESEH"]),
    "x64": ("x86_64-pc-windows-msvc", "x86_64-w64-mingw32", "i386:x86-64",
            ["ExitProcess", "GetCommandLineW"], ["/MACHINE:X64"]),
}


def run(command, **kwargs):
    print("$ " + " ".join(command))
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def public_header_definition(args):
    """The host includes the public header as ORVANTHEL_PUBLIC_HEADER: the
    header is named after the module."""
    stem = os.path.splitext(os.path.basename(args.module))[0]
    return f'-DORVANTHEL_PUBLIC_HEADER="{stem}.h"'


def build_msvc_host(args, folder):
    target, triple, machine, kernel32_names, link_flags = ARCHES[args.arch]
    kernel32_def = os.path.join(folder, "kernel32.def")
    with open(kernel32_def, "w") as f:
        f.write("LIBRARY KERNEL32.dll\nEXPORTS\n" + "".join(f"  {n}\n" for n in kernel32_names))
    kernel32_lib = os.path.join(folder, "kernel32.lib")
    made = run([args.llvm_dlltool, "-m", machine, "-k", "-d", kernel32_def, "-l", kernel32_lib])
    if not check(made.returncode == 0, f"kernel32.lib stand-in made: {made.stderr.strip()}"):
        return None, None
    obj = os.path.join(folder, "msvc_host.obj")
    # mingw-w64's headers in MSVC mode need a GNU version for their own
    # checks and the architecture macro that the SDK's headers would set.
    compiled = run([args.clang, f"--target={target}", "-fgnuc-version=4.2.1",
                    "-D_X86_" if args.arch == "x86" else "-D_AMD64_",
                    "-isystem", f"/usr/{triple}/include", "-I", args.include,
                    public_header_definition(args),
                    "-O2", "-fno-stack-protector", "-Wall", "-Wextra", "-Werror",
                    "-c", HOST_SOURCE, "-o", obj])
    if not check(compiled.returncode == 0, f"host compiled in MSVC mode: {compiled.stderr}"):
        return None, None
    return obj, kernel32_lib


def link_msvc(args, obj, kernel32_lib, import_lib, exe):
    flags = ARCHES[args.arch][4]
    return run([args.lld_link, "/nologo", *flags, "/NODEFAULTLIB", "/ENTRY:HostEntryPoint",
                "/SUBSYSTEM:CONSOLE", f"/OUT:{exe}", obj, import_lib, kernel32_lib])


def crash_and_read_back(args, exe, name):
    """Runs the host beside the module in a folder of its own, then reads
    what the recorder left."""
    folder = os.path.dirname(exe)
    shutil.copy(args.module, folder)
    dumps = os.path.join(folder, "dumps")
    os.makedirs(dumps, exist_ok=True)
    log = os.path.join(folder, "host.log")
    os.makedirs(os.path.join(folder, "unarmed-dumps"), exist_ok=True)
    unarmed = run_program([args.wine_run, exe, "unarmed.log", "unarmed-dumps", "unarmed"], folder,
                          "unarmed", timeout=120, cwd=folder)
    check(unarmed.returncode not in FAILED_STEPS and not os.path.exists(
          os.path.join(folder, "unarmed.log")) and not os.listdir(
          os.path.join(folder, "unarmed-dumps")),
          f"{name}, disarmed: exit {unarmed.returncode} (a failed step exits 11-22), and "
          "nothing written")
    ran = run_program([args.wine_run, exe, "host.log", "dumps"], folder, "host", timeout=120,
                      cwd=folder)
    check(ran.returncode == unarmed.returncode,
          f"{name}: ends in its own fault as it does disarmed, exit {ran.returncode} "
          f"(disarmed {unarmed.returncode}; a failed step exits 11-22)")
    text = open(log, "rb").read().decode("ascii") if os.path.exists(log) else ""
    records = re.findall(r"addr=([0-9a-f]+)  code=([0-9a-f]{8})\r\n", text)
    check(len(records) == 1 and int(records[0][1], 16) == ACCESS_VIOLATION,
          f"{name}: the log holds one access-violation record: {records}")
    check(not os.path.exists(os.path.join(folder, "msvc-host-unused.log")),
          f"{name}: the UTF-16 setter replaced the ANSI one")
    names = os.listdir(dumps)
    parsed = [parse_dump_file_name(n) for n in names]
    if not check(len(names) == 1 and parsed[0] is not None and parsed[0].code == ACCESS_VIOLATION
                 and parsed[0].prefix == os.path.basename(exe) + "-",
                 f"{name}: one dump named after the host and the code: {names}"):
        return
    dump = read_minidump(os.path.join(dumps, names[0]))
    check(dump.reason.startswith("EXCEPTION_ACCESS_VIOLATION_WRITE"),
          f"{name}: the reader finds a write access violation: {dump.reason}")
    pc = dump.registers.get("eip" if args.arch == "x86" else "rip")
    check(records and pc == int(records[0][0], 16),
          f"{name}: the dump's crashing instruction {pc and hex(pc)} is the record's address")
    module = os.path.basename(args.module).lower()
    check(module in dump.modules and os.path.basename(exe).lower() in dump.modules,
          f"{name}: the dump lists the host and the module")
    annotations = read_annotation_stream(os.path.join(dumps, names[0]))
    check(annotations == (("sentry[release]", "1.0"),),
          f"{name}: the dump carries the host's annotation: {annotations}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", choices=sorted(ARCHES), required=True)
    parser.add_argument("--clang", required=True)
    parser.add_argument("--lld-link", required=True)
    parser.add_argument("--llvm-dlltool", required=True)
    parser.add_argument("--mingw-gxx", help="also link the host with MinGW's ld")
    parser.add_argument("--include", required=True)
    parser.add_argument("--import-lib", required=True)
    parser.add_argument("--refused-import-lib")
    parser.add_argument("--module", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    show_passes()
    # The hosts run in folders of their own.
    for name in ("include", "import_lib", "refused_import_lib", "module", "wine_run", "work"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))

    shutil.rmtree(args.work, ignore_errors=True)
    msvc = os.path.join(args.work, "msvc")
    os.makedirs(msvc)
    obj, kernel32_lib = build_msvc_host(args, msvc)
    if obj:
        exe = os.path.join(msvc, "msvc_host.exe")
        linked = link_msvc(args, obj, kernel32_lib, args.import_lib, exe)
        if check(linked.returncode == 0,
                 f"lld-link {' '.join(ARCHES[args.arch][4])} accepts the import library: "
                 f"{linked.stderr.strip()}"):
            crash_and_read_back(args, exe, "MSVC-mode host")
        if args.refused_import_lib:
            refused = link_msvc(args, obj, kernel32_lib, args.refused_import_lib,
                                os.path.join(msvc, "refused.exe"))
            check(refused.returncode != 0 and "not compatible with SEH" in refused.stderr,
                  "lld-link /SAFESEH refuses a GNU dlltool library, as Visual Studio does")

    if args.mingw_gxx:
        gnu = os.path.join(args.work, "gnu-ld")
        os.makedirs(gnu)
        exe = os.path.join(gnu, "msvc_host.exe")
        entry = "_HostEntryPoint" if args.arch == "x86" else "HostEntryPoint"
        linked = run([args.mingw_gxx, "-O2", "-fno-stack-protector", "-Wall", "-Wextra", "-Werror",
                      "-I", args.include, public_header_definition(args), "-nostdlib",
                      "-nostartfiles", f"-Wl,--entry,{entry}",
                      "-Wl,--fatal-warnings", HOST_SOURCE, args.import_lib, "-lkernel32",
                      "-o", exe])
        if check(linked.returncode == 0,
                 f"MinGW's ld links against the same library: {linked.stderr.strip()}"):
            crash_and_read_back(args, exe, "MinGW-linked host")

    return exit_code("MSVC-mode host: all checks passed")


if __name__ == "__main__":
    sys.exit(main())

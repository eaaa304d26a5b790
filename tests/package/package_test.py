"""The release zip as a user meets it: unzipped into a fresh folder, its
SHA256SUMS verified, then for each bitness the module file checked as the
module tests check it (machine, imports, the list of exports at their
ordinals, resources), the CMake consumer project built
against it by find_package and run under Wine, the MSVC-mode host linked
against its import library with SafeSEH on and crashed under Wine, its PDB
turning a module address into a function and file:line, and a project of no
known bitness refused with a clear message."""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

from driver_support import check, exit_code, run_program, show_passes
from module_identity import read_identity

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
ROOT = os.path.dirname(TESTS)
PE_MACHINE = {"x86": 0x14C, "x64": 0x8664}
MINGW_TOOLCHAIN = {"x86": "mingw-i686.cmake", "x64": "mingw-x86_64.cmake"}
MINGW_TRIPLE = {"x86": "i686-w64-mingw32", "x64": "x86_64-w64-mingw32"}


def run(command, **kwargs):
    print("$ " + " ".join(command), flush=True)
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def unzip(zip_path, work):
    folder = os.path.join(work, "unzipped")
    with zipfile.ZipFile(zip_path) as archive:
        names = archive.namelist()
        tops = {n.split("/", 1)[0] for n in names}
        expected_top = os.path.basename(zip_path)[:-len(".zip")]
        check(tops == {expected_top}, f"everything under one folder {expected_top}: {tops}")
        check(names == sorted(names), "entries in sorted order")
        check(all(i.date_time == (1980, 1, 1, 0, 0, 0) for i in archive.infolist()),
              "every entry has the same fixed time")
        archive.extractall(folder)
    return os.path.join(folder, expected_top)


def verify_sums(package):
    with open(os.path.join(package, "SHA256SUMS"), encoding="ascii") as f:
        listed = dict(reversed(line.rstrip("\n").split("  ", 1)) for line in f if line.strip())
    present = set()
    for folder, _, files in os.walk(package):
        for name in files:
            present.add(os.path.relpath(os.path.join(folder, name), package).replace(os.sep, "/"))
    present.discard("SHA256SUMS")
    check(set(listed) == present, f"SHA256SUMS lists exactly the files: "
          f"unlisted {sorted(present - set(listed))}, missing {sorted(set(listed) - present)}")
    bad = []
    for path, digest in listed.items():
        full = os.path.join(package, path)
        if os.path.exists(full):
            with open(full, "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != digest:
                    bad.append(path)
    check(not bad, f"every file has its listed SHA-256: mismatched {bad}")


def check_readme_paths(package):
    """Every path that the package's README lists in its table is in the
    package."""
    with open(os.path.join(package, "README.md"), encoding="utf-8") as f:
        rows = [line.split("|")[1] for line in f if line.startswith("| `")]
    listed = [path for row in rows for path in re.findall(r"`([^`]+)`", row)]
    missing = [path for path in listed if not os.path.exists(os.path.join(package, path))]
    check(listed and not missing, f"the README's table lists what the package holds: "
          f"missing {missing}")


def pe_machine(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, pe + 4)[0]


def same_bytes(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def write_wine_run(work, arch, prefix):
    path = os.path.join(work, f"wine-run-{arch}.sh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                f"export WINEPREFIX='{prefix}'\n"
                f"export WINEARCH={'win32' if arch == 'x86' else 'win64'}\n"
                "export WINEDEBUG=-all\n"
                "export WINEDLLOVERRIDES='winedbg.exe=d;mscoree,mshtml='\n"
                'exec wine "$@"\n')
    os.chmod(path, 0o755)
    return path


def wine_environment(arch, prefix):
    env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win32" if arch == "x86" else "win64",
               WINEDEBUG="-all", WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml=")
    return env


def start_wineserver(arch, prefix):
    """Starts the prefix's server and Wine's services detached from our
    pipes (started by a host instead, they would hold its output open for as
    long as the server lives). True when this call started the server."""
    env = wine_environment(arch, prefix)
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL, "env": env}
    if not os.path.exists(os.path.join(prefix, ".update-timestamp")):
        subprocess.run(["wineboot", "--init"], **quiet)
        subprocess.run(["wineserver", "-w"], **quiet)
    # -p refuses when a server of this prefix runs already; that one serves.
    started = subprocess.run(["wineserver", "-p"], **quiet).returncode == 0
    subprocess.run(["wine", "cmd.exe", "/c", "exit"], **quiet)
    return started


def stop_wineserver(arch, prefix):
    subprocess.run(["wineserver", "-k"], env=wine_environment(arch, prefix),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def module_file(args, package, arch):
    ran = run([sys.executable, os.path.join(TESTS, "module", "module_file_test.py"),
               "--objdump", f"{MINGW_TRIPLE[arch]}-objdump", "--arch", arch,
               "--identity", args.identity,
               "--module", os.path.join(package, "bin", arch, f"{args.name}.dll")])
    print(ran.stdout, ran.stderr)
    check(ran.returncode == 0, f"{arch}: the package's module passes the module file checks")


def consumer(args, package, arch, wine_run, work):
    build = os.path.join(work, f"consumer-{arch}")
    toolchain = os.path.join(ROOT, "cmake", MINGW_TOOLCHAIN[arch])
    configured = run([args.cmake, "-S", os.path.join(TESTS, "install", "consumer"), "-B", build,
                      "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                      f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
                      f"-DCMAKE_PREFIX_PATH={package}",
                      f"-DORVANTHEL_MODULE_NAME={args.name}"])
    if not check(configured.returncode == 0, f"{arch}: find_package from the unzipped folder: "
                 f"{configured.stderr[-1500:]}"):
        return
    built = run([args.cmake, "--build", build])
    if not check(built.returncode == 0, f"{arch}: the consumer builds: {built.stdout[-1500:]}"):
        return
    exe_dir = build
    check(same_bytes(os.path.join(exe_dir, f"{args.name}.dll"),
                     os.path.join(package, "bin", arch, f"{args.name}.dll")),
          f"{arch}: the consumer got the package's {arch} module beside it")
    os.makedirs(os.path.join(exe_dir, "dumps"), exist_ok=True)
    ran = run_program([wine_run, os.path.join(exe_dir, "consumer_host.exe"), "consumer.log",
                       "dumps"], exe_dir, "consumer", timeout=180, cwd=exe_dir)
    check(ran.returncode == 0, f"{arch}: the consumer runs, its record and dump written: "
          f"{ran.stdout.strip()} {ran.stderr.strip()[-500:]}")


def msvc_host(args, package, arch, wine_run, work):
    ran = run([sys.executable, os.path.join(TESTS, "msvc", "msvc_host_test.py"), "--arch", arch,
               "--clang", args.clang, "--lld-link", args.lld_link,
               "--llvm-dlltool", args.llvm_dlltool,
               "--mingw-gxx", f"{'i686' if arch == 'x86' else 'x86_64'}-w64-mingw32-g++-posix",
               "--include", os.path.join(package, "include"),
               "--import-lib", os.path.join(package, "lib", arch, f"{args.name}.lib"),
               "--module", os.path.join(package, "bin", arch, f"{args.name}.dll"),
               "--wine-run", wine_run, "--work", os.path.join(work, f"msvc-host-{arch}")],
              timeout=600, env=dict(os.environ, ORVANTHEL_STACKWALK=args.stackwalk))
    print(ran.stdout, ran.stderr)
    check(ran.returncode == 0, f"{arch}: the MSVC-mode host (SafeSEH on for x86) and the "
          f"MinGW-linked host record their crash with the package's library and module")


def pdb(args, package, arch):
    ran = run([sys.executable, os.path.join(TESTS, "symbols", "module_pdb_test.py"),
               "--module", os.path.join(package, "bin", arch, f"{args.name}.dll"),
               "--pdb", os.path.join(package, "bin", arch, f"{args.name}.pdb"),
               "--source-root", ROOT, "--pdbutil", args.pdbutil,
               "--symbolizer", args.symbolizer, "--readobj", args.readobj])
    print(ran.stdout)
    check(ran.returncode == 0, f"{arch}: the package's PDB resolves a module address")


def refused_without_bitness(args, package, work):
    project = os.path.join(work, "no-bitness")
    os.makedirs(project, exist_ok=True)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.20)\nproject(NoBitness LANGUAGES NONE)\n"
                "find_package(QuendrixOrvanthelNative 1.0 REQUIRED)\n")
    configured = run([args.cmake, "-S", project, "-B", os.path.join(project, "build"),
                      f"-DCMAKE_PREFIX_PATH={package}"])
    check(configured.returncode != 0 and "32-bit and 64-bit" in configured.stderr,
          "a project of no known bitness is refused, and told why")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wineprefix-x86", required=True)
    parser.add_argument("--wineprefix-x64", required=True)
    parser.add_argument("--stackwalk", required=True, help="Breakpad's minidump_stackwalk")
    parser.add_argument("--identity", required=True,
                        help="a package tree's module.json: the name and the list of exports")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--clang", default="clang++-19")
    parser.add_argument("--lld-link", default="/usr/lib/llvm-19/bin/lld-link")
    parser.add_argument("--llvm-dlltool", default="llvm-dlltool-19")
    parser.add_argument("--pdbutil", default="llvm-pdbutil-19")
    parser.add_argument("--symbolizer", default="llvm-symbolizer-19")
    parser.add_argument("--readobj", default="llvm-readobj-19")
    args = parser.parse_args()
    args.zip, args.work = os.path.abspath(args.zip), os.path.abspath(args.work)
    show_passes()
    args.name = read_identity(args.identity).name

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    package = unzip(args.zip, args.work)
    verify_sums(package)
    check_readme_paths(package)
    started = []
    for arch in ("x86", "x64"):
        prefix = args.wineprefix_x86 if arch == "x86" else args.wineprefix_x64
        if start_wineserver(arch, prefix):
            started.append((arch, prefix))
        module = os.path.join(package, "bin", arch, f"{args.name}.dll")
        check(pe_machine(module) == PE_MACHINE[arch], f"{arch}: the module is built for {arch}")
        for name in (f"{args.name}.dll", f"{args.name}.pdb", f"{args.name}.Handler.exe"):
            check(same_bytes(os.path.join(package, "bin", arch, name),
                             os.path.join(package, "runtimes", f"win-{arch}", "native", name)),
                  f"{arch}: runtimes/win-{arch}/native/{name} is the module tested here")
        wine_run = write_wine_run(args.work, arch, prefix)
        module_file(args, package, arch)
        consumer(args, package, arch, wine_run, args.work)
        msvc_host(args, package, arch, wine_run, args.work)
        pdb(args, package, arch)
    refused_without_bitness(args, package, args.work)
    for arch, prefix in started:
        stop_wineserver(arch, prefix)

    return exit_code("package: all checks passed")


if __name__ == "__main__":
    sys.exit(main())

"""Installs the built tree into a fresh prefix, builds the consumer host
project against it with find_package, and runs that host under Wine: the
package must be complete and usable as a CMake host meets it.
The same prefix refuses a host of the other bitness, with a message that
says why.
usage: install_test.py <build dir> <work dir> <toolchain file> <other-bitness toolchain file>
                       <generator> <wine-run.sh> <arch: x86 or x64>"""

import os
import re
import shutil
import subprocess
import sys

import crash_log_reader
from driver_support import (CheckFailed, check, exit_code, require, run_program, whole_records,
                            windows_path)
from module_identity import read_identity

CMAKE = os.environ.get("ORVANTHEL_CMAKE", "cmake")
CONSUMER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "consumer")
CONFIG_FOLDER = "lib/cmake/QuendrixOrvanthelNative"


def installed_files(identity, arch):
    """What the prefix must hold, and nothing else: no stray linker import
    library, no test programs. A toolchain that writes a PDB (clang with
    lld) installs it beside the module."""
    name = identity.name
    files = [f"bin/{arch}/{name}.dll", f"lib/{arch}/{name}.lib", f"include/{name}.h",
             f"bin/{arch}/{name}.Handler.exe",
             f"{CONFIG_FOLDER}/QuendrixOrvanthelNativeConfig.cmake",
             f"{CONFIG_FOLDER}/QuendrixOrvanthelNativeConfigVersion.cmake"]
    if identity.pdb:
        files.append(f"bin/{arch}/{name}.pdb")
    return files


def run(command, timeout=120, **kwargs):
    """Runs a build step; a failure ends the test."""
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)
    require(result.returncode == 0, f"{' '.join(command)} failed ({result.returncode}):\n"
            f"{result.stdout[-3000:]}\n{result.stderr[-3000:]}")
    return result


def configure_consumer(args, folder, toolchain):
    return subprocess.run(
        [CMAKE, "-S", CONSUMER, "-B", folder, "-G", args.generator,
         f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DCMAKE_BUILD_TYPE=Release",
         f"-DCMAKE_PREFIX_PATH={args.prefix}", f"-DORVANTHEL_MODULE_NAME={args.identity.name}"],
        capture_output=True, text=True, timeout=120)


def check_prefix(args, expected):
    """The prefix holds the module, the import library, the header and the
    config, and nothing else."""
    missing = [p for p in expected if not os.path.isfile(os.path.join(args.prefix, p))]
    check(missing == [], f"the prefix holds everything installed: missing {missing}")
    found = sorted(os.path.relpath(os.path.join(d, f), args.prefix)
                   for d, _, files in os.walk(args.prefix) for f in files)
    check(found == sorted(expected), f"the prefix holds nothing else: {found}")


def check_consumer(args, expected):
    """The consumer finds the package, links it, and records a crash."""
    consumer = os.path.join(args.work, "consumer")
    configured = configure_consumer(args, consumer, args.toolchain)
    require(configured.returncode == 0, f"the consumer configures: {configured.stderr[-3000:]}")
    with open(os.path.join(consumer, "CMakeCache.txt")) as f:
        found_at = re.search(r"^QuendrixOrvanthelNative_DIR:PATH=(.*)$", f.read(), re.M)
    check(found_at is not None and os.path.realpath(found_at.group(1)) ==
          os.path.realpath(os.path.join(args.prefix, CONFIG_FOLDER)),
          f"find_package found the prefix's config: {found_at and found_at.group(1)}")
    run([CMAKE, "--build", consumer])
    host = os.path.join(consumer, "consumer_host.exe")
    for shipped in (expected[0], expected[3]):
        check(os.path.isfile(os.path.join(consumer, os.path.basename(shipped))),
              f"{os.path.basename(shipped)} was shipped beside the host")

    log = os.path.join(args.work, "crash.log")
    dumps = os.path.join(args.work, "dumps")
    os.makedirs(dumps)
    finished = run_program([args.wine_run, host, windows_path(log), windows_path(dumps)],
                           args.work, "consumer_host", timeout=120)
    check(finished.returncode == 0, f"the consumer host exits 0, not {finished.returncode}: "
          f"{finished.stdout}{finished.stderr}")
    data = b""
    if os.path.isfile(log):
        with open(log, "rb") as f:
            data = f.read()
    records, problems = whole_records(data, log)
    check(problems == [], f"the log is whole records: {problems}")
    check([r.text["code"] for r in records] == ["e0000001"], f"one record of e0000001: {data!r}")
    check(all(r.pid >= 0 for r in records), "Wine's process ids stay below 2^31")
    names = [crash_log_reader.parse_dump_file_name(n) for n in os.listdir(dumps)]
    check(len([n for n in names if n and n.code == 0xE0000001]) == 1, f"one dump of e0000001: "
          f"{os.listdir(dumps)}")


def check_other_bitness_refused(args):
    """A host of the other bitness is refused with a clear message."""
    other = "x64" if args.arch == "x86" else "x86"
    result = configure_consumer(args, os.path.join(args.work, "consumer-other-bitness"),
                                args.other_toolchain)
    check(result.returncode != 0, "a host of the other bitness is refused")
    said = " ".join((result.stdout + result.stderr).split())
    check(f"holds no {other} module" in said and "only a module of its own bitness" in said,
          f"and told why: {said[-1500:]}")


class Arguments:
    def __init__(self, argv):
        (self.build, self.work, self.toolchain, self.other_toolchain, self.generator,
         self.wine_run, self.arch) = argv
        self.identity = read_identity(self.build)
        self.prefix = os.path.join(self.work, "prefix")


def main(argv):
    if len(argv) != 7:
        sys.exit(__doc__)
    args = Arguments(argv)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    expected = installed_files(args.identity, args.arch)
    try:
        run([CMAKE, "--install", args.build, "--prefix", args.prefix])
        check_prefix(args, expected)
        check_consumer(args, expected)
    except CheckFailed as failure:
        print(f"FAIL: {failure}")
    try:
        check_other_bitness_refused(args)
    except CheckFailed as failure:
        print(f"FAIL: {failure}")
    return exit_code("install: all checks passed")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

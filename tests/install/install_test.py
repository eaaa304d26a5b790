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
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
import crash_log_reader  # noqa: E402
from driver_support import run_program, whole_records, windows_path  # noqa: E402
from module_identity import read_identity  # noqa: E402

CMAKE = os.environ.get("ORVANTHEL_CMAKE", "cmake")
ARCH = sys.argv[7] if len(sys.argv) == 8 else "x86"
IDENTITY = read_identity(sys.argv[1]) if len(sys.argv) == 8 else None
NAME = IDENTITY.name if IDENTITY else ""
INSTALLED = [
    f"bin/{ARCH}/{NAME}.dll",
    f"lib/{ARCH}/{NAME}.lib",
    f"include/{NAME}.h",
    "lib/cmake/QuendrixOrvanthelNative/QuendrixOrvanthelNativeConfig.cmake",
    "lib/cmake/QuendrixOrvanthelNative/QuendrixOrvanthelNativeConfigVersion.cmake",
]
# A toolchain that writes a PDB (clang with lld) installs it beside the module.
if IDENTITY and IDENTITY.pdb:
    INSTALLED.append(f"bin/{ARCH}/{NAME}.pdb")


def run(command, timeout=120, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}):\n"
                             f"{result.stdout[-3000:]}\n{result.stderr[-3000:]}")
    return result


class InstalledPackage(unittest.TestCase):
    build = work = toolchain = other_toolchain = generator = wine_run = None

    @classmethod
    def setUpClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        cls.prefix = os.path.join(cls.work, "prefix")
        cls.install = subprocess.run([CMAKE, "--install", cls.build, "--prefix", cls.prefix],
                                     capture_output=True, text=True, timeout=120)

    def test_prefix_holds_module_import_library_header_and_config(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        missing = [p for p in INSTALLED if not os.path.isfile(os.path.join(self.prefix, p))]
        self.assertEqual(missing, [])
        # Nothing else: no stray linker import library, no test programs.
        found = sorted(os.path.relpath(os.path.join(d, f), self.prefix)
                       for d, _, files in os.walk(self.prefix) for f in files)
        self.assertEqual(found, sorted(INSTALLED))

    def test_consumer_finds_the_package_links_it_and_records_a_crash(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        consumer = os.path.join(self.work, "consumer")
        run([CMAKE, "-S", os.path.join(HERE, "consumer"), "-B", consumer, "-G", self.generator,
             f"-DCMAKE_TOOLCHAIN_FILE={self.toolchain}", "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_PREFIX_PATH={self.prefix}", f"-DORVANTHEL_MODULE_NAME={NAME}"])
        with open(os.path.join(consumer, "CMakeCache.txt")) as f:
            found_at = re.search(r"^QuendrixOrvanthelNative_DIR:PATH=(.*)$", f.read(), re.M)
        self.assertEqual(os.path.realpath(found_at.group(1)),
                         os.path.realpath(os.path.join(self.prefix, os.path.dirname(INSTALLED[3]))))
        run([CMAKE, "--build", consumer])
        host = os.path.join(consumer, "consumer_host.exe")
        self.assertTrue(os.path.isfile(os.path.join(consumer, os.path.basename(INSTALLED[0]))),
                        "the module was not shipped beside the host")

        log = os.path.join(self.work, "crash.log")
        dumps = os.path.join(self.work, "dumps")
        os.makedirs(dumps)
        finished = run_program([self.wine_run, host, windows_path(log), windows_path(dumps)],
                               self.work, "consumer_host", timeout=120)
        self.assertEqual(finished.returncode, 0, finished.stdout + finished.stderr)
        with open(log, "rb") as f:
            data = f.read()
        records, problems = whole_records(data, log)
        self.assertEqual(problems, [])
        self.assertEqual([r.text["code"] for r in records], ["e0000001"], repr(data))
        self.assertGreaterEqual(records[0].pid, 0, "Wine's process ids stay below 2^31")
        names = [crash_log_reader.parse_dump_file_name(n) for n in os.listdir(dumps)]
        self.assertEqual(len([n for n in names if n and n.code == 0xE0000001]), 1)


    def test_a_host_of_the_other_bitness_is_refused_with_a_clear_message(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        other = "x64" if ARCH == "x86" else "x86"
        consumer = os.path.join(self.work, "consumer-other-bitness")
        result = subprocess.run(
            [CMAKE, "-S", os.path.join(HERE, "consumer"), "-B", consumer, "-G", self.generator,
             f"-DCMAKE_TOOLCHAIN_FILE={self.other_toolchain}", "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_PREFIX_PATH={self.prefix}", f"-DORVANTHEL_MODULE_NAME={NAME}"],
            capture_output=True, text=True, timeout=120)
        self.assertNotEqual(result.returncode, 0, "the other bitness was accepted")
        said = " ".join((result.stdout + result.stderr).split())
        self.assertIn(f"holds no {other} module", said)
        self.assertIn("only a module of its own bitness", said)


if __name__ == "__main__":
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    (InstalledPackage.build, InstalledPackage.work, InstalledPackage.toolchain,
     InstalledPackage.other_toolchain, InstalledPackage.generator,
     InstalledPackage.wine_run) = sys.argv[1:7]
    unittest.main(argv=sys.argv[:1], verbosity=2)

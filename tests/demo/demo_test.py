"""Runs the demo as ./build.sh demo does and checks what a new user would
see: the host armed and died of its access violation, one crash record, one
dump named after it, and a dump that an independent reader agrees with.
usage: demo_test.py <win32 build dir> <output dir>"""

import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
from driver_support import whole_records  # noqa: E402
import crash_log_reader  # noqa: E402
import minidump_reader  # noqa: E402
from module_identity import read_identity  # noqa: E402


class Demo(unittest.TestCase):
    build = None
    out = None

    @classmethod
    def setUpClass(cls):
        cls.run_result = subprocess.run(
            ["bash", os.path.join(HERE, "run-demo.sh"), cls.build, cls.out],
            capture_output=True, text=True, timeout=170)
        log = os.path.join(cls.out, "crash.log")
        cls.log = b""
        if os.path.isfile(log):
            with open(log, "rb") as f:
                cls.log = f.read()
        dumps = os.path.join(cls.out, "dumps")
        cls.dumps = sorted(n for n in os.listdir(dumps)) if os.path.isdir(dumps) else []

    def the_record(self):
        """The log's only record: the log must be exactly one whole record."""
        records, problems = whole_records(self.log, "crash.log")
        self.assertEqual(problems, [])
        self.assertEqual(len(records), 1, repr(self.log))
        record = records[0]
        self.assertGreaterEqual(record.pid, 0, "Wine's process ids stay below 2^31")
        return record

    def test_demo_succeeds_and_shows_the_reader_summary(self):
        self.assertEqual(self.run_result.returncode, 0, self.run_result.stderr)
        ip = crash_log_reader.POINTERS[self.the_record().arch][0]
        for text in ("RegisterExceptionHandler() = 1", "EXCEPTION_ACCESS_VIOLATION",
                     f"The record's addr and the dump's {ip} agree"):
            self.assertIn(text, self.run_result.stdout)
        self.assertNotIn("still alive", self.run_result.stdout)

    def test_log_holds_one_access_violation_record(self):
        record = self.the_record()
        self.assertEqual(record.text["code"], "c0000005")
        self.assertEqual(record.addr, record.ip, "addr and instruction pointer of a faulting store")
        self.assertEqual(record.tid, record.tid_hex)

    def test_one_dump_named_after_the_record(self):
        record = self.the_record()
        expected = f"minidump-sample_host.exe-{record.stamp}-{record.text['pid']}-0xC0000005.dmp"
        self.assertEqual(self.dumps, [expected])

    def test_reader_sees_the_crash_the_record_describes(self):
        self.assertEqual(len(self.dumps), 1)
        dump = minidump_reader.read_minidump(os.path.join(self.out, "dumps", self.dumps[0]))
        self.assertTrue(dump.reason.startswith("EXCEPTION_ACCESS_VIOLATION"), dump.reason)
        record = self.the_record()
        ip = crash_log_reader.POINTERS[record.arch][0]
        self.assertEqual(dump.registers.get(ip), record.addr)
        self.assertIn("sample_host.exe", dump.modules)
        self.assertIn(read_identity(self.build).file_name.lower(), dump.modules)

    def test_top_frame_shows_the_crashing_function_and_line(self):
        # The line of the null-pointer store, read from the source, so that the
        # test follows the sample if it moves.
        with open(os.path.join(HERE, "sample_host.c"), encoding="utf-8") as f:
            line = next(n for n, text in enumerate(f, 1) if "*nowhere = " in text)
        top = re.search(r"top frames\s+0  sample_host\.exe \+ 0x[0-9a-f]+  (.*)",
                        self.run_result.stdout)
        self.assertIsNotNone(top, self.run_result.stdout)
        self.assertEqual(top.group(1), f"CrashWithAccessViolation at tests/demo/sample_host.c:{line}")
        self.assertNotIn("stack scanning", top.group(1), "the top frame comes from the context")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    Demo.build, Demo.out = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)

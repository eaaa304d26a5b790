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
import minidump_reader  # noqa: E402

RECORD = re.compile(
    r"(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\r\n"
    r"    pid=(\d+)  tid=(\d+)\(([0-9a-f]+)\)  addr=([0-9a-f]{8})  code=([0-9a-f]{8})\r\n"
    r"    eax=[0-9a-f]{8} ebx=[0-9a-f]{8} ecx=[0-9a-f]{8} edx=[0-9a-f]{8} esi=[0-9a-f]{8}"
    r" edi=[0-9a-f]{8}\r\n"
    r"    eip=([0-9a-f]{8}) esp=[0-9a-f]{8} ebp=[0-9a-f]{8} iopl=\d {9}(?:[a-z]{2} ){7}[a-z]{2}\r\n"
    r"    cs=[0-9a-f]{4,8}  ss=[0-9a-f]{4,8}  ds=[0-9a-f]{4,8}  es=[0-9a-f]{4,8}  fs=[0-9a-f]{4,8}"
    r"  gs=[0-9a-f]{4,8} {13}efl=[0-9a-f]{8}\r\n")


class Demo(unittest.TestCase):
    build = None
    out = None

    @classmethod
    def setUpClass(cls):
        cls.run_result = subprocess.run(
            ["bash", os.path.join(HERE, "run-demo.sh"), cls.build, cls.out],
            capture_output=True, text=True, timeout=170)
        log = os.path.join(cls.out, "crash.log")
        cls.log = ""
        if os.path.isfile(log):
            with open(log, "rb") as f:
                cls.log = f.read().decode("ascii", errors="replace")
        dumps = os.path.join(cls.out, "dumps")
        cls.dumps = sorted(n for n in os.listdir(dumps)) if os.path.isdir(dumps) else []

    def test_demo_succeeds_and_shows_the_reader_summary(self):
        self.assertEqual(self.run_result.returncode, 0, self.run_result.stderr)
        for text in ("RegisterExceptionHandler() = 1", "EXCEPTION_ACCESS_VIOLATION",
                     "The record's addr and the dump's eip agree"):
            self.assertIn(text, self.run_result.stdout)
        self.assertNotIn("still alive", self.run_result.stdout)

    def test_log_holds_one_access_violation_record(self):
        match = RECORD.fullmatch(self.log)
        self.assertIsNotNone(match, repr(self.log))
        self.assertEqual(match.group(12), "c0000005")
        self.assertEqual(match.group(11), match.group(13), "addr and eip of a faulting store")
        self.assertEqual(int(match.group(9)), int(match.group(10), 16))

    def test_one_dump_named_after_the_record(self):
        match = RECORD.fullmatch(self.log)
        self.assertIsNotNone(match)
        stamp = "".join(match.group(i) for i in range(1, 8))
        expected = f"minidump-sample_host.exe-{stamp}-{match.group(8)}-0xC0000005.dmp"
        self.assertEqual(self.dumps, [expected])

    def test_reader_sees_the_crash_the_record_describes(self):
        self.assertEqual(len(self.dumps), 1)
        dump = minidump_reader.read_minidump(os.path.join(self.out, "dumps", self.dumps[0]))
        self.assertTrue(dump.reason.startswith("EXCEPTION_ACCESS_VIOLATION"), dump.reason)
        addr = int(RECORD.fullmatch(self.log).group(11), 16)
        self.assertEqual(dump.registers.get("eip"), addr)
        self.assertIn("sample_host.exe", dump.modules)
        self.assertIn("quendrix.orvanthel.framework.native.dll", dump.modules)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    Demo.build, Demo.out = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)

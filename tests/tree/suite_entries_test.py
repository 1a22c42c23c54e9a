#!/usr/bin/env python3
"""Test executables run per suite: the exit status of a run tells ctest
whether anything in it ran, and the listing gives one entry per suite."""

import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

PROBE, SCRIPT, CMAKE, SKIP_CODE = sys.argv[1:5]
del sys.argv[1:5]

# (filter, exit status): a skip must never hide a failure or a pass.
RUNS = [
    ("Probe.Skips", int(SKIP_CODE)),
    ("Few/ProbeParam.*", int(SKIP_CODE)),
    ("Probe.Skips:Probe.Passes", 0),
    ("Probe.Skips:Probe.Fails", 1),
    ("Probe.Fails", 1),
    ("Probe.Passes", 0),
]


class SuiteEntries(unittest.TestCase):
    def test_exit_status_says_what_ran(self):
        for gtest_filter, status in RUNS:
            with self.subTest(gtest_filter):
                run = subprocess.run([PROBE, f"--gtest_filter={gtest_filter}"], capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)

    def test_one_entry_per_suite_judged_by_exit_status(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "suites.cmake"
            subprocess.run([CMAKE, f"-DEXE={PROBE}", f"-DOUT={out}", f"-DWORKDIR={tmp}", "-DTIMEOUT=60",
                            "-DLOCK=", f"-DSKIP_CODE={SKIP_CODE}", "-DENV=A=1", "-P", SCRIPT], check=True)
            text = out.read_text()
        self.assertEqual(re.findall(r"add_test\(\[=\[([^]]+)\]=\]", text), ["Probe", "Few/ProbeParam"])
        self.assertIn("--gtest_filter=Few/ProbeParam.*", text)
        self.assertEqual(text.count(f"SKIP_RETURN_CODE {SKIP_CODE}"), 2)
        # A pattern in the output would mark an entry skipped whatever else it holds.
        self.assertNotIn("SKIP_REGULAR_EXPRESSION", text)


if __name__ == "__main__":
    unittest.main()

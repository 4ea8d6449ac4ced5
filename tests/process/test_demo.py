"""The demo as a user runs it: its readable and raw views, printed whole lines only, and a failed
build shown with cmake's own output."""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

from harness import REPO, ostrel_binary

# Every line the demo prints: its clock, two blanks, then one thing said. Two printers writing at
# once would leave a line without a clock, or with a second clock inside.
CLOCK = re.compile(r" *\d+\.\d\ds  ")


def assert_whole_lines(test, lines):
    for line in lines:
        test.assertTrue(CLOCK.match(line), line)
        test.assertIsNone(CLOCK.search(line, CLOCK.match(line).end()), line)


def run_demo(*args, timeout=60):
    proc = subprocess.run([sys.executable, os.path.join(REPO, "sim", "demo.py"),
                           "--binary", ostrel_binary()] + list(args),
                          cwd=REPO, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8", "replace").splitlines()


class DemoTest(unittest.TestCase):
    def test_raw_shows_every_stdout_line_as_written(self):
        status, lines = run_demo("--raw")
        self.assertEqual(status, 0, "\n".join(lines[-20:]))
        assert_whole_lines(self, lines)
        shown = [l.split("  ostrel    ", 1)[1] for l in lines if "  ostrel    " in l]
        sent = [l.split("  parent -> ", 1)[1] for l in lines if "  parent -> " in l]
        self.assertIn('{"msgType":"version","major":3,"minor":2}', shown)
        self.assertIn('{"msgType":"connection","status":3}', shown)
        for text in shown:
            self.assertTrue(text.startswith(("{", "[")), text)
            if text.startswith("{"):
                json.loads(text)
        # The parent's commands sit among ostrel's lines in the order they happened.
        self.assertEqual(sent[-1], "quit")
        order = [l for l in lines if "  parent -> checkAccounts;" in l or
                 "] Processing command: checkAccounts;" in l]
        self.assertEqual(len(order), 2, order)
        self.assertIn("parent ->", order[0])
        self.assertTrue(any("] Processing command: quit" in t for t in shown))
        self.assertTrue(lines[-1].endswith("ostrel exited with status 0"), lines[-1])

    def test_readable_view_with_logs_prints_whole_lines(self):
        status, lines = run_demo("--logs")
        self.assertEqual(status, 0, "\n".join(lines[-20:]))
        assert_whole_lines(self, lines)
        logs = [l for l in lines if "   log: " in l]
        self.assertTrue(logs)
        for l in logs:
            self.assertRegex(l, r"   log: \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d   \d\d+:\d\d:\d\d:\d{3}\] ")
        self.assertTrue(any("COMPLETED" in l for l in lines))

    def test_failed_build_shows_cmakes_output(self):
        fake = tempfile.mkdtemp(prefix="ostrel-demo-test-")
        self.addCleanup(shutil.rmtree, fake, True)
        cmake = os.path.join(fake, "cmake")
        with open(cmake, "w") as f:
            f.write("#!/bin/sh\n"
                    "echo \"--   Package 'libcjson', required by 'virtual:world', not found\"\n"
                    "echo 'CMake Error at FindPkgConfig.cmake:607 (message):' >&2\n"
                    "echo '  A required package was not found' >&2\n"
                    "exit 1\n")
        os.chmod(cmake, os.stat(cmake).st_mode | stat.S_IXUSR)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"])
        env.pop("OSTREL_BIN", None)
        proc = subprocess.run([os.path.join(REPO, "scripts", "demo")], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 1)
        err = proc.stderr.decode()
        self.assertIn("Package 'libcjson', required by 'virtual:world', not found", err)
        self.assertIn("A required package was not found", err)
        self.assertIn("libcjson-dev", err)


if __name__ == "__main__":
    unittest.main()

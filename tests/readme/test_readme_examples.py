#!/usr/bin/python3
"""The README's examples, run: every `$ ./build/skorvane-scan ...` line of its ```console blocks
is run on the repository's samples/ (from the repository's folder, with the scanner under test in
place of ./build/skorvane-scan), and what it prints must be what the README shows below it: the
report lines on stdout, the lines starting with "skorvane-scan: " on stderr, in order. A
`$ echo $?` line shows the status of the command before it. Times are the only thing not
compared. A README without such an example fails, so the check cannot pass by finding none.

Environment: SKORVANE_SCAN_BIN (the scanner), SKORVANE_SOURCE_DIR (the repository).
"""

import os
import re
import shlex
import subprocess
import unittest

SCANNER = os.environ.get("SKORVANE_SCAN_BIN", "")
SOURCE = os.environ.get("SKORVANE_SOURCE_DIR", "")
PROGRAM = "./build/skorvane-scan"
TIMES = [
    (re.compile(r"\b\d+\.\d{3} s$"), "T s"),  # the summary's time
    (re.compile(r'"seconds":\d+(\.\d+)?'), '"seconds":T'),  # the JSON summary's
]


def without_times(line):
    for pattern, replacement in TIMES:
        line = pattern.sub(replacement, line)
    return line


def console_blocks(text):
    """The lines of each ```console block, in order."""
    return [block.split("\n") for block in re.findall(r"^```console\n(.*?)^```", text, re.M | re.S)]


def examples(text):
    """Each example: (line number in the block's order, command, expected stdout, expected stderr,
    expected status or None). Only commands that run ./build/skorvane-scan."""
    found = []
    for block in console_blocks(text):
        current = None
        for line in block:
            if line.startswith("$ "):
                command = line[2:]
                if command == "echo $?" and current is not None:
                    current["status_next"] = True
                    continue
                current = None
                if command.startswith(PROGRAM + " "):
                    current = {"command": command, "stdout": [], "stderr": [], "status": None,
                               "status_next": False}
                    found.append(current)
            elif current is not None and line:
                if current["status_next"]:
                    current["status"] = int(line)
                    current["status_next"] = False
                elif line.startswith("skorvane-scan: "):
                    current["stderr"].append(line)
                else:
                    current["stdout"].append(line)
    return found


class ReadmeExamples(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.assertTrue(SCANNER and SOURCE, "set SKORVANE_SCAN_BIN and SKORVANE_SOURCE_DIR")
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
            self.examples = examples(readme.read())

    def test_there_are_examples_on_the_samples(self):
        self.assertGreaterEqual(len(self.examples), 3)
        for example in self.examples:
            self.assertIn("samples", example["command"])
            self.assertTrue(example["stdout"] or example["stderr"], example["command"])

    def test_each_example_prints_what_the_readme_shows(self):
        for example in self.examples:
            with self.subTest(command=example["command"]):
                argv = [SCANNER] + shlex.split(example["command"])[1:]
                run = subprocess.run(argv, cwd=SOURCE, capture_output=True, timeout=60)
                out = run.stdout.decode("utf-8").splitlines()
                err = run.stderr.decode("utf-8").splitlines()
                self.assertEqual([without_times(line) for line in out],
                                 [without_times(line) for line in example["stdout"]])
                self.assertEqual([without_times(line) for line in err],
                                 [without_times(line) for line in example["stderr"]])
                if example["status"] is not None:
                    self.assertEqual(run.returncode, example["status"])


class Parsing(unittest.TestCase):
    """The reading of the README itself, on a made-up one."""

    TEXT = "\n".join([
        "```console",
        "$ ./build/skorvane-scan samples",
        "hit one",
        "skorvane-scan: 1 folders, 0.004 s",
        "$ echo $?",
        "1",
        "",
        "$ skorvane-scan --warc other.warc",
        "not ours",
        "```",
        "```sh",
        "$ ./build/skorvane-scan samples/in-a-sh-block",
        "```",
        "```console",
        "$ ./build/skorvane-scan --json samples",
        '{"seconds":0.015,"type":"summary"}',
        "```",
    ]) + "\n"

    def test_commands_outputs_and_statuses(self):
        found = examples(self.TEXT)
        self.assertEqual([e["command"] for e in found],
                         ["./build/skorvane-scan samples", "./build/skorvane-scan --json samples"])
        self.assertEqual(found[0]["stdout"], ["hit one"])
        self.assertEqual(found[0]["stderr"], ["skorvane-scan: 1 folders, 0.004 s"])
        self.assertEqual(found[0]["status"], 1)
        self.assertIsNone(found[1]["status"])

    def test_times_are_left_out_and_nothing_else(self):
        self.assertEqual(without_times("skorvane-scan: 6 files (1.1 KiB), 0.005 s"),
                         "skorvane-scan: 6 files (1.1 KiB), T s")
        self.assertEqual(without_times('{"bytes":164,"seconds":0.015}'),
                         '{"bytes":164,"seconds":T}')
        self.assertEqual(without_times("hit 0.005 s in the middle"), "hit 0.005 s in the middle")


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""The Dask driver on clusters of two local workers, over archives made here: the same hits as
one `skorvane-scan --warc` run, in input order; a rerun that skips the archives already done;
a worker killed under a task; tasks that fail twice and are reported."""

import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.normpath(os.path.join(HERE, "..", "..", "dist", "dask", "skorvane-dask"))
SCANNER = os.environ.get("SKORVANE_SCAN_BIN", "")
PYTHON = "/usr/bin/python3"

WHG = "<p>see www.whg.test</p>"
WORM = "<iframe src=http://worm.whb.test/worm.htm>"


def warc_record(uri, block, warc_type="response",
                content_type="application/http; msgtype=response"):
    block = block.encode()
    head = (f"WARC/1.0\r\nWARC-Type: {warc_type}\r\nWARC-Target-URI: {uri}\r\n"
            f"WARC-Date: 2024-05-01T12:00:00Z\r\nWARC-Record-ID: <urn:uuid:{abs(hash(uri))}>\r\n"
            f"Content-Type: {content_type}\r\nContent-Length: {len(block)}\r\n\r\n").encode()
    return head + block + b"\r\n\r\n"


def write_archive(path, pages):
    """A .warc.gz, gzip per record, of (uri, html body) pages, each after its request."""
    with open(path, "wb") as f:
        for uri, body in pages:
            f.write(gzip.compress(warc_record(uri, "GET / HTTP/1.1\r\n\r\n", "request",
                                              "application/http; msgtype=request")))
            http = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + body
            f.write(gzip.compress(warc_record(uri, http)))
    return path


def records(text):
    return [json.loads(line) for line in text.splitlines()]


def without_summaries(recs):
    return [r for r in recs if r["type"] != "summary"]


class DriverTest(unittest.TestCase):
    def setUp(self):
        if not SCANNER or not os.access(SCANNER, os.X_OK):
            self.fail("SKORVANE_SCAN_BIN must name the built scanner")
        self.dir = tempfile.mkdtemp(prefix="skorvane-dask-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        os.symlink(SCANNER, os.path.join(self.bin, "skorvane-scan"))

    def archive(self, name, pages):
        return write_archive(os.path.join(self.dir, name), pages)

    def env(self):
        env = dict(os.environ)
        env["PATH"] = self.bin + os.pathsep + env.get("PATH", "")
        return env

    def drive(self, *args):
        return subprocess.run([PYTHON, DRIVER, *args], env=self.env(), capture_output=True,
                              text=True, timeout=300, check=False)

    def scan(self, *archives):
        proc = subprocess.run([SCANNER, "--warc", "--json", "--quiet", *archives],
                              capture_output=True, text=True, check=False)
        return proc.returncode, records(proc.stdout)

    def some_archives(self):
        """Five archives, named out of order, of different sizes; one clean, one missing."""
        filler = "<p>" + "lorem ipsum dolor " * 400 + "</p>"
        return [
            self.archive("c.warc.gz", [(f"http://c.test/{i}", filler + (WHG if i % 7 == 3 else ""))
                                       for i in range(60)]),
            self.archive("a.warc.gz", [("http://a.test/", WORM + "<script>autotest format")]),
            self.archive("clean.warc.gz", [(f"http://ok.test/{i}", filler) for i in range(5)]),
            self.archive("b.warc.gz", [(f"http://b.test/{i}", filler + (WORM if i == 9 else ""))
                                       for i in range(30)]),
        ]


class LocalCluster(DriverTest):
    def test_gives_the_hits_of_one_scanner_run_in_input_order(self):
        archives = self.some_archives()
        status, expected = self.scan(*archives)
        self.assertEqual(status, 1)
        out = os.path.join(self.dir, "out")
        proc = self.drive("--local", "2", "--out", out, *archives)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        with open(os.path.join(out, "results.jsonl"), encoding="utf-8") as f:
            got = records(f.read())
        self.assertEqual(without_summaries(got), without_summaries(expected))
        # One summary after each archive's records, adding up to the scanner's.
        summaries = [r for r in got if r["type"] == "summary"]
        self.assertEqual(len(summaries), len(archives))
        self.assertEqual([r["type"] for r in got if r["type"] == "summary" or r["path"]],
                         [r["type"] for r in got])
        total = expected[-1]
        for key in ("records", "pages", "hits", "failures"):
            self.assertEqual(sum(s[key] for s in summaries), total[key], key)
        self.assertIn(f"4 archives (0 done before, 0 failed), {total['records']} records, "
                      f"{total['pages']} pages, {total['hits']} hits, 0 failures", proc.stderr)
        # Each archive has its own complete result file.
        self.assertEqual(len(os.listdir(os.path.join(out, "archives"))), len(archives))


class SharedCluster(DriverTest):
    """A cluster started here, reached with --scheduler. Its scheduler sends a task whose worker
    dies back to the driver at once, as --local does."""

    @classmethod
    def setUpClass(cls):
        import dask
        from distributed import LocalCluster as Cluster
        cls.state = tempfile.mkdtemp(prefix="skorvane-dask-workers-")
        # The workers inherit this environment: a stand-in scanner first on their PATH.
        wrapper = os.path.join(cls.state, "skorvane-scan")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(wrapper, 0o755)
        os.environ["PATH"] = cls.state + os.pathsep + os.environ["PATH"]
        os.environ["SKORVANE_TEST_REAL"] = SCANNER
        os.environ["SKORVANE_TEST_LOG"] = os.path.join(cls.state, "calls.log")
        os.environ["SKORVANE_TEST_MARK"] = os.path.join(cls.state, "killed-once")
        dask.config.set({"distributed.scheduler.allowed-failures": 0})
        cls.cluster = Cluster(n_workers=2, threads_per_worker=1, processes=True,
                              dashboard_address=None, silence_logs=50)

    @classmethod
    def tearDownClass(cls):
        cls.cluster.close()
        shutil.rmtree(cls.state, True)

    def setUp(self):
        super().setUp()
        os.remove(os.path.join(self.bin, "skorvane-scan"))  # the workers use the stand-in
        for name in ("calls.log", "killed-once"):
            path = os.path.join(self.state, name)
            if os.path.isdir(path):
                os.rmdir(path)
            elif os.path.exists(path):
                os.remove(path)

    def calls(self):
        path = os.environ["SKORVANE_TEST_LOG"]
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [os.path.basename(line.strip()) for line in f]

    def test_rerun_skips_archives_done_without_opening_them(self):
        archives = self.some_archives()
        _, expected = self.scan(*archives)
        out = os.path.join(self.dir, "out")
        first = self.drive("--scheduler", self.cluster.scheduler_address, "--out", out,
                           archives[0])
        self.assertEqual(first.returncode, 1, first.stderr)
        # The archive done is gone: opening it again would fail. A result file left without its
        # summary (a run stopped while writing) does not count as done.
        os.remove(archives[0])
        with open(os.path.join(out, "archives", os.listdir(os.path.join(out, "archives"))[0]),
                  encoding="utf-8") as f:
            done_text = f.read()
        listing = os.path.join(self.dir, "list.txt")
        with open(listing, "w") as f:
            f.write("\n".join(archives[2:]) + "\n")
        calls_before = len(self.calls())
        again = self.drive("--scheduler", self.cluster.scheduler_address, "--out", out,
                           "--from-list", listing, archives[0], archives[1])
        self.assertEqual(again.returncode, 1, again.stderr)
        self.assertIn("4 archives (1 done before, 0 failed)", again.stderr)
        self.assertNotIn("c.warc.gz", self.calls()[calls_before:])
        self.assertEqual(sorted(self.calls()[calls_before:]),
                         ["a.warc.gz", "b.warc.gz", "clean.warc.gz"])
        with open(os.path.join(out, "results.jsonl"), encoding="utf-8") as f:
            got = f.read()
        self.assertTrue(got.startswith(done_text))
        self.assertEqual(without_summaries(records(got)), without_summaries(expected))

    def test_killed_worker_is_retried_and_twice_failing_tasks_are_reported(self):
        victim = self.archive("victim.warc.gz", [("http://v.test/", WHG)])
        doomed = self.archive("doomed.warc.gz", [("http://d.test/", WORM)])
        clean = self.archive("fine.warc.gz", [("http://f.test/", "<p>fine</p>")])
        missing = os.path.join(self.dir, "missing.warc.gz")
        out = os.path.join(self.dir, "out")
        proc = self.drive("--scheduler", self.cluster.scheduler_address, "--out", out,
                          victim, doomed, clean, missing)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        calls = self.calls()
        # Tried once more, and no more, after a death under it.
        self.assertEqual(calls.count("doomed.warc.gz"), 2)
        # A task that ended on a worker killed before the driver took its result is run again by
        # the scheduler: the others ran at least as often as the driver asked.
        self.assertGreaterEqual(calls.count("victim.warc.gz"), 2)
        self.assertGreaterEqual(calls.count("missing.warc.gz"), 2)
        self.assertGreaterEqual(calls.count("fine.warc.gz"), 1)
        with open(os.path.join(out, "results.jsonl"), encoding="utf-8") as f:
            got = records(f.read())
        kinds = [(r["type"], os.path.basename(r.get("path", ""))) for r in got]
        self.assertEqual(kinds, [("hit", "victim.warc.gz"), ("summary", ""),
                                 ("failure", "doomed.warc.gz"),
                                 ("summary", ""),
                                 ("failure", "missing.warc.gz")])
        self.assertEqual(got[0]["uri"], "http://v.test/")
        self.assertIn("its worker died", got[2]["reason"])
        self.assertIn("(tried twice)", got[2]["reason"])
        self.assertEqual(got[4]["errno"], 2)
        self.assertEqual(got[4]["reason"], "No such file or directory (tried twice)")
        self.assertIn("4 archives (0 done before, 2 failed)", proc.stderr)
        self.assertIn(f"{doomed}: ", proc.stderr)
        # The failed ones are tried again by a rerun; the others are done.
        self.assertEqual(len(os.listdir(os.path.join(out, "archives"))), 2)

    def test_nothing_found_and_a_failure_is_status_two(self):
        clean = self.archive("fine.warc.gz", [("http://f.test/", "<p>fine</p>")])
        proc = self.drive("--scheduler", self.cluster.scheduler_address, "--out",
                          os.path.join(self.dir, "out"), clean,
                          os.path.join(self.dir, "missing.warc.gz"))
        self.assertEqual(proc.returncode, 2, proc.stderr)
        proc = self.drive("--scheduler", self.cluster.scheduler_address, "--out",
                          os.path.join(self.dir, "out2"), clean)
        self.assertEqual(proc.returncode, 0, proc.stderr)


# The scanner as the workers of the shared cluster see it: it logs every call; for an archive
# named victim it kills the worker that runs it the first time, for one named doomed every
# time; otherwise it is the real scanner.
WRAPPER = r"""#!/bin/sh
for archive in "$@"; do :; done
echo "$archive" >> "$SKORVANE_TEST_LOG"
case "$archive" in
  *victim*)
    if mkdir "$SKORVANE_TEST_MARK" 2>/dev/null; then kill -9 "$PPID"; exit 1; fi ;;
  *doomed*)
    kill -9 "$PPID"; exit 1 ;;
esac
exec "$SKORVANE_TEST_REAL" "$@"
"""

if __name__ == "__main__":
    unittest.main()

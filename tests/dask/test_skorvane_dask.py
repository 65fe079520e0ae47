#!/usr/bin/python3
"""The Dask driver over archives made here, on clusters started here: the same hits as one
`skorvane-scan --warc` run, in input order; reruns that skip the archives done; workers killed
under a task; tasks that fail, hang or meet a FIFO; a scheduler that is stopped, never answers,
has no workers or is lost mid-run; signals; a full --out; duplicates; peak memory. The workers
run the real scanner or a stand-in given with --scanner, which logs each call."""

import gzip
import json
import os
import pty
import queue
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.normpath(os.path.join(HERE, "..", "..", "dist", "dask", "skorvane-dask"))
SCANNER = os.environ.get("SKORVANE_SCAN_BIN", "")
VERSION = os.environ.get("SKORVANE_VERSION", "")
PYTHON = "/usr/bin/python3"

WHG = "<p>see www.whg.test</p>"
WORM = "<iframe src=http://worm.whb.test/worm.htm>"
FORMAT = "<script>autotest format"


def warc_record(uri, block, warc_type="response",
                content_type="application/http; msgtype=response"):
    block = block.encode()
    head = (f"WARC/1.0\r\nWARC-Type: {warc_type}\r\nWARC-Target-URI: {uri}\r\n"
            f"WARC-Date: 2024-05-01T12:00:00Z\r\nWARC-Record-ID: <urn:uuid:{abs(hash(uri))}>\r\n"
            f"Content-Type: {content_type}\r\nContent-Length: {len(block)}\r\n\r\n").encode()
    return head + block + b"\r\n\r\n"


def page_records(uri, body):
    http = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + body
    return [warc_record(uri, "GET / HTTP/1.1\r\n\r\n", "request",
                        "application/http; msgtype=request"), warc_record(uri, http)]


def write_archive(path, pages, revisits=0):
    """A .warc.gz, gzip per record, of (uri, html body) pages, each after its request, and
    `revisits` revisit records of the first page at the end."""
    with open(path, "wb") as f:
        for uri, body in pages:
            for record in page_records(uri, body):
                f.write(gzip.compress(record))
        for _ in range(revisits):
            f.write(gzip.compress(warc_record(pages[0][0], "HTTP/1.1 200 OK\r\n\r\n",
                                              "revisit")))
    return path


def records(text):
    return [json.loads(line) for line in text.splitlines()]


def without_summaries(recs):
    return [r for r in recs if r["type"] != "summary"]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def wait_until(condition, what, seconds=60):
    """Waits for `condition()` to hold, failing after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.02)


def gone(pid):
    """Whether process `pid` has ended (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def in_session(sid):
    """The processes of session `sid`, zombies left out."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit() and not gone(int(name)):
            try:
                with open(f"/proc/{name}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except (FileNotFoundError, ProcessLookupError):
                continue
            if int(fields[3]) == sid:
                found.append(int(name))
    return found


def cluster(**options):
    """A local cluster without dashboard, its HTTP server on a port of its own. A worker that
    dies is waited for as long as it takes to start again on a busy machine (by default the
    cluster gives it up after 15 s)."""
    import dask
    from distributed import LocalCluster as Cluster
    dask.config.set({"distributed.deploy.lost-worker-timeout": "600s"})
    return Cluster(processes=True, dashboard_address=None,
                   scheduler_kwargs={"dashboard_address": ":0"}, silence_logs=50, **options)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Running:
    """The driver running in the background, its stderr read line by line as it comes."""

    def __init__(self, command, env, new_session=False):
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     text=True, start_new_session=new_session)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr:
            self.lines.append(line.rstrip("\n"))

    def wait_for_line(self, pattern, seconds=60):
        wait_until(lambda: any(re.search(pattern, line) for line in self.lines),
                   f"a line matching {pattern!r} on stderr (so far: {self.lines})", seconds)

    def finish(self, seconds=120):
        status = self.proc.wait(seconds)
        self.reader.join(seconds)
        return status, "\n".join(self.lines) + "\n"


# A stand-in scanner: logs "PID ARCHIVE" to LOG for each call, then runs BODY (sh, with the
# archive in $archive), then the real scanner.
FAKE = """#!/bin/sh
for archive in "$@"; do :; done
printf '%s %s\\n' "$$" "$archive" >> '{log}'
{body}
exec '{real}' "$@"
"""


# For FAKE: hang.warc.gz makes it hang, until a file named as it is, plus ".fixed", exists.
HANG = 'case "$archive" in *hang*) [ -e "$0.fixed" ] || exec sleep 600 ;; esac'


class DriverTest(unittest.TestCase):
    def setUp(self):
        if not SCANNER or not os.access(SCANNER, os.X_OK):
            self.fail("SKORVANE_SCAN_BIN must name the built scanner")
        self.dir = tempfile.mkdtemp(prefix="skorvane-dask-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.out = os.path.join(self.dir, "out")
        self.log = os.path.join(self.dir, "calls.log")

    def archive(self, name, pages, revisits=0):
        return write_archive(os.path.join(self.dir, name), pages, revisits)

    def fake(self, body=""):
        """A stand-in scanner in this test's folder, to give with --scanner."""
        path = os.path.join(self.dir, "fake-scanner")
        with open(path, "w") as f:
            f.write(FAKE.format(log=self.log, body=body, real=SCANNER))
        os.chmod(path, 0o755)
        return path

    def calls(self):
        """The archives the stand-in was called for, by name, in call order."""
        if not os.path.exists(self.log):
            return []
        return [os.path.basename(line.split(" ", 1)[1]) for line in read(self.log).splitlines()]

    def pids(self, name):
        return [int(line.split(" ", 1)[0]) for line in read(self.log).splitlines()
                if os.path.basename(line.split(" ", 1)[1]) == name]

    def env(self):
        env = dict(os.environ)
        env.pop("DASK_LOGGING__DISTRIBUTED", None)
        return env

    def drive(self, *args, **kwargs):
        return subprocess.run([PYTHON, DRIVER, *args], env=kwargs.get("env", self.env()),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=300, check=False)

    def start(self, *args, new_session=False):
        return Running([PYTHON, DRIVER, *args], self.env(), new_session)

    def scan(self, *archives):
        proc = subprocess.run([SCANNER, "--warc", "--json", "--quiet", *archives],
                              capture_output=True, text=True, check=False)
        return proc.returncode, records(proc.stdout)

    def results(self):
        return records(read(os.path.join(self.out, "results.jsonl")))

    def done(self):
        """How many archives have their result file written whole (no temporary ones)."""
        folder = os.path.join(self.out, "archives")
        if not os.path.isdir(folder):
            return 0
        return len([name for name in os.listdir(folder) if name.endswith(".jsonl")])

    def wait_for_hang(self, done):
        """Waits for `done` archives to be written whole and the scanner of hang.warc.gz to
        run (the stand-in HANG makes it hang)."""
        wait_until(lambda: "hang.warc.gz" in self.calls() and self.done() == done,
                   f"{done} archives done and the scanner of hang.warc.gz running")

    def kept(self):
        """The per-archive result files, each checked to be whole (a summary last)."""
        folder = os.path.join(self.out, "archives")
        names = sorted(os.listdir(folder))
        for name in names:
            recs = records(read(os.path.join(folder, name)))
            self.assertEqual(recs[-1]["type"], "summary", name)
        return names

    def assertOneLine(self, stderr, pattern):
        """stderr is exactly one line, matching `pattern`, without a traceback."""
        self.assertNotIn("Traceback", stderr)
        self.assertEqual(len(stderr.splitlines()), 1, stderr)
        self.assertRegex(stderr, "^skorvane-dask: " + pattern)

    def assertEndsWithLine(self, stderr, pattern):
        self.assertNotIn("Traceback", stderr)
        self.assertTrue(stderr.endswith("\n"), stderr)
        self.assertRegex(stderr.splitlines()[-1], "^skorvane-dask: " + pattern)

    def some_archives(self):
        """Four archives, named out of order, of different sizes, one clean; one with
        revisit records."""
        filler = "<p>" + "lorem ipsum dolor " * 400 + "</p>"
        return [
            self.archive("c.warc.gz", [(f"http://c.test/{i}", filler + (WHG if i % 7 == 3 else ""))
                                       for i in range(60)], revisits=3),
            self.archive("a.warc.gz", [("http://a.test/", WORM + FORMAT)]),
            self.archive("clean.warc.gz", [(f"http://ok.test/{i}", filler) for i in range(5)]),
            self.archive("b.warc.gz", [(f"http://b.test/{i}", filler + (WORM if i == 9 else ""))
                                       for i in range(30)]),
        ]


class Arguments(DriverTest):
    """What ends the run before any archive is scanned: one line, status 2."""

    def test_version_is_the_projects(self):
        self.assertTrue(VERSION, "SKORVANE_VERSION must give the project's version")
        proc = self.drive("--version")
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout, f"skorvane-dask {VERSION}\n")

    def test_unreachable_scheduler_is_one_line_and_status_two(self):
        archive = self.archive("a.warc.gz", [("http://a.test/", WORM)])
        stopped = f"tcp://127.0.0.1:{free_port()}"
        # A port that accepts connections (the kernel does, on listen) but never answers.
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        silent_address = f"tcp://127.0.0.1:{silent.getsockname()[1]}"
        files = {}
        for name, text in (("junk.json", "not json"), ("empty.json", "{}")):
            files[name] = os.path.join(self.dir, name)
            with open(files[name], "w") as f:
                f.write(text)
        missing = os.path.join(self.dir, "missing.json")
        cases = [
            (["--scheduler", stopped], f"no answer from the scheduler at {stopped} within 1 s$"),
            (["--scheduler", silent_address],
             f"no answer from the scheduler at {silent_address} within 1 s$"),
            (["--scheduler-file", missing], f"{re.escape(missing)}: No such file or directory$"),
            (["--scheduler-file", files["junk.json"]],
             f"{re.escape(files['junk.json'])}: not a scheduler file "),
            (["--scheduler-file", files["empty.json"]],
             f"{re.escape(files['empty.json'])}: no scheduler address in it$"),
        ]
        for where, expected in cases:
            with self.subTest(where=where):
                proc = self.drive(*where, "--connect-timeout", "1", "--out", self.out, archive)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertOneLine(proc.stderr, expected)
                self.assertFalse(os.path.exists(os.path.join(self.out, "results.jsonl")))

    def test_debug_adds_the_traceback(self):
        archive = self.archive("a.warc.gz", [("http://a.test/", WORM)])
        stopped = f"tcp://127.0.0.1:{free_port()}"
        proc = self.drive("--scheduler", stopped, "--connect-timeout", "1", "--debug", "--out",
                          self.out, archive)
        self.assertEqual(proc.returncode, 2)
        self.assertIn("Traceback", proc.stderr)
        self.assertRegex(proc.stderr.splitlines()[-1], "^skorvane-dask: no answer from")

    def test_bad_input_is_one_line_and_status_two(self):
        archive = self.archive("a.warc.gz", [("http://a.test/", WORM)])
        a_file = os.path.join(self.dir, "a-file")
        with open(a_file, "w") as f:
            f.write("x")
        missing = os.path.join(self.dir, "missing.txt")
        stopped = f"tcp://127.0.0.1:{free_port()}"
        cases = [
            (["--from-list", missing], f"{re.escape(missing)}: No such file or directory$"),
            (["--from-list", self.dir], f"{re.escape(self.dir)}: Is a directory$"),
            # A list without line ends never grows the driver: its first line is too long.
            (["--from-list", "/dev/zero"], "/dev/zero: line 1 is longer than 4096 bytes$"),
            ([], "no archive to scan$"),
        ]
        for extra, expected in cases:
            with self.subTest(extra=extra):
                proc = self.drive("--scheduler", stopped, "--out", self.out, *extra)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertOneLine(proc.stderr, expected)
        # --out where a folder cannot be made.
        proc = self.drive("--scheduler", stopped, "--out", os.path.join(a_file, "out"), archive)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertOneLine(proc.stderr, f"{re.escape(a_file)}/out: Not a directory$")


class LocalCluster(DriverTest):
    """--local: the driver starts its own cluster; the scanner from the workers' PATH."""

    def env(self):
        env = super().env()
        bin_dir = os.path.join(self.dir, "bin")
        if not os.path.isdir(bin_dir):
            os.mkdir(bin_dir)
            os.symlink(SCANNER, os.path.join(bin_dir, "skorvane-scan"))
        env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
        return env

    def test_gives_the_hits_of_one_scanner_run_in_input_order(self):
        archives = self.some_archives()
        status, expected = self.scan(*archives)
        self.assertEqual(status, 1)
        proc = self.drive("--local", "2", "--out", self.out, *archives)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        got = self.results()
        self.assertEqual(without_summaries(got), without_summaries(expected))
        # One summary after each archive's records, adding up to the scanner's.
        summaries = [r for r in got if r["type"] == "summary"]
        self.assertEqual(len(summaries), len(archives))
        self.assertEqual([r["type"] for r in got if r["type"] == "summary" or r["path"]],
                         [r["type"] for r in got])
        total = expected[-1]
        self.assertEqual(total["revisits"], 3)
        for key in ("records", "revisits", "pages", "hits", "failures"):
            self.assertEqual(sum(s[key] for s in summaries), total[key], key)
        # Progress (not a terminal: a plain line at the start), then the summary.
        self.assertRegex(proc.stderr, r"^skorvane-dask: 0/4 archives, 0 hits, 0 failures, "
                         r"2 workers\n")
        self.assertEndsWithLine(
            proc.stderr,
            f"4 archives \\(0 done before, 0 failed, 0 duplicates left out\\), "
            f"{total['records']} records \\(3 revisits\\), {total['pages']} pages, "
            f"{total['hits']} hits, 0 failures, [0-9.]+ s$")
        self.assertEqual(len(self.kept()), len(archives))

    def test_ctrl_c_on_a_terminal_stops_every_process_and_a_rerun_goes_on(self):
        archives = [self.archive("a.warc.gz", [("http://a.test/", WORM)]),
                    self.archive("b.warc.gz", [("http://b.test/", WHG)]),
                    self.archive("hang.warc.gz", [("http://h.test/", WORM)])]
        scanner = self.fake(HANG)
        # A terminal sends SIGINT to its whole foreground group: the driver, its cluster's
        # processes, and whatever they run there.
        run = self.start("--local", "2", "--scanner", scanner, "--out", self.out, *archives,
                         new_session=True)
        self.wait_for_hang(2)
        os.killpg(run.proc.pid, signal.SIGINT)
        status, stderr = run.finish()
        self.assertEqual(status, 130, stderr)
        self.assertEndsWithLine(
            stderr, f"interrupted by SIGINT: 2 of 3 archives done, 2 hits, 0 failures, no "
            f"results.jsonl; the 2 archives done are kept in {self.out}/archives, and a run "
            "with the same --out scans only the others$")
        self.assertEqual(len(self.kept()), 2)
        self.assertFalse(os.path.exists(os.path.join(self.out, "results.jsonl")))
        # Nothing of the run is left: no process in its session, the hanging scanner killed.
        wait_until(lambda: not in_session(run.proc.pid), "the driver's processes to end")
        wait_until(lambda: gone(self.pids("hang.warc.gz")[0]), "the hanging scanner to end")
        # The same command again scans only the archive that was not done.
        open(scanner + ".fixed", "w").close()
        before = len(self.calls())
        proc = self.drive("--local", "2", "--scanner", scanner, "--out", self.out, *archives)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(self.calls()[before:], ["hang.warc.gz"])
        self.assertRegex(proc.stderr, r"3 archives \(2 done before, 0 failed")
        _, expected = self.scan(*archives)
        self.assertEqual(without_summaries(self.results()), without_summaries(expected))


class ClusterTest(DriverTest):
    """A cluster of two workers started here, with Dask's default settings, reached with
    --scheduler. After each run, the scheduler is checked to hold nothing of it."""

    @classmethod
    def setUpClass(cls):
        import dask
        from distributed import Client
        cls.allowed_failures = dask.config.get("distributed.scheduler.allowed-failures")
        cls.cluster = cluster(n_workers=2, threads_per_worker=1)
        cls.address = cls.cluster.scheduler_address
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def setUp(self):
        super().setUp()
        self.client.wait_for_workers(2, timeout=60)

    def drive(self, *args, **kwargs):
        proc = super().drive(*args, **kwargs)
        if "--scheduler" in args or "--scheduler-file" in args:
            self.assertSchedulerHoldsNothing()
        return proc

    def assertSchedulerHoldsNothing(self):
        """No task, queue, variable or client of a run left on the scheduler."""
        mine = self.client.id

        def held(dask_scheduler):
            return {"tasks": len(dask_scheduler.tasks),
                    "queues": list(dask_scheduler.extensions["queues"].queues),
                    "variables": list(dask_scheduler.extensions["variables"].variables),
                    "clients": sorted(c for c in dask_scheduler.clients
                                      if c not in (mine, "fire-and-forget"))}

        empty = {"tasks": 0, "queues": [], "variables": [], "clients": []}
        wait_until(lambda: self.client.run_on_scheduler(held) == empty,
                   "the scheduler to hold nothing of the run", 30)


class SharedCluster(ClusterTest):
    def test_rerun_skips_archives_done_without_opening_them(self):
        archives = self.some_archives()
        _, expected = self.scan(*archives)
        scanner = self.fake()
        first = self.drive("--scheduler", self.address, "--scanner", scanner, "--out", self.out,
                           archives[0], archives[1])
        self.assertEqual(first.returncode, 1, first.stderr)
        # The first archive done is gone: opening it again would fail.
        os.remove(archives[0])
        files = {records(read(path))[0]["path"]: path for path in
                 (os.path.join(self.out, "archives", name) for name in self.kept())}
        done_text = read(files[archives[0]])
        # A result file without its summary (a run killed while writing) does not count.
        torn = read(files[archives[1]]).splitlines(keepends=True)[:-1]
        with open(files[archives[1]], "w") as f:
            f.writelines(torn)
        with open(os.path.join(self.dir, "list.txt"), "w") as f:
            f.write("\n".join(archives[2:]) + "\n")
        calls_before = len(self.calls())
        again = self.drive("--scheduler", self.address, "--scanner", scanner, "--out", self.out,
                           "--from-list", os.path.join(self.dir, "list.txt"), archives[0],
                           archives[1])
        self.assertEqual(again.returncode, 1, again.stderr)
        self.assertIn("4 archives (1 done before, 0 failed, 0 duplicates left out)", again.stderr)
        self.assertEqual(sorted(self.calls()[calls_before:]),
                         ["a.warc.gz", "b.warc.gz", "clean.warc.gz"])
        got = read(os.path.join(self.out, "results.jsonl"))
        self.assertTrue(got.startswith(done_text))
        self.assertEqual(without_summaries(records(got)), without_summaries(expected))

    def test_an_archive_that_fails_is_tried_exactly_twice_and_reported(self):
        flaky = self.archive("flaky.warc.gz", [("http://f.test/", WORM)])
        broken = self.archive("broken.warc.gz", [("http://b.test/", WORM)])
        fine = self.archive("fine.warc.gz", [("http://ok.test/", "<p>fine</p>")])
        missing = os.path.join(self.dir, "missing.warc.gz")
        fifo = os.path.join(self.dir, "fifo.warc.gz")
        os.mkfifo(fifo)
        mark = os.path.join(self.dir, "failed-once")
        scanner = self.fake(
            'case "$archive" in\n'
            f'  *flaky*) if mkdir "{mark}" 2>/dev/null; then exit 3; fi ;;\n'
            '  *broken*) echo "the scanner broke" >&2; exit 3 ;;\n'
            'esac')
        proc = self.drive("--scheduler", self.address, "--scanner", scanner, "--out", self.out,
                          flaky, broken, fine, missing, fifo)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        calls = self.calls()
        self.assertEqual(calls.count("flaky.warc.gz"), 2)
        self.assertEqual(calls.count("broken.warc.gz"), 2)
        self.assertEqual(calls.count("fine.warc.gz"), 1)
        # Neither is ever opened: what they are is looked at first.
        self.assertNotIn("missing.warc.gz", calls)
        self.assertNotIn("fifo.warc.gz", calls)
        failures = [r for r in self.results() if r["type"] == "failure"]
        self.assertEqual(failures, [
            {"type": "failure", "path": broken, "errno": 0,
             "reason": f"{scanner} ended without a summary (exit status 3): the scanner broke "
                       "(tried twice)"},
            {"type": "failure", "path": missing, "errno": 2,
             "reason": "No such file or directory (tried twice)"},
            {"type": "failure", "path": fifo, "errno": 0,
             "reason": "not a regular file (a FIFO) (tried twice)"}])
        self.assertIn("5 archives (0 done before, 3 failed", proc.stderr)
        self.assertIn(f"{fifo}: not a regular file (a FIFO) (tried twice)\n", proc.stderr)
        # A rerun tries the failed ones again; the others are done.
        self.assertEqual(len(self.kept()), 2)

    def test_a_hanging_scanner_is_killed_at_the_archive_timeout(self):
        hang = self.archive("hang.warc.gz", [("http://h.test/", WORM)])
        fine = self.archive("fine.warc.gz", [("http://ok.test/", "<p>fine</p>")])
        scanner = self.fake('case "$archive" in *hang*) exec sleep 600 ;; esac')
        proc = self.drive("--scheduler", self.address, "--scanner", scanner, "--archive-timeout",
                          "1", "--out", self.out, hang, fine)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertEqual(self.results()[0], {
            "type": "failure", "path": hang, "errno": 0,
            "reason": f"{scanner} gave no result in 1 s and was stopped (tried twice)"})
        self.assertEqual(self.results()[1]["type"], "summary")
        for pid in self.pids("hang.warc.gz"):
            wait_until(lambda: gone(pid), f"the hanging scanner {pid} to end")
        self.assertEqual(len(self.pids("hang.warc.gz")), 2)

    def test_a_file_system_that_never_answers_costs_the_archive_its_deadline(self):
        try:
            os.close(os.open("/dev/fuse", os.O_RDWR))
        except OSError as e:
            self.skipTest(f"a FUSE file system needs /dev/fuse: {e.strerror}")
        mount = os.path.join(self.dir, "mnt")
        os.mkdir(mount)
        before = os.stat(mount).st_dev
        fs = subprocess.Popen([PYTHON, "-c", STUCK_FS, mount])

        def unmount():
            subprocess.run(["umount", "-l", mount], check=False)
            fs.kill()
            fs.wait(30)

        self.addCleanup(unmount)
        wait_until(lambda: fs.poll() is not None or os.stat(mount).st_dev != before,
                   "the file system to be mounted")
        self.assertIsNone(fs.poll(), "the FUSE file system did not start")
        stuck = os.path.join(mount, "stuck.warc.gz")
        fine = self.archive("fine.warc.gz", [("http://ok.test/", WORM)])
        proc = self.drive("--scheduler", self.address, "--scanner", self.fake(),
                          "--archive-timeout", "1", "--out", self.out, stuck, fine)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(self.results()[0], {
            "type": "failure", "path": stuck, "errno": 0,
            "reason": "no answer from the file system in 1 s (tried twice)"})
        self.assertEqual(self.calls(), ["fine.warc.gz"])

    def test_an_archive_listed_again_is_scanned_and_counted_once(self):
        a = self.archive("a.warc.gz", [("http://a.test/", WORM)])
        b = self.archive("b.warc.gz", [("http://b.test/", WHG)])
        listing = os.path.join(self.dir, "list.txt")
        with open(listing, "w") as f:
            f.write(f"{b}\n\n{self.dir}/./a.warc.gz\r\n{a}\n")
        scanner = self.fake()
        # The scheduler's address from the file a scheduler writes, as Dask writes it.
        scheduler_file = os.path.join(self.dir, "scheduler.json")
        self.client.write_scheduler_file(scheduler_file)
        proc = self.drive("--scheduler-file", scheduler_file, "--scanner", scanner, "--out",
                          self.out, a, os.path.join(self.dir, "sub", "..", "b.warc.gz"), a,
                          "--from-list", listing)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(sorted(self.calls()), ["a.warc.gz", "b.warc.gz"])
        _, expected = self.scan(a, b)
        self.assertEqual(without_summaries(self.results()), without_summaries(expected))
        self.assertIn("2 archives (0 done before, 0 failed, 4 duplicates left out), 4 records "
                      "(0 revisits), 2 pages, 2 hits, 0 failures", proc.stderr)

    def test_rules_are_given_to_every_workers_scanner(self):
        archives = [self.archive(f"{n}.warc.gz", [(f"http://{n}.test/", WORM)]) for n in "ab"]
        argv = os.path.join(self.dir, "argv")
        os.mkdir(argv)
        # The stand-in writes its arguments, one file a call, and a summary.
        self.fake(f'printf "%s|" "$@" > "{argv}/$$"\n'
                  'echo \'{"type":"summary","records":0,"pages":0,"hits":0,"failures":0}\'\n'
                  'exit 0')
        os.chdir(self.dir)
        self.addCleanup(os.chdir, HERE)
        proc = self.drive("--scheduler", self.address, "--scanner", "./fake-scanner", "--rules",
                          "mine.yar", "--rules", "/etc/skorvane/rules.d", "--out", self.out,
                          *archives)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        calls = sorted(read(os.path.join(argv, name)) for name in os.listdir(argv))
        self.assertEqual(calls, [
            f"--warc|--json|--quiet|--jobs|1|--rules|{self.dir}/mine.yar|--rules|"
            f"/etc/skorvane/rules.d|{archive}|" for archive in archives])

    def test_status_is_the_scanners_rule_over_the_whole_run(self):
        clean = self.archive("fine.warc.gz", [("http://f.test/", "<p>fine</p>")])
        infected = self.archive("bad.warc.gz", [("http://b.test/", WHG)])
        missing = os.path.join(self.dir, "missing.warc.gz")
        # A damaged record: a failure inside an archive that is scanned to its end.
        damaged = os.path.join(self.dir, "damaged.warc.gz")
        with open(damaged, "wb") as f:
            f.write(gzip.compress(warc_record("http://d.test/", "HTTP/1.1 200\r\nno colon\r\n"
                                              "\r\n<p>x</p>")))
        cases = [
            ([clean], 0, 0, 0),
            ([clean, missing], 2, 0, 1),
            ([clean, damaged], 2, 0, 1),
            ([clean, missing, infected], 1, 1, 1),
        ]
        for number, (archives, status, hits, failures) in enumerate(cases):
            with self.subTest(archives=[os.path.basename(a) for a in archives]):
                out = os.path.join(self.dir, f"out{number}")
                proc = self.drive("--scheduler", self.address, "--scanner", SCANNER, "--out",
                                  out, *archives)
                self.assertEqual(proc.returncode, status, proc.stderr)
                got = records(read(os.path.join(out, "results.jsonl")))
                self.assertEqual(sum(r["type"] == "hit" for r in got), hits)
                self.assertEqual(sum(r["type"] == "failure" for r in got), failures)
                self.assertRegex(proc.stderr.splitlines()[-1],
                                 f"{hits} hits, {failures} failures, [0-9.]+ s$")

    def test_sigint_keeps_the_archives_done_and_a_rerun_goes_on(self):
        # The one that hangs last: a worker runs its tasks in input order, so the others never
        # wait behind it.
        archives = [self.archive("a.warc.gz", [("http://a.test/", WORM)]),
                    self.archive("b.warc.gz", [("http://b.test/", "<p>fine</p>")]),
                    self.archive("hang.warc.gz", [("http://h.test/", WHG)])]
        scanner = self.fake(HANG)
        run = self.start("--scheduler", self.address, "--scanner", scanner, "--out", self.out,
                         *archives)
        self.wait_for_hang(2)
        run.proc.send_signal(signal.SIGINT)
        status, stderr = run.finish()
        self.assertEqual(status, 130, stderr)
        self.assertEndsWithLine(stderr, "interrupted by SIGINT: 2 of 3 archives done, 1 hits, 0 "
                                "failures, no results.jsonl; the 2 archives done are kept in ")
        self.assertEqual(len(self.kept()), 2)
        self.assertEqual(sorted(os.listdir(self.out)), ["archives"])
        self.assertSchedulerHoldsNothing()
        # The task was cancelled on its worker, which stopped the scanner.
        wait_until(lambda: gone(self.pids("hang.warc.gz")[0]), "the hanging scanner to end")
        open(scanner + ".fixed", "w").close()
        before = len(self.calls())
        proc = self.drive("--scheduler", self.address, "--scanner", scanner, "--out", self.out,
                          *archives)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(self.calls()[before:], ["hang.warc.gz"])
        _, expected = self.scan(*archives)
        self.assertEqual(without_summaries(self.results()), without_summaries(expected))

    def test_a_full_out_disk_is_status_two_and_leaves_only_whole_files(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs as --out needs root")
        # Three archives of some 40 KiB of records each, on 64 KiB: one or two fit, then the
        # disk is full.
        pages = [(f"http://x.test/{i}", WORM) for i in range(150)]
        archives = [self.archive(f"{n}.warc.gz", pages) for n in "abc"]
        os.mkdir(self.out)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.out], check=True)
        self.addCleanup(subprocess.run, ["umount", self.out], check=False)
        proc = self.drive("--scheduler", self.address, "--scanner", SCANNER, "--out", self.out,
                          *archives)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertEndsWithLine(proc.stderr, ".*: No space left on device; the [12] archives "
                                "done are kept in .*, and a run with the same --out scans only "
                                "the others$")
        self.assertNotIn("archives (", proc.stderr)  # no summary of a run that did not end
        kept = self.kept()
        self.assertIn(len(kept), (1, 2))
        self.assertEqual(os.listdir(self.out), ["archives"])  # no temporary file, no results
        # With room again, the rerun scans only the others.
        subprocess.run(["mount", "-o", "remount,size=1m", self.out], check=True)
        proc = self.drive("--scheduler", self.address, "--scanner", SCANNER, "--out", self.out,
                          *archives)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(f"3 archives ({len(kept)} done before, 0 failed", proc.stderr)
        _, expected = self.scan(*archives)
        self.assertEqual(without_summaries(self.results()), without_summaries(expected))

    def test_peak_memory_does_not_grow_with_the_records(self):
        def peak(archives, out):
            report = os.path.join(self.dir, "time.txt")
            proc = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M", PYTHON, DRIVER,
                                   "--scheduler", self.address, "--scanner", SCANNER, "--quiet",
                                   "--out", out, *archives], env=self.env(),
                                  capture_output=True, text=True, timeout=300, check=False)
            self.assertEqual(proc.returncode, 1, proc.stderr)
            self.assertSchedulerHoldsNothing()
            return int(read(report).split()[-1]) * 1024

        # 32 archives of 1,000 pages with 3 hits each: some 22 MiB of records in all.
        page = WORM + FORMAT + WHG
        one = self.archive("one.warc.gz", [(f"http://x.test/{i}", page) for i in range(1000)])
        archives = [one]
        for i in range(31):
            archives.append(os.path.join(self.dir, f"copy{i}.warc.gz"))
            shutil.copyfile(one, archives[-1])
        small = peak([one], os.path.join(self.dir, "small"))
        big = peak(archives, self.out)
        written = os.path.getsize(os.path.join(self.out, "results.jsonl"))
        self.assertGreater(written, 20 << 20)
        # What one archive's records take in flight, not what all of them take.
        figures = f"{small >> 20} MiB for one archive, {big >> 20} MiB for all"
        self.assertLess(big - small, 12 << 20, figures)
        self.assertLessEqual(big, 64 << 20, figures)

    def test_progress_on_a_terminal_is_one_line_rewritten(self):
        archives = [self.archive(f"{n}.warc.gz", [(f"http://{n}.test/", WORM)]) for n in "ab"]
        master, slave = pty.openpty()
        proc = subprocess.Popen([PYTHON, DRIVER, "--scheduler", self.address, "--scanner",
                                 SCANNER, "--out", self.out, *archives], env=self.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=slave)
        os.close(slave)
        seen = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's other end is closed
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        self.assertEqual(proc.wait(60), 1)
        self.assertSchedulerHoldsNothing()
        text = seen.decode()
        self.assertIn("\rskorvane-dask: 0/2 archives, 0 hits, 0 failures, 2 workers\x1b[K", text)
        # The line is cleared before the summary, which stands alone.
        self.assertRegex(text, r"\r\x1b\[Kskorvane-dask: 2 archives \(0 done before.*\r\n$")
        self.assertEqual(text.count("\n"), 1)


class DyingWorkers(ClusterTest):
    """Workers killed under a task, on a cluster of their own: the scheduler starts another
    in place of each."""

    def test_a_worker_killed_once_under_a_task_is_run_again_by_the_scheduler(self):
        victim = self.archive("victim.warc.gz", [("http://v.test/", WHG)])
        others = [self.archive(f"o{i}.warc.gz", [(f"http://o{i}.test/", WORM)]) for i in range(3)]
        mark = os.path.join(self.dir, "killed-once")
        scanner = self.fake(f'case "$archive" in *victim*) if mkdir "{mark}" 2>/dev/null; then '
                            'kill -9 $PPID; exit 1; fi ;; esac')
        proc = self.drive("--scheduler", self.address, "--scanner", scanner, "--out", self.out,
                          victim, *others)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(self.calls().count("victim.warc.gz"), 2)
        _, expected = self.scan(victim, *others)
        self.assertEqual(without_summaries(self.results()), without_summaries(expected))
        self.assertIn("4 archives (0 done before, 0 failed", proc.stderr)

    def test_a_task_that_kills_every_worker_is_reported_once_the_scheduler_gives_up(self):
        doomed = self.archive("doomed.warc.gz", [("http://d.test/", WORM)])
        scanner = self.fake('case "$archive" in *doomed*) kill -9 $PPID; exit 1 ;; esac')
        proc = self.drive("--scheduler", self.address, "--scanner", scanner, "--out", self.out,
                          doomed)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        # The scheduler's own setting decides, not the driver: no retry is added to it.
        tries = self.allowed_failures + 1
        self.assertEqual(self.calls().count("doomed.warc.gz"), tries)
        [failure] = self.results()
        self.assertEqual(failure, {"type": "failure", "path": doomed, "errno": 0,
                                   "reason": f"its worker died under it {tries} times"})
        self.assertIn(f"{doomed}: its worker died under it {tries} times\n", proc.stderr)
        self.assertEqual(self.kept(), [])


class NoWorkers(DriverTest):
    """A scheduler without workers: the driver says so, and waits until stopped."""

    def test_says_there_are_no_workers_and_stops_on_sigterm(self):
        idle = cluster(n_workers=0)
        self.addCleanup(idle.close)
        archives = [self.archive(f"{n}.warc.gz", [(f"http://{n}.test/", WORM)]) for n in "ab"]
        run = self.start("--scheduler", idle.scheduler_address, "--out", self.out, *archives)
        run.wait_for_line(r"^skorvane-dask: 0/2 archives, 0 hits, 0 failures, no workers in "
                          "the cluster: waiting for one$")
        run.proc.send_signal(signal.SIGTERM)
        status, stderr = run.finish()
        self.assertEqual(status, 143, stderr)
        self.assertEndsWithLine(stderr, "interrupted by SIGTERM: 0 of 2 archives done, 0 hits, "
                                "0 failures, no results.jsonl; nothing was kept$")
        wait_until(lambda: not idle.scheduler.tasks, "the scheduler to drop the tasks")
        self.assertEqual(os.listdir(os.path.join(self.out, "archives")), [])


# A file system whose root answers and whose every other entry never does (Debian's
# python3-fusepy), mounted at the first argument.
STUCK_FS = """
import stat, sys, threading
from fusepy import FUSE, Operations


class Stuck(Operations):
    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        threading.Event().wait()


FUSE(Stuck(), sys.argv[1], foreground=True, attr_timeout=0, entry_timeout=0)
"""


# A cluster of its own, to be lost: prints its scheduler's address, then waits.
CLUSTER = """
import logging, signal
from distributed import LocalCluster
if __name__ == "__main__":
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           dashboard_address=None, scheduler_kwargs={"dashboard_address": ":0"},
                           silence_logs=logging.CRITICAL)
    print(cluster.scheduler_address, flush=True)
    signal.pause()
"""


class LostScheduler(DriverTest):
    def test_losing_the_scheduler_mid_run_fails_no_archive_and_keeps_those_done(self):
        doomed = subprocess.Popen([PYTHON, "-c", CLUSTER], stdout=subprocess.PIPE, text=True,
                                  start_new_session=True)
        self.addCleanup(doomed.wait, 60)
        self.addCleanup(os.killpg, doomed.pid, signal.SIGKILL)
        addresses = queue.Queue()
        threading.Thread(target=lambda: addresses.put(doomed.stdout.readline().strip()),
                         daemon=True).start()
        address = addresses.get(timeout=60)
        self.assertTrue(address.startswith("tcp://"), address)
        archives = [self.archive("a.warc.gz", [("http://a.test/", WORM)]),
                    self.archive("hang.warc.gz", [("http://h.test/", WHG)])]
        archives += [self.archive(f"later{i}.warc.gz", [("http://l.test/", WHG)])
                     for i in range(3)]
        scanner = self.fake('case "$archive" in *hang*|*later*) exec sleep 600 ;; esac')
        run = self.start("--scheduler", address, "--scanner", scanner, "--connect-timeout", "2",
                         "--out", self.out, *archives)
        self.wait_for_hang(1)
        os.killpg(doomed.pid, signal.SIGKILL)
        status, stderr = run.finish()
        self.assertEqual(status, 2, stderr)
        self.assertNotIn("tried twice", stderr)
        self.assertEndsWithLine(stderr, f"lost the scheduler at {address}: the archives not done "
                                "were not scanned; the 1 archives done are kept in .*, and a "
                                "run with the same --out scans only the others$")
        self.assertEqual(len(self.kept()), 1)
        self.assertEqual(sorted(os.listdir(self.out)), ["archives"])
        # The scanners the workers ran died with them.
        for pid in [p for name in self.calls() if name != "a.warc.gz"
                    for p in self.pids(name)]:
            wait_until(lambda: gone(pid), f"scanner {pid} to end")


if __name__ == "__main__":
    unittest.main()

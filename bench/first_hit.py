#!/usr/bin/python3
"""Time to the first reported hit of skorvane-scan (standard library only).

  first_hit.py [--cold] RUNS JSON SCANNER ARG... -- EXPECTED_FIRST_LINE

Runs the scanner RUNS times with its standard output on a terminal (a pseudo-terminal: what a
person watching sees, line by line) and measures, from the start of the process, the time until
its first line arrives and the time until it exits. The first line must be EXPECTED_FIRST_LINE.
--cold drops the page cache before every run (root only). Writes JSON in the form of hyperfine's
export (results[0]: the first hit, results[1]: the whole run) and prints one summary line.
"""
import json
import os
import pty
import statistics
import subprocess
import sys
import time


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def one_run(cmd, expected):
    main, sub = pty.openpty()
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=sub, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    os.close(sub)
    data = b""
    first = None
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:  # the terminal's other side closed: the scanner is done
            break
        if not chunk:
            break
        data += chunk
        if first is None and b"\n" in data:
            first = time.perf_counter() - start
    status = proc.wait()
    total = time.perf_counter() - start
    os.close(main)
    line = data.split(b"\n", 1)[0].rstrip(b"\r").decode("utf-8", "replace")
    if status not in (0, 1):
        sys.exit("first_hit: %s exited with %d" % (cmd[0], status))
    if line != expected:
        sys.exit("first_hit: first line %r, expected %r" % (line, expected))
    return first, total


def summary(times):
    return {"times": times, "median": statistics.median(times), "mean": statistics.mean(times),
            "min": min(times), "max": max(times)}


def main(argv):
    cold = argv[1:2] == ["--cold"]
    args = argv[2:] if cold else argv[1:]
    if "--" not in args or len(args) < 5:
        sys.stderr.write(__doc__)
        return 64
    cut = args.index("--")
    runs, out, cmd, expected = int(args[0]), args[1], args[2:cut], args[cut + 1]
    firsts, totals = [], []
    for _ in range(runs):
        if cold:
            drop_caches()
        first, total = one_run(cmd, expected)
        firsts.append(first)
        totals.append(total)
    with open(out, "w") as f:
        json.dump({"results": [summary(firsts), summary(totals)]}, f, indent=1)
    print("first hit after %.3f s (median of %d; min %.3f, max %.3f), whole scan %.3f s"
          % (statistics.median(firsts), runs, min(firsts), max(firsts), statistics.median(totals)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

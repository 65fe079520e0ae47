#!/usr/bin/python3
"""Correctness checks and result table for bench/run-bench (stdlib only).

  compare.py verify-corpus CORPUS
      Re-derive expected-hits.txt and pages.tsv from the files on disk with an
      independent implementation (own walk, own normalising, own matching).
  compare.py scan CORPUS STDOUT_FILE
      skorvane-scan's stdout against expected-hits.txt.
  compare.py grep-peer NAME CORPUS RARE_O SCRIPT_L FORMAT_L
      A grep-like tool: RARE_O is its `-o --null` output for the rare
      patterns, SCRIPT_L / FORMAT_L its `-l --null` output for "script" and
      "format". Compared per pattern with the raw-byte view in pages.tsv.
  compare.py yara-peer CORPUS YARA_OUT
      `yara -r` output, per rule, against the raw-byte view and against
      skorvane's view.
  compare.py table ROW...
      ROW is "label<TAB>command<TAB>json-or-message"; prints the Markdown
      table of medians (hyperfine --export-json files; "file.json#k" takes
      the k-th result of the file, else the first).

Every check prints one verdict line "<name>: agree" or "<name>: differ (...)"
and exits 0 either way; a crash or bad input exits non-zero.
"""
import json
import os
import sys

PATTERNS = [
    ("SHL", b"shl.reg"),
    ("SCRIPT", b"script"),
    ("POLICIES", rb"software\\microsoft\\windows\\currentversion\\policies"),
    ("WINLOGON", rb"software\\microsoft\\windows\\currentversion\\winlogon"),
    ("IE", rb"software\\microsoft\\internet explorer"),
    ("LANMAN", rb"software\\microsoft\\windows\\currentversion\\network\\lanman\\rwc$"),
    ("RUN", rb"software\\microsoft\\windows\\currentversion\\run"),
    ("WHG", b"www.whg.test"),
    ("WORM", b"worm.whb.test/worm.htm"),
    ("AUTOTEST", b"autotest"),
    ("FORMAT", b"format"),
]
PAT_INDEX = {p: i for i, (_, p) in enumerate(PATTERNS)}
RULES = [  # (name, pattern indexes)
    ("Script.RegW.a", (0, 2)), ("Script.RegW.b", (1, 2)),
    ("Script.RegW.c", (3, 0)), ("Script.RegW.d", (3, 1)),
    ("Script.RegIE.a", (4, 0)), ("Script.RegIE.b", (4, 1)),
    ("Script.RegShare.a", (5, 0)), ("Script.RegShare.b", (5, 1)),
    ("Script.RegRun.a", (6, 0)), ("Script.RegRun.b", (6, 1)),
    ("Script.WHG.a(万花谷)", (7,)), ("Worm.WHBoy.a(熊猫烧香)", (8,)),
    ("Script.Format.a", (9, 10)),
]
LOWER = bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", b"abcdefghijklmnopqrstuvwxyz")


def is_page(name: bytes) -> bool:
    # As the scanner's "*.htm;*.html": a name that is only the suffix (".htm") counts too.
    n = name.lower()
    return n.endswith(b".htm") or n.endswith(b".html")


def rules_of(pats):
    return [r for r, (_, need) in enumerate(RULES) if all(p in pats for p in need)]


class Corpus:
    def __init__(self, d):
        self.dir = d
        self.info = {}
        with open(os.path.join(d, "corpus.txt"), encoding="utf-8") as f:
            for line in f:
                k, _, v = line.rstrip("\n").partition("=")
                self.info[k] = v
        self.root = os.fsencode(self.info["root"])
        # rel path (bytes) -> (norm pattern set, raw pattern set)
        self.pages = {}
        with open(os.path.join(d, "pages.tsv"), "rb") as f:
            for line in f:
                if line.startswith(b"#"):
                    continue
                rel, norm, raw, _, _ = line.rstrip(b"\n").split(b"\t")
                self.pages[rel] = (
                    frozenset(i for i, c in enumerate(norm) if c == 0x31),
                    frozenset(i for i, c in enumerate(raw) if c == 0x31),
                )
        # Pages whose rule hits differ between skorvane's view and raw bytes:
        # a signature is only whole once line ends are dropped.
        self.split = {rel for rel, (n, r) in self.pages.items() if rules_of(n) != rules_of(r)}

    def rel(self, path: bytes):
        if path.startswith(self.root + b"/"):
            path = path[len(self.root) + 1:]
        while b"//" in path:
            path = path.replace(b"//", b"/")
        return path.lstrip(b"/")

    def pattern_sets(self, raw=True):
        sets = [set() for _ in PATTERNS]
        for rel, (n, r) in self.pages.items():
            for p in (r if raw else n):
                sets[p].add(rel)
        return sets

    def rule_sets(self, raw=True):
        sets = [set() for _ in RULES]
        for rel, (n, r) in self.pages.items():
            for k in rules_of(r if raw else n):
                sets[k].add(rel)
        return sets


def show(paths, k=3):
    return ", ".join(os.fsdecode(p) for p in sorted(paths)[:k])


# ------------------------------------------------------------ verify-corpus
def walk(folder: bytes, out):
    files, dirs = [], []
    with os.scandir(folder) as it:
        for e in it:
            if e.is_dir(follow_symlinks=False):
                dirs.append(e.name)
            elif e.is_file(follow_symlinks=False) and is_page(e.name):
                files.append(e.name)
    for f in sorted(files):
        out.append((folder, f))
    for d in sorted(dirs):
        walk(folder + b"/" + d, out)


def cmd_verify_corpus(d):
    c = Corpus(d)
    order = []
    walk(c.root, order)
    lines = []
    seen = set()
    bad = []
    for folder, name in order:
        path = folder + b"/" + name
        rel = c.rel(path)
        seen.add(rel)
        with open(path, "rb") as f:
            data = f.read()
        text = data.translate(LOWER, b"\r\n")
        raw = data.translate(LOWER)
        norm = frozenset(i for i, (_, p) in enumerate(PATTERNS) if p in text)
        rawp = frozenset(i for i, (_, p) in enumerate(PATTERNS) if p in raw)
        if c.pages.get(rel) != (norm, rawp):
            bad.append(rel)
        for k in rules_of(norm):
            lines.append("发现病毒 %s 在%s" % (RULES[k][0], os.fsdecode(path)))
    missing = set(c.pages) - seen
    with open(os.path.join(d, "expected-hits.txt"), encoding="utf-8") as f:
        expected = f.read().splitlines()
    ok = not bad and not missing and expected == lines
    if ok:
        print("corpus check: agree (%d pages, %d hit lines, %d pages with a split signature)"
              % (len(order), len(lines), len(c.split)))
        return 0
    print("corpus check: differ (%d pages with other pattern sets, %d not on disk, "
          "expected-hits %s)"
          % (len(bad), len(missing), "same" if expected == lines else "different"))
    if bad:
        print("  e.g. " + show(bad))
    return 1


# ------------------------------------------------------------ scan
def cmd_scan(d, out_file):
    with open(os.path.join(d, "expected-hits.txt"), "rb") as f:
        exp = f.read().split(b"\n")
    with open(out_file, "rb") as f:
        got = f.read().split(b"\n")
    exp = [line for line in exp if line]
    got = [line for line in got if line]
    if exp == got:
        print("skorvane-scan: agree (%d hit lines, same order)" % len(exp))
        return 0
    if sorted(exp) == sorted(got):
        first = next(i for i, (a, b) in enumerate(zip(exp, got)) if a != b)
        print("skorvane-scan: differ (same %d hit lines, other order; first at line %d: "
              "expected %r, got %r)"
              % (len(exp), first + 1, exp[first].decode("utf-8", "replace"),
                 got[first].decode("utf-8", "replace")))
        return 0
    es, gs = set(exp), set(got)
    miss, extra = es - gs, gs - es
    print("skorvane-scan: differ (%d expected lines missing, %d unexpected lines)"
          % (len(miss), len(extra)))
    for line in sorted(miss)[:5]:
        print("  missing: " + line.decode("utf-8", "replace"))
    for line in sorted(extra)[:5]:
        print("  extra:   " + line.decode("utf-8", "replace"))
    return 0


# ------------------------------------------------------------ grep-like peers
def read_null_records(path):
    """Lines of 'path\\0match' (-o) or 'path\\0' records (-l)."""
    with open(path, "rb") as f:
        return f.read()


def cmd_grep_peer(name, d, rare_o, script_l, format_l):
    c = Corpus(d)
    got = [set() for _ in PATTERNS]
    nonpages = set()
    unknown = 0
    for line in read_null_records(rare_o).split(b"\n"):
        if not line:
            continue
        path, _, match = line.partition(b"\0")
        rel = c.rel(path)
        if rel not in c.pages:
            nonpages.add(rel)
            continue
        p = PAT_INDEX.get(match.translate(LOWER))
        if p is None:
            unknown += 1
            continue
        got[p].add(rel)
    for idx, lf in ((1, script_l), (10, format_l)):
        for path in read_null_records(lf).split(b"\0"):
            path = path.strip(b"\n")
            if not path:
                continue
            rel = c.rel(path)
            if rel not in c.pages:
                nonpages.add(rel)
                continue
            got[idx].add(rel)
    want = c.pattern_sets(raw=True)
    diffs = []
    files = set()
    for i, (pname, _) in enumerate(PATTERNS):
        miss, extra = want[i] - got[i], got[i] - want[i]
        if miss or extra:
            diffs.append("%s: %d missed, %d extra (e.g. %s)"
                         % (pname, len(miss), len(extra), show(miss | extra, 2)))
            files |= miss | extra
    if nonpages:
        diffs.append("%d non-page files reported (e.g. %s)" % (len(nonpages), show(nonpages, 2)))
        files |= nonpages
    if unknown:
        diffs.append("%d matches that are no pattern" % unknown)
    counts = " ".join("%s=%d" % (PATTERNS[i][0], len(got[i]))
                      for i in (0, 2, 3, 4, 5, 6, 7, 8, 9))
    if not diffs:
        print("%s: agree (per-pattern page sets equal the raw-byte view: %s; %d pages, "
              "%d with 'script')" % (name, counts, len(c.pages), len(got[1])))
        norm = c.rule_sets(False)
        ours = norm[10] | norm[11]
        theirs = got[7] | got[8]
        print("  rule 11/12 (host patterns): %d pages found, skorvane's view has %d; the %d more "
              "all have the host split by a line end" % (len(theirs), len(ours), len(ours - theirs))
              if theirs <= ours and not (ours - theirs - c.split) else
              "  rule 11/12 (host patterns): %d pages found, skorvane's view has %d; %d unexplained"
              % (len(theirs), len(ours), len((ours ^ theirs) - c.split)))
        print("  skorvane's view differs from raw bytes on %d pages (signature split by a line "
              "end); a byte matcher cannot see those" % len(c.split))
    else:
        print("%s: differ (%d files: %s)" % (name, len(files), "; ".join(diffs)))
    return 0


# ------------------------------------------------------------ yara
def cmd_yara_peer(d, out_file):
    c = Corpus(d)
    got = [set() for _ in RULES]
    nonpage_hits = set()
    errors = []
    with open(out_file, "rb") as f:
        for line in f:
            line = line.rstrip(b"\n")
            if not line:
                continue
            ident, _, path = line.partition(b" ")
            if not (ident.startswith(b"r") and ident[1:].isdigit()):
                errors.append(line)
                continue
            k = int(ident[1:]) - 1
            rel = c.rel(path)
            if not is_page(os.path.basename(rel)):
                nonpage_hits.add(rel)
                continue
            got[k].add(rel)
    raw_sets, norm_sets = c.rule_sets(True), c.rule_sets(False)
    raw_diff, norm_diff = set(), set()
    per_rule = []
    for k in range(len(RULES)):
        d1 = raw_sets[k] ^ got[k]
        raw_diff |= d1
        if d1:
            per_rule.append("r%02d: %d" % (k + 1, len(d1)))
        norm_diff |= norm_sets[k] ^ got[k]
    unexplained = norm_diff - c.split
    hits = sum(len(s) for s in got)
    if not raw_diff and not unexplained:
        print("yara: agree (per-rule page sets equal the raw-byte view: %d rule hits on %d pages;"
              " %d non-page files also flagged, ignored)"
              % (hits, len(set().union(*got)), len(nonpage_hits)))
        print("  against skorvane's view: differ on %d pages, all with a signature split by a line "
              "end" % len(norm_diff))
    else:
        print("yara: differ (%d files; raw view %s; %d differences not explained by split "
              "signatures, e.g. %s)"
              % (len(raw_diff | unexplained), ", ".join(per_rule) or "same", len(unexplained),
                 show(unexplained, 2)))
    if errors:
        print("  yara printed %d other lines, e.g. %r" % (len(errors), errors[0][:120]))
    return 0


# ------------------------------------------------------------ table
def cmd_table(*rows):
    parsed = []
    for row in rows:
        label, command, src = row.split("\t", 2)
        med = cpu = None
        note = ""
        path, _, index = src.partition("#")
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                res = json.load(f)["results"][int(index or 0)]
            med = res.get("median") or sorted(res["times"])[len(res["times"]) // 2]
            if "user" in res and "system" in res:
                cpu = res["user"] + res["system"]
            note = "%d runs, min %.3f s, max %.3f s" % (len(res["times"]), res["min"], res["max"])
        else:
            note = src
        parsed.append((label, command, med, cpu, note))
    floor = next((r for r in parsed if r[0].startswith("floor") and r[2]), None)
    rg = next((r for r in parsed if r[0].startswith("ripgrep") and r[2]), None)

    def ratio(m, base):
        return "%.2f" % (m / base) if m and base else "–"

    lines = ["| command | wall time (median) | × floor | × ripgrep | "
             "processor time (user+sys, mean) | × floor | notes |",
             "| --- | ---: | ---: | ---: | ---: | ---: | --- |"]
    for label, command, med, cpu, note in parsed:
        cmd = command.replace("|", "\\|")
        lines.append("| %s<br>`%s` | %s | %s | %s | %s | %s | %s |" % (
            label, cmd, "%.3f s" % med if med else "–", ratio(med, floor and floor[2]),
            ratio(med, rg and rg[2]), "%.3f s" % cpu if cpu else "–",
            ratio(cpu, floor and floor[3]), note))
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


def main(argv):
    cmds = {
        "verify-corpus": (cmd_verify_corpus, 1),
        "scan": (cmd_scan, 2),
        "grep-peer": (cmd_grep_peer, 5),
        "yara-peer": (cmd_yara_peer, 2),
        "table": (cmd_table, None),
    }
    if len(argv) < 2 or argv[1] not in cmds:
        sys.stderr.write(__doc__)
        return 64
    fn, n = cmds[argv[1]]
    args = argv[2:]
    if n is not None and len(args) != n:
        sys.stderr.write(__doc__)
        return 64
    return fn(*args)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Differential test of the rule-file engine against Debian's `yara`.

Generates rule sets that use every supported construct and a corpus of pages that puts matches
across 64 KiB block boundaries, at page starts and ends, overlapping, in UTF-16, and at counts
near yara's cap of matches per string; runs `yara` and `skorvane-scan --rules` (and the engine
alone with tiny blocks) over the same pages, and compares the sets of (page, rule) pairs.

    differential.py --scanner build/skorvane-scan --matcher build/tests/skorvane-rules-match
                    [--seeds 1,2,3] [--rules N] [--pages N] [--keep DIR]

Exit status 0 when every set agrees, 1 when one differs, 77 when yara is not installed.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

ALPHA = b"abcAB01_ -\x00"
WORDCHARS = "abcAB01_"


def text_string(rng):
    n = rng.choice([1, 2, 2, 3, 3, 4, 5, 6])
    body = "".join(rng.choice(WORDCHARS + " -") for _ in range(n))
    if rng.random() < 0.1:
        body = body[: n // 2] + "\\x00" + body[n // 2:]
    mods = []
    if rng.random() < 0.3:
        mods.append("nocase")
    r = rng.random()
    if r < 0.2:
        mods.append("wide")
    elif r < 0.35:
        mods += ["wide", "ascii"]
    elif r < 0.45:
        mods.append("ascii")
    if rng.random() < 0.25:
        mods.append("fullword")
    if rng.random() < 0.15:
        mods.append("private")
    rng.shuffle(mods)
    return '"%s"' % body.replace('"', '\\"'), mods, True


def hex_byte(rng):
    c = rng.choice(WORDCHARS.encode() + b"\x00 ")
    r = rng.random()
    if r < 0.1:
        return "??"
    if r < 0.17:
        return "%x?" % (c >> 4)
    if r < 0.22:
        return "?%x" % (c & 15)
    return "%02X" % c


def hex_string(rng):
    if rng.random() < 0.2:
        return chained_hex_string(rng)
    tokens = [hex_byte(rng)]
    fixed = True
    for _ in range(rng.randint(1, 5)):
        r = rng.random()
        if r < 0.2:
            a = rng.randint(1, 6)
            if rng.random() < 0.5:
                tokens.append("[%d]" % a)
            else:
                tokens.append("[%d-%d]" % (rng.randint(0, a), a))
                fixed = False
        elif r < 0.32:
            alts = []
            for _ in range(rng.randint(2, 3)):
                alts.append(" ".join(hex_byte(rng) for _ in range(rng.randint(1, 2))))
            tokens.append("( %s )" % " | ".join(alts))
            fixed = False
        tokens.append(hex_byte(rng))
    mods = ["private"] if rng.random() < 0.15 else []
    return "{ %s }" % " ".join(tokens), mods, fixed


def chained_hex_string(rng):
    """A hex string with jumps without bound between pieces of one width each."""
    def piece():
        tokens = [hex_byte(rng)]
        for _ in range(rng.randint(0, 2)):
            r = rng.random()
            if r < 0.15:
                tokens.append("[%d]" % rng.randint(1, 4))
            elif r < 0.25:
                width = rng.randint(1, 2)
                alts = [" ".join(hex_byte(rng) for _ in range(width))
                        for _ in range(rng.randint(2, 3))]
                tokens.append("( %s )" % " | ".join(alts))
            tokens.append(hex_byte(rng))
        return " ".join(tokens)

    tokens = [piece()]
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        least = rng.choice([0, 0, 1, 2, 5, 100, 70000])
        tokens.append("[-]" if least == 0 and rng.random() < 0.5 else "[%d-]" % least)
        tokens.append(piece())
    mods = ["private"] if rng.random() < 0.15 else []
    return "{ %s }" % " ".join(tokens), mods, False


def regex_piece(rng, depth=0):
    r = rng.random()
    if r < 0.45:
        atom = rng.choice(["a", "b", "c", "A", "0", "1", "_", " ", "-", "\\x00"])
    elif r < 0.6:
        atom = rng.choice(["[a-c]", "[^a ]", "[0-9]", "[AB_]", "\\w", "\\d", "\\s", "\\W"])
    elif r < 0.68:
        atom = "."
    elif r < 0.78 and depth < 2:
        atom = "(%s|%s)" % (regex_seq(rng, depth + 1), regex_seq(rng, depth + 1))
    else:
        atom = rng.choice(["a", "b", "c"])
    q = rng.random()
    if q < 0.1:
        atom += "*"
    elif q < 0.2:
        atom += "+"
    elif q < 0.27:
        atom += "?"
    elif q < 0.33:
        lo = rng.randint(0, 2)
        atom += "{%d,%d}" % (lo, lo + rng.randint(0, 3))
    elif q < 0.36:
        atom += "{%d}" % rng.randint(1, 3)
    if q < 0.36 and rng.random() < 0.2 and not atom.endswith("}"):
        atom += "?"
    return atom


def regex_seq(rng, depth=0):
    return "".join(regex_piece(rng, depth) for _ in range(rng.randint(1, 3)))


def regex_string(rng):
    body = rng.choice(["a", "b", "c", "0", "_"]) + regex_seq(rng)
    if rng.random() < 0.5:
        body = regex_seq(rng) + body
    if rng.random() < 0.08:
        body = "^" + body
    if rng.random() < 0.08:
        body = body + "$"
    if rng.random() < 0.1:
        body = "\\b" + body
    if rng.random() < 0.1:
        body = body + "\\b"
    flags = ""
    if rng.random() < 0.3:
        flags += "i"
    if rng.random() < 0.3:
        flags += "s"
    mods = []
    if rng.random() < 0.15:
        mods.append("nocase")
    if rng.random() < 0.1:
        mods.append("private")
    return "/%s/%s" % (body, flags), mods, False


def number(rng):
    return str(rng.choice([0, 1, 2, 3, 5, 8, 13, 64, 100, 65535, 65536, 65537, 70000]))


class RuleGen:
    def __init__(self, rng):
        self.rng = rng
        self.names = []

    def int_expr(self, ids, fixed, loop, depth):
        rng = self.rng
        r = rng.random()
        s = rng.choice(ids) if ids else None
        if depth > 2 or r < 0.15:
            return number(rng)
        if r < 0.3 and s:
            return "#" + s[1:]
        if r < 0.4 and s:
            return "@%s[%d]" % (s[1:], rng.randint(0, 3))
        if r < 0.45 and s and fixed[s]:
            return "!%s[%d]" % (s[1:], rng.randint(1, 3))
        if r < 0.52:
            return "filesize"
        if r < 0.6:
            fn = rng.choice(["uint8", "uint16", "uint32", "uint8be", "uint16be", "uint32be",
                             "int8", "int16", "int32be"])
            at = rng.choice(["0", "1", "3", "65534", "65535", "filesize - 2", "filesize - 4",
                             "filesize"])
            return "%s(%s)" % (fn, at)
        if r < 0.66 and loop:
            return rng.choice(["#", "@[1]", "@[2]"])
        op = rng.choice(["+", "-", "*", "\\", "%", "&", "|", "^", "<<", ">>"])
        a = self.int_expr(ids, fixed, loop, depth + 1)
        b = self.int_expr(ids, fixed, loop, depth + 1)
        if op in ("\\", "%") and rng.random() < 0.5 and s:
            b = "(#%s - 1)" % s[1:]
        if op in ("<<", ">>"):
            b = str(rng.randint(0, 3))
        return "(%s %s %s)" % (a, op, b)

    def bool_expr(self, ids, fixed, loop, depth):
        rng = self.rng
        r = rng.random()
        s = rng.choice(ids) if ids else None
        if depth > 2:
            r = rng.random() * 0.5
        if r < 0.14 and s:
            return s
        if r < 0.2 and loop:
            return "$"
        if r < 0.26 and s:
            return "%s at %s" % (s, rng.choice([number(rng), "@%s[1]" % s[1:], "filesize - 3"]))
        if r < 0.32 and s:
            lo = rng.choice(["0", "1", "10", "65530", "filesize - 20"])
            return "%s in (%s..%s)" % (s, lo, rng.choice(["5", "65540", "filesize", "100"]))
        if r < 0.36 and loop:
            return "$ at %s" % number(rng)
        if r < 0.5:
            op = rng.choice(["==", "!=", "<", "<=", ">", ">="])
            return "%s %s %s" % (self.int_expr(ids, fixed, loop, depth + 1), op,
                                 self.int_expr(ids, fixed, loop, depth + 1))
        if r < 0.56 and ids:
            q = rng.choice(["any", "all", "none", "1", "2", "0", "(#%s - 1)" % ids[0][1:]])
            return "%s of %s" % (q, self.string_set(ids))
        if r < 0.62 and ids and not loop:
            q = rng.choice(["any", "all", "none", "1", "2"])
            return "for %s of %s : ( %s )" % (q, self.string_set(ids),
                                              self.bool_expr(ids, fixed, True, depth + 1))
        if r < 0.67 and self.names:
            return rng.choice(self.names)
        if r < 0.72:
            return "not %s" % self.bool_expr(ids, fixed, loop, depth + 1)
        if r < 0.74:
            return rng.choice(["true", "false"])
        op = rng.choice(["and", "or"])
        return "(%s %s %s)" % (self.bool_expr(ids, fixed, loop, depth + 1), op,
                               self.bool_expr(ids, fixed, loop, depth + 1))

    def string_set(self, ids):
        rng = self.rng
        if rng.random() < 0.4:
            return "them"
        chosen = rng.sample(ids, rng.randint(1, len(ids)))
        parts = []
        for c in chosen:
            parts.append(c[:2] + "*" if rng.random() < 0.3 else c)
        return "(%s)" % ", ".join(parts)

    def rule(self, index):
        rng = self.rng
        ids, fixed, lines = [], {}, []
        for k in range(rng.randint(0, 4)):
            sid = "$%s%d" % (rng.choice("sxy"), k)
            kind = rng.random()
            if kind < 0.5:
                value, mods, fx = text_string(rng)
            elif kind < 0.75:
                value, mods, fx = hex_string(rng)
            else:
                value, mods, fx = regex_string(rng)
            ids.append(sid)
            fixed[sid] = fx
            lines.append("        %s = %s %s" % (sid, value, " ".join(mods)))
        cond = self.bool_expr(ids, fixed, False, 0)
        for sid in ids:
            if sid not in cond and sid[:2] + "*" not in cond and "them" not in cond:
                cond = "(%s) or #%s > 100000" % (cond, sid[1:])
        name = "r%03d" % index
        private = "private " if rng.random() < 0.1 else ""
        tags = " : t%d web" % index if rng.random() < 0.2 else ""
        text = "%srule %s%s {\n    meta:\n        n = %d\n" % (private, name, tags, index)
        if ids:
            text += "    strings:\n" + "\n".join(lines) + "\n"
        text += "    condition:\n        %s\n}\n" % cond
        self.names.append(name)
        return name, text


def fixed_rules():
    """Hand-written cases: every construct once, and yara's edges."""
    return r'''
rule f_overlap { strings: $a = "aa" condition: #a == 3 }
rule f_wide_ascii { strings: $a = "ab" wide ascii condition: #a >= 2 }
rule f_fullword { strings: $a = "abc" fullword condition: $a }
rule f_fullword_wide { strings: $a = "abc" fullword wide condition: $a }
rule f_nocase { strings: $a = "AbC" nocase condition: #a >= 1 }
rule f_escape { strings: $a = "a\"b\\c\x41\t" condition: $a }
rule f_hex_jump { strings: $a = { 61 [2-4] 62 } condition: $a }
rule f_hex_alt { strings: $a = { 61 ( 62 | 63 64 ) 65 } condition: $a }
rule f_hex_nibble { strings: $a = { 6? ?2 } condition: #a > 2 }
rule f_hex_long_jump { strings: $a = { 61 62 [300-400] 62 63 } condition: #a > 3 }
rule f_hex_long_jumps { strings: $a = { 61 [250-300] 62 [201-210] 63 } condition: $a }
rule f_hex_unbounded { strings: $a = { 61 62 [2-] 63 63 } condition: #a >= 2 }
rule f_hex_far { strings: $a = { 3C 68 74 6D 6C [60000-] 62 6F 75 6E 64 } condition: $a }
rule f_hex_chain { strings: $a = { 61 [-] 62 62 [1-] 61 } condition: #a > 3 and @a[2] < 100 }
rule f_hex_chain_same { strings: $a = { 61 61 [0-] 61 61 } condition: #a == 2 }
rule f_hex_chain_last { strings: $a = { 61 [1-] 3C 2F 68 } condition: @a[#a] > 65000 }
rule f_regex_count { strings: $a = /x*abc/ condition: #a == 4 }
rule f_regex_negated_nocase { strings: $a = /b[^a ]a/i condition: $a }
rule f_regex_negated_range { strings: $a = /[^A-Z_]b[^0-9a-c]/ nocase condition: $a }
rule f_regex_lazy { strings: $a = /a.+?c/s condition: $a }
rule f_regex_anchor { strings: $a = /^<html/ condition: $a }
rule f_regex_end { strings: $a = /html>\s*$/ condition: $a }
rule f_at_boundary { strings: $a = "boundary" condition: $a at 65530 }
rule f_in_range { strings: $a = "boundary" condition: $a in (65000..66000) }
rule f_first { strings: $a = "<html" condition: @a[1] == 0 }
rule f_last_end { strings: $a = "</html>" condition: @a[#a] + !a[#a] == filesize }
rule f_out_of_range { strings: $a = "<html" condition: not (@a[5] > 0) }
rule f_undefined_or { strings: $a = "<html" condition: @a[5] > 0 or true }
rule f_div_zero { strings: $a = "<html" condition: (10 \ (#a - 1)) == 0 or true }
rule f_filesize { condition: filesize > 64KB and filesize < 1MB }
rule f_uint { condition: uint16be(0) == 0x3c68 and uint8(1) == 0x68 and uint32(0) != 0 }
rule f_uint_end { condition: uint8(filesize - 1) == 0x0a }
rule f_of { strings: $a = "aa" $b = "bb" $c = "cc" condition: 2 of ($a, $b*) and none of ($c) }
rule f_for { strings: $a = "aa" $b = "zz" condition: for any of them : ( # > 2 and @[1] < 100 ) }
private rule f_private { strings: $a = "boundary" condition: $a }
rule f_ref : tagged { meta: k = "v" condition: f_private and f_overlap }
rule f_utf16 { strings: $a = "evil" wide condition: $a }
'''


CAP_RULES = r'''
rule c_count { strings: $a = "a" condition: #a == 1000000 }
rule c_more { strings: $a = "a" condition: #a > 1000000 }
rule c_offset { strings: $a = "a" condition: @a[1000000] == 999999 }
rule c_last { strings: $a = "a" condition: not (@a[1000001] > 0) and $a in (999999..999999) }
rule c_b { strings: $a = "a" $b = "b" condition: $b at 1000000 and not $a in (1000001..1000005) }
'''


def write_page(path, data):
    with open(path, "wb") as f:
        f.write(data)


def corpus(root, rng, pages):
    os.makedirs(root)
    words = [b"aa", b"aaa", b"ab", b"abc", b"AbC", b"xxxabc", b"bb", b"cc", b"a-b", b"_a",
             b"boundary", b"evil", b"a\"b\\cA\t", b"01", b"a b c", b"abcabc"]

    def blob(n):
        return bytes(rng.choice(ALPHA) for _ in range(n))

    made = []
    for i in range(pages):
        kind = i % 6
        size = rng.choice([0, 1, 7, 100, 900, 4000, 65535, 65536, 65537, 70000]
                          if i % 10 else [140000])
        data = bytearray(blob(size))
        for _ in range(rng.randint(0, 12)):
            w = rng.choice(words)
            if rng.random() < 0.2:
                w = b"".join(bytes([c, 0]) for c in w)
            at = rng.choice([0, len(data), rng.randint(0, len(data)),
                             max(0, 65536 - rng.randint(0, len(w) + 2)),
                             max(0, 131072 - rng.randint(0, len(w) + 2))])
            data[at:at] = w
        if kind == 0:
            data = bytearray(b"<html>" + bytes(data) + b"</html>\n")
        if kind == 1:
            at = 65530
            data = bytearray(data.ljust(at, b" ")[:at] + b"boundary" + bytes(data[at:]))
        if kind == 2:
            data = bytearray("<html>évil evil</html>".encode("utf-16-le")) + data
        name = os.path.join(root, "p%03d.htm" % i)
        write_page(name, bytes(data))
        made.append(name)
    write_page(os.path.join(root, "html.htm"),
               b"<html>" + b"x" * 65524 + b"boundary aa aa bb bb cc</html>\n")
    return made


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def yara_pairs(yara, rules, root):
    p = run([yara, "-w", "-r", "-N", rules, root])
    if p.returncode != 0:
        raise RuntimeError("yara failed: %s" % p.stderr.decode(errors="replace"))
    pairs = set()
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        rule, _, path = line.partition(" ")
        pairs.add((os.path.relpath(path, root), rule))
    return pairs


def scanner_pairs(scanner, rules, root, names):
    env = dict(os.environ, SKORVANE_CACHE_DIR="")
    p = run([scanner, "-q", "-j", "2", "--no-default-rules", "--rules", rules, root], env=env)
    if p.returncode not in (0, 1):
        raise RuntimeError("skorvane-scan failed (%d): %s" % (p.returncode,
                                                              p.stderr.decode(errors="replace")))
    pairs = set()
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        head, _, path = line.partition(" 在")
        rule = head.split(" ", 1)[1] if " " in head else head
        if rule in names:
            pairs.add((os.path.relpath(path, root), rule))
    return pairs


def matcher_pairs(matcher, rules, root, block):
    files = sorted(os.path.join(root, n) for n in os.listdir(root))
    p = run([matcher, "--block", str(block), rules, "--"] + files)
    if p.returncode != 0:
        raise RuntimeError("matcher failed: %s" % p.stderr.decode(errors="replace"))
    pairs = set()
    for line in p.stdout.decode().splitlines():
        rule, _, path = line.partition(" ")
        pairs.add((os.path.relpath(path, root), rule))
    return pairs


def drop_rules_yara_refuses(yara, text, work):
    """Generated rules that yara itself refuses (an empty-matching regex, say) are left out."""
    for _ in range(200):
        path = os.path.join(work, "check.yar")
        with open(path, "w") as f:
            f.write(text)
        empty = os.path.join(work, "empty")
        open(empty, "wb").close()
        p = run([yara, "-w", path, empty])
        if p.returncode == 0:
            return text
        err = p.stderr.decode(errors="replace")
        line = None
        for token in err.replace(")", "(").split("("):
            if token.isdigit():
                line = int(token)
                break
        if line is None:
            raise RuntimeError("yara refuses the rules: " + err)
        lines = text.split("\n")
        start = line - 1
        while start > 0 and not lines[start].lstrip().startswith(("rule ", "private rule ")):
            start -= 1
        end = line - 1
        while end < len(lines) and lines[end] != "}":
            end += 1
        name = lines[start].split()[1 if lines[start].startswith("rule") else 2]
        del lines[start:end + 1]
        text = "\n".join(lines)
        # Rules that refer to the one left out go too.
        text = "\n".join(line for line in text.split("\n"))
        if (" " + name + " ") in text or ("(" + name + " ") in text or text.endswith(name):
            text = text.replace(" " + name + " ", " false ").replace("(" + name + " ", "(false ")
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scanner", required=True)
    ap.add_argument("--matcher", required=True)
    ap.add_argument("--yara", default=shutil.which("yara") or "/usr/bin/yara")
    ap.add_argument("--seeds", default="1,2,3")
    ap.add_argument("--rules", type=int, default=150)
    ap.add_argument("--pages", type=int, default=40)
    ap.add_argument("--keep", help="keep the generated files in this folder")
    args = ap.parse_args()
    if not os.path.exists(args.yara):
        print("SKIPPED: yara is not installed (scripts/setup installs it)")
        return 77
    work = args.keep or tempfile.mkdtemp(prefix="skorvane-yara-diff-")
    os.makedirs(work, exist_ok=True)
    failed = passed = 0
    try:
        for seed in [int(s) for s in args.seeds.split(",")]:
            rng = random.Random(seed)
            gen = RuleGen(rng)
            text = fixed_rules() if seed == 1 else ""
            for i in range(args.rules):
                text += gen.rule(i)[1]
            sub = os.path.join(work, "seed%d" % seed)
            shutil.rmtree(sub, ignore_errors=True)
            os.makedirs(sub)
            text = drop_rules_yara_refuses(args.yara, text, sub)
            rules = os.path.join(sub, "rules.yar")
            with open(rules, "w") as f:
                f.write(text)
            names = {line.split()[1 if line.startswith("rule") else 2]
                     for line in text.split("\n")
                     if line.startswith(("rule ", "private rule "))}
            root = os.path.join(sub, "www")
            corpus(root, rng, args.pages)
            runs = [("seed %d" % seed, rules, root, names)]
            if seed == 1:
                # Counts at yara's cap: a page with more matches of one string than it records.
                cap = os.path.join(sub, "cap")
                os.makedirs(cap)
                write_page(os.path.join(cap, "cap.htm"), b"a" * 1000000 + b"b" + b"a" * 5)
                cap_rules = os.path.join(sub, "cap.yar")
                with open(cap_rules, "w") as f:
                    f.write(CAP_RULES)
                runs.append(("cap", cap_rules, cap, {"c_count", "c_more", "c_offset",
                                                     "c_last", "c_b"}))
            for label, rule_file, folder, rule_names in runs:
                want = yara_pairs(args.yara, rule_file, folder)
                got = {"skorvane-scan": scanner_pairs(args.scanner, rule_file, folder, rule_names)}
                for block in (7, 4096):
                    got["engine, %d-byte blocks" % block] = matcher_pairs(args.matcher, rule_file,
                                                                          folder, block)
                for what, pairs in got.items():
                    missing, extra = want - pairs, pairs - want
                    status = "agree" if not missing and not extra else "DIFFER"
                    print("%s, %s: %d rules, %d pairs from yara: %s" %
                          (label, what, len(rule_names), len(want), status))
                    for page, rule in sorted(missing)[:20]:
                        print("  only yara:      %s %s" % (rule, page))
                    for page, rule in sorted(extra)[:20]:
                        print("  only skorvane:  %s %s" % (rule, page))
                    if missing or extra:
                        failed += 1
                    else:
                        passed += 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

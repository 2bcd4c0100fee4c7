#!/usr/bin/env python3
"""Reads a drive really gives, merged: for each case, how many packs of the merged disc are wrong
(differ from the clean disc's), how many of those are named (by tolvex on the merged dump or by
the merge's own report), how many are silent (wrong and named by neither), and how many the best
single read gets wrong on its own.

Usage: bench/merge-cases.py [BUILD_DIR] [--grid]    default: build/release
"""

import os
import re
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(next((a for a in sys.argv[1:] if not a.startswith("--")), "build/release"))
MKDUMP = os.path.join(BUILD, "tools", "tolvex-mkdump")
MERGE = os.path.join(BUILD, "tools", "tolvex-merge")
TOLVEX = os.path.join(BUILD, "src", "tolvex")
SECTORS = 4000

NAMED_BY_TOLVEX = re.compile(r"(?:P uncorrected|Q error)\s+(-?\d+)\.(\d)")
NAMED_BY_MERGE = re.compile(r"\d\d:\d\d\.\d\d\s+(-?\d+)\.(\d)")


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True)


def packs(path):
    data = open(path, "rb").read()
    return [data[k:k + 24] for k in range(0, len(data), 24)]


def wrong_packs(cdg, clean):
    got, want = packs(cdg), packs(clean)
    wrong = set()
    for j, pack in enumerate(want):
        if j >= len(got) or got[j] != pack:
            wrong.add((j // 4, j % 4))
    return wrong


def extract(name, cwd):
    r = run([TOLVEX, name, name + ".cdg"], cwd)
    named = {(int(a), int(b)) for a, b in NAMED_BY_TOLVEX.findall(r.stderr)}
    return os.path.join(cwd, name + ".cdg"), named


def measure(options, reads, extra=None, sectors=None):
    sectors = sectors or SECTORS
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as d:
        run([MKDUMP, "--program-sectors", str(sectors)] + [o for o in options if o in ("--data-track",)] +
            (["--tracks", options[options.index("--tracks") + 1]] if "--tracks" in options else []) +
            ["clean"], d)
        clean, _ = extract("clean", d)
        made = run([MKDUMP, "--program-sectors", str(sectors), "--reads", str(reads)] + options +
                   ["r"], d)
        if made.returncode != 0:
            raise SystemExit(made.stderr)
        names = ["r-%d" % k for k in range(1, reads + 1)]
        if extra:
            names = extra(d, names)
        best = min(len(wrong_packs(extract(n, d)[0], clean)) for n in names)
        merged = run([MERGE, "--force"] + names + ["m"], d)
        if merged.returncode != 0:
            return {"refused": merged.stderr.strip().splitlines()[-1], "best": best}
        cdg, named = extract("m", d)
        named |= {(int(a), int(b)) for a, b in NAMED_BY_MERGE.findall(merged.stderr)}
        wrong = wrong_packs(cdg, clean)
        return {"wrong": len(wrong), "named": len(wrong & named), "silent": len(wrong - named),
                "best": best, "named_all": len(named)}


def other_disc(d, names):
    """The second read is of another disc of the same length: the program shifted by 100 packs."""
    run([MKDUMP, "--write-program", "p.cdg", "--force", "base"], d)
    program = open(os.path.join(d, "p.cdg"), "rb").read()
    open(os.path.join(d, "other.cdg"), "wb").write(program[2400:] + program[:2400])
    run([MKDUMP, "--cdg", "other.cdg", "--program-sectors", str(SECTORS), "--seed", "9",
         "--symbol-errors", "0.02", "x"], d)
    return [names[0], "x"]


def with_clean_read(d, names):
    """A third read that holds the disc whole: the clean dump itself."""
    for ext in ("subcode", "toc"):
        with open(os.path.join(d, "clean." + ext), "rb") as src, \
                open(os.path.join(d, "whole." + ext), "wb") as dst:
            dst.write(src.read())
    return names + ["whole"]


# The causes of silent and worse merges, each as mkdump makes it.
CAUSES = [
    ("A. 8 tracks with pregaps, 3 reads at 2 %, P/Q 2 %, no slip",
     ["--tracks", "8", "--symbol-errors", "0.02", "--pq-errors", "0.02"], 3, None),
    ("A. 3 reads at 8 %, two one early over LBA 0..29",
     ["--symbol-errors", "0.08", "--slip", "1:0:30:-1", "--slip", "2:0:30:-1"], 3, None),
    ("A. 3 reads at 8 %, two one early over the last 30 sectors",
     ["--symbol-errors", "0.08", "--slip", "1:3970:30:-1", "--slip", "2:3970:30:-1"], 3, None),
    ("B. Q zero over LBA 200..1699 in both of 2 reads at 1 %",
     ["--symbol-errors", "0.01", "--q-zero", "1:200:1500", "--q-zero", "2:200:1500"], 2, None),
    ("B. the same, read 1 also 3 late over 600..699",
     ["--symbol-errors", "0.01", "--q-zero", "1:200:1500", "--q-zero", "2:200:1500",
      "--slip", "1:600:100:3"], 2, None),
    ("C. read 1 cut at LBA 1500, read 2 blank over 1400..1599",
     ["--symbol-errors", "0.02", "--cut", "1:1500", "--blank", "2:1400:200"], 2, None),
    ("D. 3 reads sharing a 10 % scratch over 1000..1399, 2 % of their own",
     ["--symbol-errors", "0.02", "--shared-errors", "0.1:1000:400"], 3, None),
    ("E. 2 reads sharing a 20 % scratch over 500..2499, and a whole read",
     ["--shared-errors", "0.2:500:2000"], 2, with_clean_read),
    ("F. a near copy (3 records differ), 2 reads at 2 %",
     ["--symbol-errors", "0.02", "--copy", "2:1:3"], 2, None),
    ("G. read 1's Q zero over 1000..1399 where read 2 is blank",
     ["--symbol-errors", "0.02", "--q-zero", "1:1000:400", "--blank", "2:1000:400"], 2, None),
]

CASES = [
    ("read 2's R-W zero over 200 sectors, 2 reads at 2 %",
     ["--symbol-errors", "0.02", "--blank", "2:1000:200"], 2, None),
    ("read 2 all zero", ["--symbol-errors", "0.02", "--blank", "2:0:0"], 2, None),
    ("5 reads sharing one scratch (5 % over 4000 sectors) + 0.3 % of their own",
     ["--symbol-errors", "0.003", "--shared-errors", "0.05:0:4000"], 5, None),
    ("read 1 three late over 64 sectors, 2 reads at 8 %",
     ["--symbol-errors", "0.08", "--slip", "1:1000:64:3"], 2, None),
    ("read 1 three late over 4 sectors, 2 reads at 4 %",
     ["--symbol-errors", "0.04", "--slip", "1:1000:4:3"], 2, None),
    ("both reads lack LBA 1500", ["--symbol-errors", "0.02", "--drop", "1:1500", "--drop", "2:1500"],
     2, None),
    ("both reads late by 3 over 1000..1299",
     ["--symbol-errors", "0.02", "--slip", "1:1000:300:3", "--slip", "2:1000:300:3"], 2, None),
    ("reads of two different discs with the same lead-out", ["--symbol-errors", "0.02"], 1,
     other_disc),
]


def row(name, m):
    if "refused" in m:
        return "| %s | refused: %s | | | %d |" % (name, m["refused"][:80], m["best"])
    return "| %s | %d | %d | %d | %d |" % (name, m["wrong"], m["named"], m["silent"], m["best"])


def main():
    print("| case | merged wrong | named | silent | best single read wrong |")
    print("|---|---|---|---|---|")
    for name, options, reads, extra in CASES + CAUSES:
        print(row(name, measure(options, reads, extra)), flush=True)
    print(row("H. a 30-sector program, 2 reads at 10 %",
              measure(["--symbol-errors", "0.1"], 2, None, sectors=30)), flush=True)
    if "--grid" not in sys.argv:
        return
    print()
    print("| slip | rate | slipped read | reads | merged wrong | named | silent | best single |")
    print("|---|---|---|---|---|---|---|---|")
    for length in (2, 4, 8, 16, 32, 64, 128):
        for rate in ("0.02", "0.04", "0.08"):
            for which, reads in ((1, 2), (2, 2), (1, 3)):
                # The Q bits damaged as often as the symbols: a scratch hits every bit of a byte.
                m = measure(["--symbol-errors", rate, "--pq-errors", rate,
                             "--slip", "%d:1000:%d:3" % (which, length)], reads)
                if "refused" in m:
                    print("| %d | %s | %d | %d | refused | | | %d |" % (length, rate, which, reads,
                                                                       m["best"]))
                else:
                    print("| %d | %s | %d | %d | %d | %d | %d | %d |" % (
                        length, rate, which, reads, m["wrong"], m["named"], m["silent"],
                        m["best"]), flush=True)


if __name__ == "__main__":
    main()

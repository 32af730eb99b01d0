"""Counts instructions with valgrind's callgrind: one call on each corpus
document, one pass over each small-documents band, and one call of each
per-call case (see workloads.py); a figure that hardly moves on a noisy
machine, so a change can be judged by it when timings cannot.

As in the timings, a pass makes one call per argument and drops each result
before the next call, so freeing the result is counted with the call.  Each
count is the difference of two runs of a small driver under callgrind.  Both
runs import the library, load the arguments (written out beforehand with
marshal, so the driver does not build them under valgrind) and make one pass
to warm up; the second run then makes the pass once more.  Both leave through
os._exit at once, so the interpreter's shutdown is not counted, and a fixed
hash seed gives both runs the same dictionaries.  The per-call cases are
counted over a pass of many calls and divided, so their figures include the
few instructions of the loop.

    python3.14 benchmarks/callgrind.py                    # glimor
    python3.14 benchmarks/callgrind.py --library msgspec  # a peer, to compare
    python3.14 benchmarks/callgrind.py --compare BEFORE.json AFTER.json

Writes build/bench/callgrind.json. --compare counts nothing: it prints each
count of two such files side by side with its change, so that the effect of
a change on speed is one command (keep the file of the build before it).
"""

import argparse
import json
import marshal
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import contenders
import workloads as workloads_module

ROOT = Path(__file__).resolve().parent.parent
OUT_DIR = ROOT / "build" / "bench"

DRIVER = """
import collections, marshal, os, sys
sys.path.insert(0, {bench_dir!r})
import contenders
label, direction, path, measured = sys.argv[1:]
op = contenders.find(label, direction)
with open(path, "rb") as f:
    arguments = marshal.load(f)
collections.deque(map(op.call, arguments), maxlen=0)
if measured == "1":
    collections.deque(map(op.call, arguments), maxlen=0)
os._exit(0)
"""


def total_instructions(op, arguments_file, measured):
    out = arguments_file.with_name(f"{arguments_file.stem}-{op.label.replace(' ', '_')}-{measured:d}.out")
    driver = DRIVER.format(bench_dir=str(Path(__file__).resolve().parent))
    proc = subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
         sys.executable, "-c", driver, op.label, op.direction, str(arguments_file), "1" if measured else "0"],
        capture_output=True, text=True, env={**os.environ, "PYTHONHASHSEED": "0"})
    if proc.returncode != 0:
        lines = [l for l in proc.stderr.splitlines() if not l.startswith("==")]
        raise RuntimeError(lines[-1] if lines else f"exit status {proc.returncode}")
    for line in out.read_text().splitlines():
        if line.startswith(("totals:", "summary:")):
            return int(line.split()[1])
    raise RuntimeError(f"no totals in {out.name}")


def count(op, workload, arguments_file):
    row = {"workload": workload.name, "kind": workload.kind, "contender": op.label, "direction": op.direction,
           "calls": len(workload.pass_arguments(op.direction))}
    try:
        base = total_instructions(op, arguments_file, False)
        full = total_instructions(op, arguments_file, True)
    except RuntimeError as e:
        return {**row, "status": "failed", "reason": str(e)}
    return {**row, "status": "ok", "instructions": full - base}


def column(op):
    """"loads" and "dumps", or glimor's "dumpb" and "dumps"."""
    return op.direction if op.label == op.library else op.label.split()[1]


def print_counts(title, workloads, ops, rows, per_call):
    index = {(r["workload"], r["contender"], r["direction"]): r for r in rows}
    print(f"\n{title}")
    print(f"{'':<24}" + "".join(f"{column(op):>16}" for op in ops))
    for w in workloads:
        cells = []
        for op in ops:
            row = index.get((w.name, op.label, op.direction))
            if row is None:
                cells.append("")
            elif row["status"] != "ok":
                cells.append(row["status"])
            else:
                cells.append(f"{row['instructions'] / (row['calls'] if per_call else 1):,.0f}")
        print(f"{w.name:<24}" + "".join(f"{cell:>16}" for cell in cells))


def compare(before_path, after_path):
    """Prints every count found in both files, per call for the per-call
    cases, with the change in percent; returns the rows it printed."""
    def counts(path):
        return {(r["workload"], r["contender"], r["direction"]): r
                for r in json.loads(Path(path).read_text()) if r["status"] == "ok"}
    before, after = counts(before_path), counts(after_path)
    print(f"instructions: {before_path} -> {after_path} (per call for the per-call cases)")
    print(f"{'workload':<28}{'contender':<14}{'before':>16}{'after':>16}{'change':>9}")
    shown = []
    for key in (k for k in before if k in after):
        b, a = before[key], after[key]
        per = b["calls"] if b["kind"] == "call" else 1
        change = (a["instructions"] - b["instructions"]) / b["instructions"] * 100
        print(f"{key[0]:<28}{key[1]:<14}{b['instructions'] / per:>16,.0f}{a['instructions'] / per:>16,.0f}"
              f"{change:>+8.2f}%")
        shown.append((key, change))
    for key in sorted(set(before) ^ set(after)):
        print(f"{key[0]:<28}{key[1]:<14} only in {before_path if key in before else after_path}")
    return shown


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", default="glimor", choices=contenders.LIBRARIES,
                        help="whose operations to count (default glimor)")
    parser.add_argument("--out", type=Path, default=OUT_DIR, help="where callgrind.json goes")
    parser.add_argument("--compare", nargs=2, metavar=("BEFORE", "AFTER"), type=Path,
                        help="print the change between two callgrind.json files instead of counting")
    args = parser.parse_args()
    if args.compare:
        compare(*args.compare)
        return
    if shutil.which("valgrind") is None:
        print("valgrind is not installed; nothing counted")
        return
    ops = contenders.operations(args.library)
    if not ops:
        print(f"{args.library} is not available (glimor is taken from "
              f"{contenders.GLIMOR_DIR.relative_to(ROOT)}); nothing counted")
        return
    workloads = workloads_module.load(kinds=("corpus", "small", "call"))
    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        jobs = []
        for i, w in enumerate(workloads):
            for direction in contenders.DIRECTIONS:
                arguments_file = Path(scratch) / f"{i}-{direction}.marshal"
                arguments_file.write_bytes(marshal.dumps(w.pass_arguments(direction)))
                jobs += [(op, w, arguments_file) for op in ops if op.direction == direction and w.takes_part(op)]
        rows = list(pool.map(lambda job: count(*job), jobs))

    print(f"instructions counted by callgrind ({args.library}), freeing the results included")
    for kind, title, per_call in (("corpus", "one call on each corpus document", False),
                                  ("small", "one pass over each band of small documents", False),
                                  ("call", "one call, averaged over a pass of "
                                           f"{workloads_module.CALLS_PER_PASS}", True)):
        shown = [w for w in workloads if w.kind == kind and any(r["workload"] == w.name for r in rows)]
        if shown:
            print_counts(title, shown, ops, rows, per_call)
    for r in rows:
        if r["status"] != "ok":
            print(f"  {r['contender']} {r['direction']} {r['workload']}: {r['reason']}")
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "callgrind.json").write_text(json.dumps(rows, indent=1) + "\n")


if __name__ == "__main__":
    main()

"""Counts instructions with valgrind's callgrind: one call on each corpus and
generated document, one pass over each small-documents band, and one call of
each per-call case (see workloads.py), both directions; a figure that hardly
moves on a noisy machine, so a change can be judged by it when timings
cannot, and the figures the regression gate (gate.py) holds a build to.

As in the timings, a pass makes one call per argument and drops each result
before the next call, so freeing the result is counted with the call
(--kept counts loads as its kept mode times it instead: the results kept,
then the fixed batch of allocations, the collector on; see modes.py).  One
driver runs under callgrind for each operation: it imports the library,
loads every workload's arguments (written out beforehand with marshal, so
the driver does not build them under valgrind), and for each workload makes
one pass to warm up, collects, and then makes the measured pass between two
calls of os.getppid, at each of which callgrind (--dump-before) writes the
counts since the previous one: the count between the two is the pass's.
The driver leaves through os._exit, so the interpreter's shutdown is not
counted, and a fixed hash seed gives every run the same dictionaries.  The
per-call cases are counted over a pass of many calls and divided, so their
figures include the few instructions of the loop.  Valgrind runs no
AVX-512 code and tells the module its processor has none: the counts are
those of the AVX2 bodies.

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
KINDS = ("corpus", "generated", "small", "call")

DRIVER = """
import collections, gc, marshal, os, sys
sys.path.insert(0, {bench_dir!r})
import contenders, modes
label, direction, path, kept = sys.argv[1:]
op = contenders.find(label, direction)
with open(path, "rb") as f:
    passes = marshal.load(f)

def run(arguments):
    if kept == "1":
        results = list(map(op.call, arguments))
        made = modes.allocations()
        del results, made
    else:
        collections.deque(map(op.call, arguments), maxlen=0)

for arguments in passes:
    run(arguments)
    gc.collect()
    os.getppid()
    run(arguments)
    os.getppid()
os._exit(0)
"""


def count_operation(op, jobs, scratch, kept):
    """Rows of counts for one operation on each (workload, arguments) of jobs,
    from one run of the driver under callgrind."""
    stem = Path(scratch) / op.label.replace(" ", "_")
    arguments_file = stem.with_suffix(".marshal")
    arguments_file.write_bytes(marshal.dumps([arguments for _, arguments in jobs]))
    out = stem.with_suffix(".out")
    driver = DRIVER.format(bench_dir=str(Path(__file__).resolve().parent))
    proc = subprocess.run(
        ["valgrind", "--tool=callgrind", "--dump-before=*getppid", f"--callgrind-out-file={out}",
         sys.executable, "-c", driver, op.label, op.direction, str(arguments_file), "1" if kept else "0"],
        capture_output=True, text=True, env={**os.environ, "PYTHONHASHSEED": "0"})
    rows = [{"workload": w.name, "kind": w.kind, "contender": op.label, "direction": op.direction,
             "calls": len(arguments)} for w, arguments in jobs]
    if proc.returncode != 0:
        lines = [l for l in proc.stderr.splitlines() if not l.startswith("==")]
        reason = lines[-1] if lines else f"exit status {proc.returncode}"
        return [{**row, "status": "failed", "reason": reason} for row in rows]
    for i, row in enumerate(rows):
        # Dumps are numbered from 1 at each getppid: the one written at the
        # second call of workload i holds its measured pass.
        row["status"], row["instructions"] = "ok", totals(out.with_name(f"{out.name}.{2 * i + 2}"))
    return rows


def totals(path):
    for line in path.read_text().splitlines():
        if line.startswith(("totals:", "summary:")):
            return int(line.split()[1])
    raise RuntimeError(f"no totals in {path.name}")


def count(library, kinds=KINDS, kept=False, selected=None):
    """Counts every operation of library on the workloads of the given kinds
    (those named in selected, when given); returns the rows."""
    ops = [op for op in contenders.operations(library) if not kept or op.direction == "loads"]
    workloads = workloads_module.load(selected, kinds=kinds)
    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        plans = [(op, [(w, w.pass_arguments(op.direction)) for w in workloads if w.takes_part(op)]) for op in ops]
        # The longest first, so that no core is left with one alone at the end.
        plans.sort(key=lambda plan: -sum(len(w.texts[0]) if w.texts else 0 for w, _ in plan[1]))
        found = pool.map(lambda plan: count_operation(*plan, scratch, kept), plans)
        return [row for rows in found for row in rows]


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
        data = json.loads(Path(path).read_text())
        # A baseline of the gate holds its rows beside its versions and reasons.
        rows = data["counts"] if isinstance(data, dict) else data
        return {(r["workload"], r["contender"], r["direction"]): r for r in rows if r["status"] == "ok"}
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


def print_all(library, rows):
    workloads = workloads_module.load(kinds=KINDS)
    ops = contenders.operations(library)
    print(f"instructions counted by callgrind ({library}), freeing the results included")
    for kind, title, per_call in (("corpus", "one call on each corpus document", False),
                                  ("generated", "one call on each generated document", False),
                                  ("small", "one pass over each band of small documents", False),
                                  ("call", "one call, averaged over a pass of "
                                           f"{workloads_module.CALLS_PER_PASS}", True)):
        shown = [w for w in workloads if w.kind == kind and any(r["workload"] == w.name for r in rows)]
        if shown:
            print_counts(title, shown, ops, rows, per_call)
    for r in rows:
        if r["status"] != "ok":
            print(f"  {r['contender']} {r['direction']} {r['workload']}: {r['reason']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", default="glimor", choices=contenders.LIBRARIES,
                        help="whose operations to count (default glimor)")
    parser.add_argument("--kept", action="store_true",
                        help="count loads alone, its results kept and the collections they cause included")
    parser.add_argument("--documents", nargs="+", metavar="NAME", help="only these workloads (as run.py takes them)")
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
    if not contenders.operations(args.library):
        print(f"{args.library} is not available (glimor is taken from "
              f"{contenders.GLIMOR_DIR.relative_to(ROOT)}); nothing counted")
        return
    rows = count(args.library, kept=args.kept, selected=args.documents)
    print_all(args.library, rows)
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "callgrind.json").write_text(json.dumps(rows, indent=1) + "\n")


if __name__ == "__main__":
    main()

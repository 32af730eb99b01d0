"""Counts the instructions of one loads and one dumps of each corpus document
with valgrind's callgrind: a figure that hardly moves on a noisy machine, so a
change can be judged by it when timings cannot.

Each count is the difference of two runs of a small driver under callgrind.
Both runs import the library, read the document, prepare the argument and
call the operation once to warm up; the second run then calls it once more.
Both leave through os._exit at once, so neither the interpreter's shutdown
nor the freeing of the result is counted, and a fixed hash seed gives both
runs the same dictionaries.

    python3.14 benchmarks/callgrind.py                    # glimor
    python3.14 benchmarks/callgrind.py --library msgspec  # a peer, to compare

Writes build/bench/callgrind.json.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import contenders

ROOT = Path(__file__).resolve().parent.parent
CORPUS_DIR = Path(__file__).resolve().parent / "data"
OUT_DIR = ROOT / "build" / "bench"

DRIVER = """
import json, os, sys
sys.path.insert(0, {bench_dir!r})
import contenders
label, direction, path, measured = sys.argv[1:]
op = contenders.find(label, direction)
data = open(path, "rb").read()
arg = data if direction == "loads" else json.loads(data)
warm_up = op.call(arg)
if measured == "1":
    result = op.call(arg)
os._exit(0)
"""


def total_instructions(op, path, measured, scratch):
    out = Path(scratch) / f"{op.library}-{op.direction}-{op.label.replace(' ', '_')}-{path.stem}-{measured}.out"
    driver = DRIVER.format(bench_dir=str(Path(__file__).resolve().parent))
    proc = subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
         sys.executable, "-c", driver, op.label, op.direction, str(path), "1" if measured else "0"],
        capture_output=True, text=True, env={**os.environ, "PYTHONHASHSEED": "0"})
    if proc.returncode != 0:
        lines = [l for l in proc.stderr.splitlines() if not l.startswith("==")]
        raise RuntimeError(lines[-1] if lines else f"exit status {proc.returncode}")
    for line in out.read_text().splitlines():
        if line.startswith(("totals:", "summary:")):
            return int(line.split()[1])
    raise RuntimeError(f"no totals in {out.name}")


def count(op, path, scratch):
    try:
        base = total_instructions(op, path, False, scratch)
        full = total_instructions(op, path, True, scratch)
    except RuntimeError as e:
        return {"document": path.stem, "contender": op.label, "direction": op.direction,
                "status": "failed", "reason": str(e)}
    return {"document": path.stem, "contender": op.label, "direction": op.direction,
            "status": "ok", "instructions": full - base}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", default="glimor", choices=contenders.LIBRARIES,
                        help="whose operations to count (default glimor)")
    parser.add_argument("--out", type=Path, default=OUT_DIR, help="where callgrind.json goes")
    args = parser.parse_args()
    if shutil.which("valgrind") is None:
        print("valgrind is not installed; nothing counted")
        return
    ops = contenders.operations(args.library)
    if not ops:
        print(f"{args.library} is not available (glimor is taken from "
              f"{contenders.GLIMOR_DIR.relative_to(ROOT)}); nothing counted")
        return
    docs = sorted(CORPUS_DIR.glob("*.json"))
    jobs = [(op, path) for path in docs for op in ops]
    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        rows = list(pool.map(lambda job: count(*job, scratch), jobs))

    # Columns by function: "loads" and "dumps", or glimor's "dumpb" and "dumps".
    labels = [op.direction if op.label == op.library else op.label.split()[1] for op in ops]
    print(f"instructions for one call ({args.library}, counted by callgrind)")
    print(f"{'document':<16}" + "".join(f"{label:>18}" for label in labels))
    for path in docs:
        cells = []
        for op in ops:
            row = next(r for r in rows if r["document"] == path.stem and r["contender"] == op.label
                       and r["direction"] == op.direction)
            cells.append(f"{row['instructions']:,}" if row["status"] == "ok" else row["status"])
        print(f"{path.stem:<16}" + "".join(f"{cell:>18}" for cell in cells))
    for r in rows:
        if r["status"] != "ok":
            print(f"  {r['contender']} {r['direction']} {r['document']}: {r['reason']}")
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "callgrind.json").write_text(json.dumps(rows, indent=1) + "\n")


if __name__ == "__main__":
    main()

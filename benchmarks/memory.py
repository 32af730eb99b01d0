"""Peak resident memory of loading and of dumping a large document (~100 MB).

Each contender runs in a child process of its own, so that what one leaves
behind in the allocator can neither flatter nor burden the next.  The child
prepares its input, resets the kernel's high-water mark of its resident set
(writing 5 to /proc/self/clear_refs), notes its resident size, runs the
operation once and reads the high-water mark and the resident size again.
The peak growth is what the operation needed on top of its input: its result
plus whatever it used on the way there.  What the process keeps once the
call has returned, the result still alive, is what the result costs; the
peak over the kept is the price of the way there.  Every encoder is given
the same objects, made by json.loads.

    python3.14 benchmarks/memory.py     # writes build/bench/memory.json
"""

import argparse
import gc
import json
import subprocess
import sys
from pathlib import Path

import contenders
import gen_documents

ROOT = Path(__file__).resolve().parent.parent
OUT_DIR = ROOT / "build" / "bench"
WARM_UP = {"warm": [1, 2.5, "up", None, True]}


def status_kb(field):
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise SystemExit(f"/proc/self/status has no {field}")


def child(label, direction, path):
    op = contenders.find(label, direction)
    data = Path(path).read_bytes()
    if direction == "loads":
        arg = data
        op.call(json.dumps(WARM_UP).encode())
    else:
        arg = json.loads(data)
        del data
        op.call(WARM_UP)
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kb("VmRSS")
    result = op.call(arg)
    peak = status_kb("VmHWM")
    after = status_kb("VmRSS")
    del result
    print(json.dumps({"before_kb": before, "peak_kb": peak, "after_kb": after}))


def measure(op, path):
    proc = subprocess.run([sys.executable, __file__, "--child", op.label, op.direction, str(path)],
                          capture_output=True, text=True)
    row = {"contender": op.label, "direction": op.direction}
    if proc.returncode != 0:
        lines = proc.stderr.strip().splitlines() or [f"exit status {proc.returncode}"]
        return {**row, "status": "failed", "reason": lines[-1]}
    figures = json.loads(proc.stdout.strip().splitlines()[-1])
    growth, kept = figures["peak_kb"] - figures["before_kb"], figures["after_kb"] - figures["before_kb"]
    return {**row, "status": "ok", **figures, "growth_kb": growth, "kept_kb": kept,
            "peak_over_kept": growth / kept if kept > 0 else None}


def measure_all():
    """Runs every operation in its own process; returns one row each."""
    (path,) = gen_documents.ensure(list(gen_documents.LARGE))
    size = path.stat().st_size
    print(f"\nmeasuring peak memory on {path.name} ({size / 1e6:.0f} MB), one process per operation",
          file=sys.stderr)
    return [{"document": path.stem, "bytes": size, **measure(op, path)} for op in contenders.all_operations()]


def print_table(rows):
    if not rows:
        return
    print(f"\npeak memory, {rows[0]['document']} ({rows[0]['bytes'] / 1e6:.0f} MB of JSON): "
          "MB the process grew by during the call, at its peak and once it returned (kept)")
    print(f"{'direction':<10}{'contender':<14}{'peak growth':>12}{'kept':>8}{'peak/kept':>10}{'peak RSS':>10}")
    for r in rows:
        if r["status"] != "ok":
            print(f"{r['direction']:<10}{r['contender']:<14}{'n/a':>12}  {r['status']}: {r['reason']}")
            continue
        ratio = "" if r["peak_over_kept"] is None else f"{r['peak_over_kept']:.2f}"
        print(f"{r['direction']:<10}{r['contender']:<14}{r['growth_kb'] / 1024:>12.0f}{r['kept_kb'] / 1024:>8.0f}"
              f"{ratio:>10}{r['peak_kb'] / 1024:>10.0f}")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(*sys.argv[2:])
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=Path, default=OUT_DIR, help="where memory.json goes")
    args = parser.parse_args()
    rows = measure_all()
    print_table(rows)
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "memory.json").write_text(json.dumps(rows, indent=1) + "\n")


if __name__ == "__main__":
    main()

"""What glimor has to reach, judged on a results.json that run.py wrote:
prints each target met or missed and exits with 1 when any is missed.
These are the developers' goals, not figures for a user, so run.py prints
them only when asked (scripts/bench --targets).

    python3.14 benchmarks/targets.py [build/bench/results.json]

Each figure is the median, over the repetitions, of one contender's time
over the other's in the same repetition.  A target whose peer did not run
(msgspec is not built for every interpreter) is shown without a verdict.
"""

import json
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# By kind of workload, values reused: glimor's time as a fraction of the
# fastest peer's (msgspec alone, for the calls).
KIND_TARGETS = {
    "corpus": {"glimor": 0.90, "glimor dumpb": 0.80, "glimor dumps": 0.90},
    "small": {"glimor": 1.00, "glimor dumpb": 0.75, "glimor dumps": 0.85},
    "call": {"glimor": 1.00, "glimor dumpb": 1.00, "glimor dumps": 1.00},
}

# Further targets for single workloads, values reused: float-heavy parsing,
# and text that is mostly escapes and non-ASCII.
WORKLOAD_TARGETS = {
    "canada": {"glimor": 0.70},
    "escapes_unicode": {"glimor": 0.90, "glimor dumpb": 0.75, "glimor dumps": 1.00},
}

# loads with its result kept, the collections it causes included, over
# msgspec's on every whole document. Two are allowed more: msgspec shares one
# str among the keys of the same text, which glimor must not, and on big
# integers the interpreter's own digit conversion is most of the time.
KEPT_OVER = "msgspec"
KEPT_LIMIT = 0.95
KEPT_EXCEPTIONS = {"small_objects": 1.10, "ints_big": 1.00}

# glimor against itself: (workload, contender, the contender whose time it
# is taken over, limit). The bytes result has less to do than the str
# result, and should never take longer.
OWN_TARGETS = [
    ("escapes_unicode", "glimor dumpb", "glimor dumps", 1.00),
]

# Memory of loads on the large document: its peak growth over what its
# result keeps, and what its result keeps over what ujson's keeps (ujson too
# makes a new str for every key, as glimor has to).
LOADS_PEAK_OVER_KEPT = 1.10
LOADS_KEPT_OVER_UJSON = 1.00


def target(what, contender, figure, limit):
    return {"what": what, "contender": contender, "figure": figure, "limit": limit,
            "met": figure is not None and figure <= limit}


def median_ratio(mine, theirs):
    return statistics.median(a / b for a, b in zip(mine, theirs)) if mine and theirs else None


def timing_targets(rows):
    """The targets of the timed rows, in the order of the rows."""
    reused = [r for r in rows if r["mode"] == "reused"]
    found = [target(r["workload"], r["contender"], r["ratio"], limit)
             for table, key in ((KIND_TARGETS, "kind"), (WORKLOAD_TARGETS, "workload")) for r in reused
             if (limit := table.get(r[key], {}).get(r["contender"])) is not None]
    times = {(r["workload"], r["direction"], r["mode"], r["contender"]): r["times_s"] for r in rows}
    for r in rows:
        if r["mode"] == "kept" and r["contender"] == "glimor" and r["kind"] in ("corpus", "generated"):
            theirs = times.get((r["workload"], "loads", "kept", KEPT_OVER))
            found.append(target(f"{r['workload']} kept (over {KEPT_OVER})", "glimor",
                                median_ratio(r["times_s"], theirs),
                                KEPT_EXCEPTIONS.get(r["workload"], KEPT_LIMIT)))
    for workload, contender, over, limit in OWN_TARGETS:
        mine = times.get((workload, "dumps", "reused", contender))
        theirs = times.get((workload, "dumps", "reused", over))
        if mine is not None and theirs is not None:
            found.append(target(f"{workload} (over {over})", contender, median_ratio(mine, theirs), limit))
    return found


def memory_targets(rows):
    loads = {r["contender"]: r for r in rows or () if r["direction"] == "loads" and r["status"] == "ok"}
    glimor, ujson = loads.get("glimor"), loads.get("ujson")
    if glimor is None:
        return []
    prefix = f"{glimor['document']} loads"
    kept_over_ujson = glimor["kept_kb"] / ujson["kept_kb"] if ujson and ujson["kept_kb"] > 0 else None
    return [target(f"{prefix} peak/kept", "glimor", glimor["peak_over_kept"], LOADS_PEAK_OVER_KEPT),
            target(f"{prefix} kept/ujson's", "glimor", kept_over_ujson, LOADS_KEPT_OVER_UJSON)]


def judge(results):
    """Prints every target of a run's results; returns True when none is missed."""
    targets = timing_targets(results["results"]) + memory_targets(results.get("memory"))
    print("\ntargets (glimor's time over the fastest peer's, msgspec's for the calls; others as named):")
    for t in targets:
        # Three places, so that a figure just over its limit does not show as equal to it.
        shown = "n/a" if t["figure"] is None else f"{t['figure']:.3f}"
        verdict = "met" if t["met"] else "no peer" if t["figure"] is None else "MISSED"
        print(f"  {t['what']:<40}{t['contender']:<14}{shown:>6} <= {t['limit']:.2f}  {verdict}")
    missed = sum(not t["met"] and t["figure"] is not None for t in targets)
    alone = sum(t["figure"] is None for t in targets)
    print(f"targets: {len(targets) - missed - alone} met, {missed} missed"
          + (f", {alone} without their peer" if alone else ""))
    return not missed


def main():
    path = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "bench" / "results.json"
    if not path.exists():
        raise SystemExit(f"{path} does not exist: run scripts/bench first")
    sys.exit(0 if judge(json.loads(path.read_text())) else 1)


if __name__ == "__main__":
    main()

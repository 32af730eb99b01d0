"""Times glimor against its peers: on the corpus and the generated documents,
on two bands of small documents, and on tiny arguments for the fixed cost of
one call (see workloads.py).

Every figure is end to end: a pass makes one call per argument and drops each
result before the next call, so freeing the result is timed with the call.
All contenders run in this one process and take turns: each repetition runs a
small batch of passes of every operation on every workload before the next
repetition starts, so drift of the machine (clock speed, heat, other load)
hits all of them alike.  Passes are timed in CPU time of this thread, which
leaves out the time the machine gives to other processes.  A measurement is
the best pass of a batch, divided by the calls in it; the reported figure is
the median of the measurements over the repetitions.  The ratio to the
fastest peer (the peer with the lowest median; glimor is not a peer) on the
same workload and direction is the median of the ratios within each
repetition: a machine shared with other work changes its pace every few
seconds, and within a repetition both ran at much the same pace.

Before anything is timed, each operation's result on each argument is checked
against the standard library's, so a wrong answer is never timed.

Writes build/bench/results.json and build/bench/ratios.png.
"""

import argparse
import gc
import json
import math
import platform
import statistics
import sys
import time
from collections import deque
from pathlib import Path

import contenders
import workloads as workloads_module

ROOT = Path(__file__).resolve().parent.parent
OUT_DIR = ROOT / "build" / "bench"

# Short mode finishes in about a minute on a two-core machine; full mode
# takes more and longer repetitions for steadier medians, and adds memory.
MODES = {
    "short": {"repetitions": 7, "batch": 3},
    "full": {"repetitions": 21, "batch": 5},
}

# What glimor has to reach, by kind of workload: its time as a fraction of
# the fastest peer's (msgspec alone, for the calls).
TARGETS = {
    "corpus": {"glimor": 0.90, "glimor dumpb": 0.80, "glimor dumps": 0.90},
    "small": {"glimor": 1.00, "glimor dumpb": 0.75, "glimor dumps": 0.85},
    "call": {"glimor": 1.00, "glimor dumpb": 1.00, "glimor dumps": 1.00},
}

# Further targets for single workloads, checked beside those of their kind:
# float-heavy parsing, and text that is mostly escapes and non-ASCII.
WORKLOAD_TARGETS = {
    "canada": {"glimor": 0.70},
    "escapes_unicode": {"glimor": 0.90, "glimor dumpb": 0.75, "glimor dumps": 1.00},
}

# glimor against itself: (workload, contender, the contender whose time it
# is taken over, limit). The bytes result has less to do than the str
# result, and should never take longer.
OWN_TARGETS = [
    ("escapes_unicode", "glimor dumpb", "glimor dumps", 1.00),
]


def progress(text):
    """Says on the terminal what the harness is doing, on one line that the
    next note overwrites; nothing when stderr is a file or a pipe, so that a
    log keeps only the tables."""
    if sys.stderr.isatty():
        print(f"\r\033[K{text}", end="", file=sys.stderr, flush=True)


def check(op, workload):
    """("ok", None) when op gives the right result on every argument of the
    workload, else a status and why.

    Results are compared by repr: for JSON values two reprs are equal exactly
    when the values are equal with the same types, key order and sign of zero,
    all of which == would let pass (1 == 1.0 == True, -0.0 == 0.0)."""
    arguments = workload.arguments(op.direction)
    where = ""
    try:
        for i, (argument, expected) in enumerate(zip(arguments, workload.expected[op.direction])):
            where = f" (argument {i} of {len(arguments)})" if len(arguments) > 1 else ""
            result = op.call(argument)
            if repr(result if op.direction == "loads" else json.loads(result)) != expected:
                return "differs", "result is not what json.loads gives" + where
    except Exception as e:
        return "refused", f"{type(e).__name__}: {str(e)[:100]}{where}"
    return "ok", None


def time_pass(call, arguments):
    """CPU seconds for one call per argument, each result freed before the next call."""
    # A deque that keeps nothing drops each result as soon as map hands it
    # over, and loops in C: less of the interpreter's own work in the figure
    # than a for statement would put there.
    start = time.thread_time()
    deque(map(call, arguments), maxlen=0)
    return time.thread_time() - start


def run_timings(workloads, ops, repetitions, batch):
    """Returns {(workload, direction, label): [seconds per call, one for each
    repetition]} for the pairs that passed the check, and {same key: (status,
    reason)} for all that take part."""
    statuses = {}
    plan = []
    for workload in workloads:
        runnable = []
        for op in ops:
            if not workload.takes_part(op):
                continue
            progress(f"checking the results of {op.label} ({op.direction}) on {workload.name}")
            key = (workload.name, op.direction, op.label)
            statuses[key] = check(op, workload)
            if statuses[key][0] == "ok":
                runnable.append((op, workload.pass_arguments(op.direction)))
        plan.append((workload, runnable))

    # The arguments live for the whole run; frozen, the collector skips them,
    # so a collection costs every contender the same small amount.
    gc.collect()
    gc.freeze()
    times = {}
    for rep in range(repetitions):
        for number, (workload, runnable) in enumerate(plan, 1):
            progress(f"repetition {rep + 1}/{repetitions}: {workload.name} ({number}/{len(plan)})")
            # Rotating the order keeps any one operation from always running
            # right after the same neighbour, whose leftovers (caches, freed
            # memory) it would otherwise always inherit.
            shift = rep % len(runnable) if runnable else 0
            for op, arguments in runnable[shift:] + runnable[:shift]:
                best = min(time_pass(op.call, arguments) for _ in range(batch))
                times.setdefault((workload.name, op.direction, op.label), []).append(best / len(arguments))
    progress("")
    gc.unfreeze()
    return times, statuses


def summarise(workloads, ops, times, statuses):
    """One row per workload, direction and operation taking part, with the
    median and the ratio to the fastest peer of that workload and direction."""
    rows = []
    for workload in workloads:
        for direction in contenders.DIRECTIONS:
            group = [op for op in ops if op.direction == direction and workload.takes_part(op)]
            series = {op.label: times[(workload.name, direction, op.label)]
                      for op in group if (workload.name, direction, op.label) in times}
            medians = {label: statistics.median(seconds) for label, seconds in series.items()}
            peers = [op.label for op in group if op.is_peer and op.label in medians]
            fastest = series[min(peers, key=medians.get)] if peers else None
            for op in group:
                status, reason = statuses[(workload.name, direction, op.label)]
                mine = series.get(op.label)
                rows.append({
                    "workload": workload.name, "kind": workload.kind, "direction": direction, "contender": op.label,
                    "status": status, "reason": reason, "median_s": medians.get(op.label),
                    "ratio": statistics.median(t / f for t, f in zip(mine, fastest)) if mine and fastest else None,
                    "times_s": mine or [],
                })
    return rows


def format_time(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)):
        if seconds >= scale or unit == "ns":
            value = seconds / scale
            return (f"{value:.0f}" if value >= 100 else f"{value:.1f}" if value >= 10 else f"{value:.2f}") + unit


def format_bytes(size):
    for unit, scale in (("MB", 1e6), ("KB", 1e3)):
        if size >= scale:
            return f"{size / scale:.1f} {unit}"
    return f"{size:.0f} B"


def print_table(workloads, ops, rows):
    """The documents and the small-document bands, one table per direction."""
    index = {(r["workload"], r["direction"], r["contender"]): r for r in rows}
    for w in (w for w in workloads if w.kind == "small"):
        print(f"{w.name}: {len(w.texts)} texts of {len(w.values)} documents, each compact and spaced, "
              f"{format_bytes(w.average_bytes)} on average")
    for direction in contenders.DIRECTIONS:
        labels = [op.label for op in ops if op.direction == direction]
        width = max(12, *(len(label) + 1 for label in labels))
        print(f"\n{direction}: median CPU time per call (per document for the small bands), results freed within;\n"
              "ratio to the fastest peer: the median of the ratios within each repetition")
        print(f"{'workload':<16}{'size':>8}" + "".join(f"{label:>{width}}" for label in labels))
        for w in workloads:
            cells = []
            for label in labels:
                row = index[(w.name, direction, label)]
                if row["status"] != "ok":
                    cells.append(row["status"])
                elif row["ratio"] is None:
                    cells.append(format_time(row["median_s"]))
                else:
                    cells.append(f"{format_time(row['median_s'])} {row['ratio']:.2f}")
            print(f"{w.name:<16}{format_bytes(w.average_bytes):>8}" + "".join(f"{cell:>{width}}" for cell in cells))


def print_calls(workloads, rows):
    """The fixed cost of one call: glimor beside msgspec."""
    def shown(row):
        if row is None:
            return "n/a"
        return f"{row['median_s'] * 1e9:.0f}" if row["status"] == "ok" else row["status"]

    print(f"\nfixed cost of one call: median CPU ns, results freed within, in passes of "
          f"{workloads_module.CALLS_PER_PASS} calls (whose looping is in both);\n"
          "ratio: the median of glimor's over msgspec's within each repetition")
    print(f"{'call':<24}{'glimor':>8}{'msgspec':>9}{'ratio':>7}")
    for w in workloads:
        cells = {r["contender"].split()[0]: r for r in rows if r["workload"] == w.name}
        glimor, msgspec = (shown(cells.get(c)) for c in ("glimor", "msgspec"))
        ratio = cells.get("glimor", {}).get("ratio")
        print(f"{w.name:<24}{glimor:>8}{msgspec:>9}{'' if ratio is None else f'{ratio:.2f}':>7}")


def print_problems(rows):
    problems = [r for r in rows if r["status"] != "ok"]
    if problems:
        print("\nnot timed:")
        for r in problems:
            print(f"  {r['contender']} {r['direction']} {r['workload']}: {r['status']}, {r['reason']}")


def timing_targets(rows):
    """How glimor's ratios stand against TARGETS, WORKLOAD_TARGETS and
    OWN_TARGETS (the median, over the repetitions, of one contender's time
    over the other's in the same repetition)."""
    targets = [{"what": r["workload"], "contender": r["contender"], "figure": r["ratio"], "limit": limit,
                "met": r["ratio"] is not None and r["ratio"] <= limit}
               for table, key in ((TARGETS, "kind"), (WORKLOAD_TARGETS, "workload")) for r in rows
               if (limit := table.get(r[key], {}).get(r["contender"])) is not None]
    times = {(r["workload"], r["contender"]): r["times_s"] for r in rows}
    for workload, contender, over, limit in OWN_TARGETS:
        mine, theirs = times.get((workload, contender)), times.get((workload, over))
        if mine is None or theirs is None:
            continue
        figure = statistics.median(a / b for a, b in zip(mine, theirs)) if mine and theirs else None
        targets.append({"what": f"{workload} (over {over})", "contender": contender, "figure": figure,
                        "limit": limit, "met": figure is not None and figure <= limit})
    return targets


def print_targets(targets):
    if not targets:
        return
    print("\ntargets (glimor's time over the fastest peer's, msgspec's for the calls; memory and own as named):")
    for t in targets:
        # Three places, so that a figure just over its limit does not show as equal to it.
        shown = "n/a" if t["figure"] is None else f"{t['figure']:.3f}"
        # Without the peer (msgspec is not built for every interpreter)
        # there is nothing to stand against.
        verdict = "met" if t["met"] else "no peer" if t["figure"] is None else "MISSED"
        print(f"  {t['what']:<36}{t['contender']:<14}{shown:>6} <= {t['limit']:.2f}  {verdict}")


def print_against(rows, path):
    """glimor's medians here over its medians in an earlier results.json,
    for an interpreter with few peers: the same harness's figures of
    another interpreter are the next best measure."""
    earlier = json.loads(path.read_text())
    theirs = {(r["workload"], r["direction"], r["contender"]): r["median_s"]
              for r in earlier["results"] if r["median_s"] and r["contender"].startswith("glimor")}
    print(f"\nglimor here (Python {platform.python_version()}) over glimor in {path} "
          f"(Python {earlier['python'].split()[0]}): median time over median time, other runs' drift included")
    for r in rows:
        before = theirs.get((r["workload"], r["direction"], r["contender"]))
        if before and r["median_s"]:
            print(f"  {r['workload']:<26}{r['contender']:<14}{r['median_s'] / before:>6.2f}")


COLOURS = {"glimor": "#d62728", "glimor dumpb": "#d62728", "glimor dumps": "#ff9896",
           "json": "#7f7f7f", "ujson": "#1f77b4", "rapidjson": "#2ca02c",
           "simplejson": "#9467bd", "msgspec": "#17becf"}


def draw_chart(workloads, ops, rows, path, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FixedLocator, FormatStrFormatter, NullLocator

    index = {(r["workload"], r["direction"], r["contender"]): r for r in rows}
    fig, axes = plt.subplots(len(contenders.DIRECTIONS), 1, figsize=(max(10, 1.2 * len(workloads) + 4), 9))
    positions = range(len(workloads))
    names = {w.name for w in workloads}
    timed = [r["ratio"] for r in rows if r["ratio"] and r["workload"] in names]
    # Room below 1 for whoever beats the fastest peer.
    bottom = min([0.5] + [0.8 * r for r in timed])
    for ax, direction in zip(axes, contenders.DIRECTIONS):
        labels = [op.label for op in ops if op.direction == direction]
        width = 0.8 / len(labels)
        for i, label in enumerate(labels):
            cells = [index[(w.name, direction, label)] for w in workloads]
            xs = [p + (i - (len(labels) - 1) / 2) * width for p in positions]
            ax.bar(xs, [c["ratio"] or math.nan for c in cells], width, label=label, color=COLOURS.get(label))
            for x, cell in zip(xs, cells):
                if cell["status"] != "ok":
                    ax.text(x, bottom * 1.05, cell["status"], rotation=90, fontsize=7, ha="center", va="bottom")
        ax.axhline(1.0, color="black", linewidth=0.8)
        # The small-document bands are a different measure (time per document
        # of many), so a line sets them apart from the whole documents.
        first_band = next((i for i, w in enumerate(workloads) if w.kind == "small"), 0)
        if first_band:
            ax.axvline(first_band - 0.5, color="grey", linewidth=0.8, linestyle=":")
        # A log scale keeps "twice as fast" and "twice as slow" the same size.
        ax.set_yscale("log")
        ax.set_ylim(bottom=bottom)
        ax.yaxis.set_major_locator(FixedLocator([2.0 ** e for e in range(-4, 7)]))
        ax.yaxis.set_major_formatter(FormatStrFormatter("%g"))
        ax.yaxis.set_minor_locator(NullLocator())
        ax.set_ylabel("time / fastest peer")
        ax.set_title(f"{direction} (lower is faster)")
        ax.set_xticks(list(positions), [w.name for w in workloads], rotation=25, ha="right")
        ax.grid(axis="y", alpha=0.3)
        ax.legend(fontsize="small", loc="upper left", bbox_to_anchor=(1.0, 1.0))
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def library_versions(ops):
    versions = {}
    for op in ops:
        module = sys.modules.get(op.library)
        versions[op.library] = platform.python_version() if op.library == "json" else getattr(module, "__version__", None)
    return versions


def cpu_name():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--short", dest="mode", action="store_const", const="short",
                      help="about a minute (the default)")
    mode.add_argument("--full", dest="mode", action="store_const", const="full",
                      help="more repetitions, plus the memory measurement")
    parser.add_argument("--documents", nargs="+", metavar="NAME",
                        help="only these workloads: documents (file names without .json), the bands "
                             f"{workloads_module.UNDER_1KB} and {workloads_module.FROM_1_TO_16KB}, "
                             f"and {workloads_module.CALLS_NAME} for the per-call table")
    parser.add_argument("--repetitions", type=int, help="override the mode's number of repetitions")
    parser.add_argument("--batch", type=int, help="override the mode's passes per batch")
    parser.add_argument("--memory", action="store_true", help="also measure peak memory (always done by --full)")
    parser.add_argument("--no-chart", action="store_true", help="skip the PNG chart")
    parser.add_argument("--out", type=Path, default=OUT_DIR, help="where results.json and ratios.png go")
    parser.add_argument("--against", type=Path, metavar="RESULTS",
                        help="also print glimor's times over its own in an earlier results.json "
                             "(say, of another Python)")
    args = parser.parse_args()
    # Keeps the table in order with the progress notes on stderr when logged.
    sys.stdout.reconfigure(line_buffering=True)
    mode_name = args.mode or "short"
    settings = dict(MODES[mode_name])
    if args.repetitions:
        settings["repetitions"] = args.repetitions
    if args.batch:
        settings["batch"] = args.batch

    started = time.monotonic()
    progress("preparing the workloads")
    workloads = workloads_module.load(args.documents)
    tabled = [w for w in workloads if w.kind != "call"]
    calls = [w for w in workloads if w.kind == "call"]
    ops = contenders.all_operations()
    progress("")
    if not any(not op.is_peer for op in ops):
        print(f"glimor is not built in {contenders.GLIMOR_DIR.relative_to(ROOT)}; timing the peers alone",
              file=sys.stderr)
    print(f"Python {platform.python_version()} on {cpu_name()}; {mode_name} mode: "
          f"{settings['repetitions']} repetitions of {settings['batch']}-pass batches")

    times, statuses = run_timings(workloads, ops, settings["repetitions"], settings["batch"])
    rows = summarise(workloads, ops, times, statuses)
    if tabled:
        print_table(tabled, ops, rows)
    if calls:
        print_calls(calls, rows)
    print_problems(rows)
    if args.against:
        print_against(rows, args.against)
    targets = timing_targets(rows)

    memory_rows = None
    if args.memory or mode_name == "full":
        import memory
        memory_rows = memory.measure_all()
        memory.print_table(memory_rows)
        targets += memory.targets(memory_rows)
    print_targets(targets)

    args.out.mkdir(parents=True, exist_ok=True)
    results = {
        "mode": mode_name, **settings,
        "python": sys.version, "platform": platform.platform(), "cpu": cpu_name(),
        "libraries": library_versions(ops),
        "workloads": [{"name": w.name, "kind": w.kind, "texts": len(w.texts), "values": len(w.values),
                       "average_bytes": w.average_bytes, "repeat": w.repeat} for w in workloads],
        "results": rows, "targets": targets, "memory": memory_rows,
    }
    (args.out / "results.json").write_text(json.dumps(results, indent=1) + "\n")
    written = [args.out / "results.json"]
    if not args.no_chart and tabled:
        draw_chart(tabled, ops, rows, args.out / "ratios.png",
                   f"Python {platform.python_version()}, {mode_name} mode, time relative to the fastest peer")
        written.append(args.out / "ratios.png")
    print(f"\nwrote {', '.join(str(p.relative_to(ROOT)) if p.is_relative_to(ROOT) else str(p) for p in written)}"
          f" in {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()

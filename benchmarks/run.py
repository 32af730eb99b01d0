"""Times glimor against its peers: on the corpus and the generated documents,
on two bands of small documents, and on tiny arguments for the fixed cost of
one call (see workloads.py).

Every figure is end to end: a pass makes one call per argument, and the
freeing of each result is timed with the call.  Each operation is timed in
the modes of modes.py: values reused, each result dropped at once (both
directions); encoders on values decoded afresh before each pass; decoders
with their results kept and the collections they cause counted.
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

Writes build/bench/results.json and build/bench/ratios.png (see chart.py);
--targets then judges the run by the developers' targets (see targets.py).
"""

import argparse
import gc
import json
import platform
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

import contenders
import modes
import targets as targets_module
import workloads as workloads_module

ROOT = Path(__file__).resolve().parent.parent
OUT_DIR = ROOT / "build" / "bench"

# Short mode finishes in a few minutes on a two-core machine and times the
# values reused and the results kept (the chart's loads); full mode takes
# more and longer repetitions for steadier medians, and adds the fresh values
# and memory.
RUN_MODES = {
    "short": {"repetitions": 7, "batch": 3, "modes": ("reused", "kept")},
    "full": {"repetitions": 21, "batch": 5, "modes": modes.MODES},
}
MODE_TITLES = {
    "reused": "the same arguments every call, results freed within",
    "fresh": "values decoded afresh (not timed) before every pass, results freed within",
    "kept": "results kept, then a fixed batch of allocations; the collections the call causes "
            "are counted, the batch's own time is not",
}


def progress(text, milestone=False):
    """Says on the terminal what the harness is doing, on one line that the
    next note overwrites.  When stderr is a file or a pipe only milestones
    are written, a line each (a workload checked, a repetition begun), so
    that a log shows the run going on without a line for every step."""
    if sys.stderr.isatty():
        print(f"\r\033[K{text}", end="", file=sys.stderr, flush=True)
    elif milestone and text:
        print(text, file=sys.stderr, flush=True)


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


def run_timings(workloads, ops, timed_modes, repetitions, batch):
    """Returns {(workload, direction, mode, label): [seconds per call, one for
    each repetition]} for the pairs that passed the check, and {same key:
    (status, reason)} for all that take part.  The per-call workloads are
    timed with their arguments reused alone."""
    statuses = {}
    plan = []
    for workload in workloads:
        progress(f"checking the results on {workload.name}", milestone=True)
        runnable = []
        for op in ops:
            if not workload.takes_part(op):
                continue
            progress(f"checking the results of {op.label} ({op.direction}) on {workload.name}")
            status = check(op, workload)
            for mode in modes.DIRECTION_MODES[op.direction]:
                if mode in timed_modes and (mode == "reused" or workload.kind != "call"):
                    statuses[(workload.name, op.direction, mode, op.label)] = status
                    if status[0] == "ok":
                        runnable.append((op, mode))
        plan.append((workload, runnable))

    # The arguments live for the whole run; frozen, the collector skips them,
    # so a collection costs every contender the same small amount.
    gc.collect()
    gc.freeze()
    times = {}
    for rep in range(repetitions):
        progress(f"repetition {rep + 1}/{repetitions}", milestone=True)
        # What a kept pass's batch of allocations costs by itself, taken off
        # every kept pass of this repetition.
        alone = min(modes.allocations_alone() for _ in range(batch)) if "kept" in timed_modes else 0.0
        for number, (workload, runnable) in enumerate(plan, 1):
            progress(f"repetition {rep + 1}/{repetitions}: {workload.name} ({number}/{len(plan)})")
            # Rotating the order keeps any one operation from always running
            # right after the same neighbour, whose leftovers (caches, freed
            # memory) it would otherwise always inherit.
            shift = rep % len(runnable) if runnable else 0
            for op, mode in runnable[shift:] + runnable[:shift]:
                arguments = workload.pass_arguments(op.direction)
                if mode == "reused":
                    best = min(modes.reused_pass(op.call, arguments) for _ in range(batch))
                elif mode == "kept":
                    # A batch may run shorter than the allocations did alone;
                    # a negative time would only mislead.
                    best = max(min(modes.kept_pass(op.call, arguments) for _ in range(batch)) - alone, 1e-9)
                else:
                    best = min(modes.reused_pass(op.call, modes.fresh_values(workload.value_texts))
                               for _ in range(batch))
                times.setdefault((workload.name, op.direction, mode, op.label), []).append(best / len(arguments))
    progress("")
    gc.unfreeze()
    return times, statuses


def summarise(workloads, ops, times, statuses):
    """One row per workload, direction, mode and operation taking part, with
    the median and the ratio to the fastest peer of that workload, direction
    and mode."""
    rows = []
    for workload in workloads:
        for direction in contenders.DIRECTIONS:
            for mode in modes.DIRECTION_MODES[direction]:
                group = [op for op in ops
                         if op.direction == direction and (workload.name, direction, mode, op.label) in statuses]
                series = {op.label: times[(workload.name, direction, mode, op.label)]
                          for op in group if (workload.name, direction, mode, op.label) in times}
                medians = {label: statistics.median(seconds) for label, seconds in series.items()}
                peers = [op.label for op in group if op.is_peer and op.label in medians]
                fastest = series[min(peers, key=medians.get)] if peers else None
                for op in group:
                    status, reason = statuses[(workload.name, direction, mode, op.label)]
                    mine = series.get(op.label)
                    rows.append({
                        "workload": workload.name, "kind": workload.kind, "direction": direction, "mode": mode,
                        "contender": op.label, "status": status, "reason": reason,
                        "median_s": medians.get(op.label),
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


def print_table(workloads, ops, rows, timed_modes):
    """The documents and the small-document bands, one table per direction
    and mode.  Each column is as wide as its widest cell, and columns are two
    spaces apart at least, whatever the figures."""
    index = {(r["workload"], r["direction"], r["mode"], r["contender"]): r for r in rows}
    for w in (w for w in workloads if w.kind == "small"):
        print(f"{w.name}: {len(w.texts)} texts of {len(w.values)} documents, each compact and spaced, "
              f"{format_bytes(w.average_bytes)} on average")
    for direction in contenders.DIRECTIONS:
        for mode in modes.DIRECTION_MODES[direction]:
            labels = [op.label for op in ops if op.direction == direction
                      and any((w.name, direction, mode, op.label) in index for w in workloads)]
            if mode not in timed_modes or not labels:
                continue
            table = []
            for w in workloads:
                cells = []
                for label in labels:
                    row = index.get((w.name, direction, mode, label))
                    if row is None:
                        cells.append("")
                    elif row["status"] != "ok":
                        cells.append(row["status"])
                    elif row["ratio"] is None:
                        cells.append(format_time(row["median_s"]))
                    else:
                        cells.append(f"{format_time(row['median_s'])} {row['ratio']:.2f}")
                table.append((w.name, format_bytes(w.average_bytes), cells))
            names = max(len("workload"), *(len(name) for name, _, _ in table)) + 2
            sizes = max(len("size"), *(len(size) for _, size, _ in table))
            widths = [max(len(label), *(len(cells[i]) for _, _, cells in table)) + 2 for i, label in enumerate(labels)]
            print(f"\n{direction}, {MODE_TITLES[mode]}:\nmedian CPU time per call (per document for the small "
                  "bands); ratio to the fastest peer: the median of the ratios within each repetition")
            print(f"{'workload':<{names}}{'size':>{sizes}}" + "".join(f"{l:>{n}}" for l, n in zip(labels, widths)))
            for name, size, cells in table:
                print(f"{name:<{names}}{size:>{sizes}}" + "".join(f"{c:>{n}}" for c, n in zip(cells, widths)))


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
            print(f"  {r['contender']} {r['direction']} ({r['mode']}) {r['workload']}: {r['status']}, {r['reason']}")


def print_against(rows, path):
    """glimor's medians here over its medians in an earlier results.json,
    for an interpreter with few peers: the same harness's figures of
    another interpreter are the next best measure."""
    earlier = json.loads(path.read_text())
    theirs = {(r["workload"], r["direction"], r.get("mode", "reused"), r["contender"]): r["median_s"]
              for r in earlier["results"] if r["median_s"] and r["contender"].startswith("glimor")}
    print(f"\nglimor here (Python {platform.python_version()}) over glimor in {path} "
          f"(Python {earlier['python'].split()[0]}): median time over median time, other runs' drift included")
    for r in rows:
        before = theirs.get((r["workload"], r["direction"], r["mode"], r["contender"]))
        if before and r["median_s"]:
            print(f"  {r['workload']:<26}{r['mode']:<8}{r['contender']:<14}{r['median_s'] / before:>6.2f}")


def draw_chart(results_path, chart_path):
    """Draws the chart of results_path into chart_path with this interpreter,
    or with python3.14 when this one has no matplotlib; returns the path
    written, or None after a line saying why there is none."""
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        pass
    else:
        import chart
        chart.draw(json.loads(results_path.read_text()), chart_path)
        return chart_path
    # Debian builds matplotlib for some interpreters only; another one draws
    # from the results file, which holds everything the chart shows.
    other = shutil.which("python3.14")
    if other and subprocess.run([other, "-c", "import matplotlib"], capture_output=True).returncode == 0:
        subprocess.run([other, str(Path(__file__).with_name("chart.py")), str(results_path), str(chart_path)],
                       check=True)
        return chart_path
    print("no chart: matplotlib is not installed for this Python or for python3.14", file=sys.stderr)
    return None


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
                      help="a few minutes, values reused and results kept (the default)")
    mode.add_argument("--full", dest="mode", action="store_const", const="full",
                      help="more repetitions, all three modes, plus the memory measurement")
    parser.add_argument("--documents", nargs="+", metavar="NAME",
                        help="only these workloads: documents (file names without .json), the bands "
                             f"{workloads_module.UNDER_1KB} and {workloads_module.FROM_1_TO_16KB}, "
                             f"and {workloads_module.CALLS_NAME} for the per-call table")
    parser.add_argument("--libraries", nargs="+", choices=contenders.LIBRARIES, default=contenders.LIBRARIES,
                        help="only these contenders (the fastest peer is then the fastest of those)")
    parser.add_argument("--modes", nargs="+", choices=modes.MODES, help="override the run mode's modes of timing")
    parser.add_argument("--repetitions", type=int, help="override the mode's number of repetitions")
    parser.add_argument("--batch", type=int, help="override the mode's passes per batch")
    parser.add_argument("--memory", action="store_true", help="also measure peak memory (always done by --full)")
    parser.add_argument("--no-chart", action="store_true", help="skip the PNG chart")
    parser.add_argument("--out", type=Path, default=OUT_DIR, help="where results.json and ratios.png go")
    parser.add_argument("--against", type=Path, metavar="RESULTS",
                        help="also print glimor's times over its own in an earlier results.json "
                             "(say, of another Python)")
    parser.add_argument("--targets", action="store_true",
                        help="then judge the run by the developers' targets (targets.py): "
                             "exit status 1 when one is missed")
    args = parser.parse_args()
    # Keeps the table in order with the progress notes on stderr when logged.
    sys.stdout.reconfigure(line_buffering=True)
    mode_name = args.mode or "short"
    settings = dict(RUN_MODES[mode_name])
    for name in ("modes", "repetitions", "batch"):
        if getattr(args, name):
            settings[name] = tuple(args.modes) if name == "modes" else getattr(args, name)

    started = time.monotonic()
    progress("preparing the workloads", milestone=True)
    workloads = workloads_module.load(args.documents)
    tabled = [w for w in workloads if w.kind != "call"]
    calls = [w for w in workloads if w.kind == "call"]
    ops = contenders.all_operations(args.libraries)
    progress("")
    if not any(not op.is_peer for op in ops):
        print(f"glimor is not built in {contenders.GLIMOR_DIR.relative_to(ROOT)}; timing the peers alone",
              file=sys.stderr)
    print(f"Python {platform.python_version()} on {cpu_name()}; {mode_name} mode: "
          f"{settings['repetitions']} repetitions of {settings['batch']}-pass batches, "
          f"modes {', '.join(settings['modes'])}")

    times, statuses = run_timings(workloads, ops, settings["modes"], settings["repetitions"], settings["batch"])
    rows = summarise(workloads, ops, times, statuses)
    if tabled:
        print_table(tabled, ops, rows, settings["modes"])
    if calls:
        print_calls(calls, rows)
    print_problems(rows)
    if args.against:
        print_against(rows, args.against)

    memory_rows = None
    if args.memory or mode_name == "full":
        import memory
        memory_rows = memory.measure_all()
        memory.print_table(memory_rows)

    args.out.mkdir(parents=True, exist_ok=True)
    results = {
        "mode": mode_name, **settings,
        "python": sys.version, "platform": platform.platform(), "cpu": cpu_name(),
        "libraries": library_versions(ops),
        "contenders": {d: [op.label for op in ops if op.direction == d] for d in contenders.DIRECTIONS},
        "workloads": [{"name": w.name, "kind": w.kind, "texts": len(w.texts), "values": len(w.values),
                       "average_bytes": w.average_bytes, "repeat": w.repeat} for w in workloads],
        "results": rows, "memory": memory_rows,
    }
    results_path = args.out / "results.json"
    results_path.write_text(json.dumps(results, indent=1) + "\n")
    written = [results_path]
    if not args.no_chart and tabled:
        chart_path = draw_chart(results_path, args.out / "ratios.png")
        written += [chart_path] if chart_path else []
    print(f"\nwrote {', '.join(str(p.relative_to(ROOT)) if p.is_relative_to(ROOT) else str(p) for p in written)}"
          f" in {time.monotonic() - started:.0f} s")
    if args.targets and not targets_module.judge(results):
        sys.exit(1)


if __name__ == "__main__":
    main()

"""Times glimor against its peers on the corpus and the generated documents.

All contenders run in this one process and take turns: each repetition runs a
small batch of every operation on every document before the next repetition
starts, so drift of the machine (clock speed, heat, other load) hits all of
them alike.  A measurement is the best call of a batch; the reported figure is
the median of the measurements over the repetitions, and its ratio to the
fastest peer (glimor is not a peer) on the same document and direction.

Before anything is timed, each operation's result on each document is checked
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
from dataclasses import dataclass
from pathlib import Path

import contenders
import gen_documents

ROOT = Path(__file__).resolve().parent.parent
CORPUS_DIR = Path(__file__).resolve().parent / "data"
OUT_DIR = ROOT / "build" / "bench"

# Short mode finishes in about a minute on a two-core machine; full mode
# takes more and longer repetitions for steadier medians, and adds memory.
MODES = {
    "short": {"repetitions": 7, "batch": 3},
    "full": {"repetitions": 21, "batch": 5},
}

# What glimor has to reach on the corpus documents: its time as a fraction
# of the fastest peer's.
TARGETS = {("loads", "glimor"): 0.90, ("dumps", "glimor dumpb"): 0.80, ("dumps", "glimor dumps"): 0.90}


@dataclass
class Document:
    name: str
    data: bytes
    value: object   # what json.loads makes of data, the input of the encoders
    expected: str   # repr(value), against which every result is checked
    corpus: bool


def load_documents(selected):
    corpus = sorted(CORPUS_DIR.glob("*.json"))
    generated = [n for n in gen_documents.DOCUMENTS if not selected or n in selected]
    paths = [p for p in corpus if not selected or p.stem in selected] + gen_documents.ensure(generated)
    unknown = set(selected or ()) - {p.stem for p in paths}
    if unknown:
        raise SystemExit(f"unknown documents: {', '.join(sorted(unknown))}")
    docs = []
    for path in paths:
        data = path.read_bytes()
        value = json.loads(data)
        docs.append(Document(path.stem, data, value, repr(value), path.parent == CORPUS_DIR))
    return docs


def check(op, doc):
    """("ok", None) when op gives the right result on doc, else a status and why.

    Results are compared by repr: for JSON values two reprs are equal exactly
    when the values are equal with the same types, key order and sign of zero,
    all of which == would let pass (1 == 1.0 == True, -0.0 == 0.0)."""
    try:
        if op.direction == "loads":
            ok = repr(op.call(doc.data)) == doc.expected
        else:
            ok = repr(json.loads(op.call(doc.value))) == doc.expected
    except Exception as e:
        return "refused", f"{type(e).__name__}: {str(e)[:100]}"
    return ("ok", None) if ok else ("differs", "result is not what json.loads gives")


def argument(op, doc):
    return doc.data if op.direction == "loads" else doc.value


def best_of_batch(op, arg, batch):
    best = math.inf
    for _ in range(batch):
        start = time.perf_counter()
        result = op.call(arg)
        elapsed = time.perf_counter() - start
        # Freeing the result is the caller's business, not the operation's.
        del result
        best = min(best, elapsed)
    return best


def run_timings(docs, ops, repetitions, batch):
    """Returns {(document, direction, label): [seconds per repetition]} for the
    pairs that passed the check, and {same key: (status, reason)} for all."""
    statuses = {}
    plan = []
    for doc in docs:
        runnable = []
        for op in ops:
            key = (doc.name, op.direction, op.label)
            statuses[key] = check(op, doc)
            if statuses[key][0] == "ok":
                runnable.append(op)
        plan.append((doc, runnable))

    # The documents live for the whole run; frozen, the collector skips them,
    # so a collection costs every contender the same small amount.
    gc.collect()
    gc.freeze()
    times = {}
    for rep in range(repetitions):
        if sys.stderr.isatty():
            print(f"\rrepetition {rep + 1}/{repetitions}", end="", file=sys.stderr, flush=True)
        for doc, runnable in plan:
            # Rotating the order keeps any one operation from always running
            # right after the same neighbour, whose leftovers (caches, freed
            # memory) it would otherwise always inherit.
            shift = rep % len(runnable) if runnable else 0
            for op in runnable[shift:] + runnable[:shift]:
                times.setdefault((doc.name, op.direction, op.label), []).append(
                    best_of_batch(op, argument(op, doc), batch))
    if sys.stderr.isatty():
        print(file=sys.stderr)
    gc.unfreeze()
    return times, statuses


def summarise(docs, ops, times, statuses):
    """One row per document, direction and operation, with the median and the
    ratio to the fastest peer of that document and direction."""
    rows = []
    for doc in docs:
        for direction in contenders.DIRECTIONS:
            group = [op for op in ops if op.direction == direction]
            medians = {op.label: statistics.median(times[(doc.name, direction, op.label)])
                       for op in group if (doc.name, direction, op.label) in times}
            peer_times = [medians[op.label] for op in group if op.is_peer and op.label in medians]
            fastest = min(peer_times) if peer_times else None
            for op in group:
                status, reason = statuses[(doc.name, direction, op.label)]
                median = medians.get(op.label)
                rows.append({
                    "document": doc.name, "direction": direction, "contender": op.label,
                    "status": status, "reason": reason, "median_s": median,
                    "ratio": median / fastest if median is not None and fastest else None,
                    "times_s": times.get((doc.name, direction, op.label), []),
                })
    return rows


def format_ms(seconds):
    ms = seconds * 1e3
    return f"{ms:.0f}" if ms >= 100 else f"{ms:.1f}" if ms >= 10 else f"{ms:.2f}"


def print_table(docs, ops, rows):
    index = {(r["document"], r["direction"], r["contender"]): r for r in rows}
    for direction in contenders.DIRECTIONS:
        labels = [op.label for op in ops if op.direction == direction]
        width = max(11, *(len(label) + 1 for label in labels))
        print(f"\n{direction}: median milliseconds per call, and the ratio to the fastest peer")
        print(f"{'document':<16}{'size':>8}" + "".join(f"{label:>{width}}" for label in labels))
        for doc in docs:
            cells = []
            for label in labels:
                row = index[(doc.name, direction, label)]
                if row["status"] != "ok":
                    cells.append(row["status"])
                elif row["ratio"] is None:
                    cells.append(format_ms(row["median_s"]))
                else:
                    cells.append(f"{format_ms(row['median_s'])} {row['ratio']:.2f}")
            size = f"{len(doc.data) / 1e6:.1f} MB"
            print(f"{doc.name:<16}{size:>8}" + "".join(f"{cell:>{width}}" for cell in cells))
    problems = [r for r in rows if r["status"] != "ok"]
    if problems:
        print("\nnot timed:")
        for r in problems:
            print(f"  {r['contender']} {r['direction']} {r['document']}: {r['status']}, {r['reason']}")


def target_report(docs, rows):
    """How glimor stands against its targets on the corpus documents."""
    index = {(r["document"], r["direction"], r["contender"]): r for r in rows}
    report = []
    for doc in (d for d in docs if d.corpus):
        for (direction, label), limit in TARGETS.items():
            row = index.get((doc.name, direction, label))
            if row is None:
                continue
            ratio = row["ratio"]
            report.append({"document": doc.name, "contender": label, "limit": limit, "ratio": ratio,
                           "met": ratio is not None and ratio <= limit})
    if report:
        print("\ntargets on the corpus (ratio to the fastest peer):")
        for t in report:
            shown = "n/a" if t["ratio"] is None else f"{t['ratio']:.2f}"
            print(f"  {t['document']:<16}{t['contender']:<14}{shown:>6} <= {t['limit']:.2f}  "
                  f"{'met' if t['met'] else 'MISSED'}")
    return report


COLOURS = {"glimor": "#d62728", "glimor dumpb": "#d62728", "glimor dumps": "#ff9896",
           "json": "#7f7f7f", "ujson": "#1f77b4", "rapidjson": "#2ca02c",
           "simplejson": "#9467bd", "msgspec": "#17becf"}


def draw_chart(docs, ops, rows, path, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FixedLocator, FormatStrFormatter, NullLocator

    index = {(r["document"], r["direction"], r["contender"]): r for r in rows}
    fig, axes = plt.subplots(len(contenders.DIRECTIONS), 1, figsize=(max(10, 1.2 * len(docs) + 4), 9))
    positions = range(len(docs))
    timed = [r["ratio"] for r in rows if r["ratio"]]
    # Room below 1 for whoever beats the fastest peer.
    bottom = min([0.5] + [0.8 * r for r in timed])
    for ax, direction in zip(axes, contenders.DIRECTIONS):
        labels = [op.label for op in ops if op.direction == direction]
        width = 0.8 / len(labels)
        for i, label in enumerate(labels):
            cells = [index[(doc.name, direction, label)] for doc in docs]
            xs = [p + (i - (len(labels) - 1) / 2) * width for p in positions]
            ax.bar(xs, [c["ratio"] or math.nan for c in cells], width, label=label, color=COLOURS.get(label))
            for x, cell in zip(xs, cells):
                if cell["status"] != "ok":
                    ax.text(x, bottom * 1.05, cell["status"], rotation=90, fontsize=7, ha="center", va="bottom")
        ax.axhline(1.0, color="black", linewidth=0.8)
        # A log scale keeps "twice as fast" and "twice as slow" the same size.
        ax.set_yscale("log")
        ax.set_ylim(bottom=bottom)
        ax.yaxis.set_major_locator(FixedLocator([2.0 ** e for e in range(-4, 7)]))
        ax.yaxis.set_major_formatter(FormatStrFormatter("%g"))
        ax.yaxis.set_minor_locator(NullLocator())
        ax.set_ylabel("time / fastest peer")
        ax.set_title(f"{direction} (lower is faster)")
        ax.set_xticks(list(positions), [doc.name for doc in docs], rotation=25, ha="right")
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
    parser.add_argument("--documents", nargs="+", metavar="NAME", help="only these documents (file names without .json)")
    parser.add_argument("--repetitions", type=int, help="override the mode's number of repetitions")
    parser.add_argument("--batch", type=int, help="override the mode's calls per batch")
    parser.add_argument("--memory", action="store_true", help="also measure peak memory (always done by --full)")
    parser.add_argument("--no-chart", action="store_true", help="skip the PNG chart")
    parser.add_argument("--out", type=Path, default=OUT_DIR, help="where results.json and ratios.png go")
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
    docs = load_documents(args.documents)
    ops = contenders.all_operations()
    if not any(not op.is_peer for op in ops):
        print(f"glimor is not built in {contenders.GLIMOR_DIR.relative_to(ROOT)}; timing the peers alone",
              file=sys.stderr)
    print(f"Python {platform.python_version()} on {cpu_name()}; {mode_name} mode: "
          f"{settings['repetitions']} repetitions of {settings['batch']}-call batches")

    times, statuses = run_timings(docs, ops, settings["repetitions"], settings["batch"])
    rows = summarise(docs, ops, times, statuses)
    print_table(docs, ops, rows)
    targets = target_report(docs, rows)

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
        "documents": [{"name": d.name, "bytes": len(d.data), "corpus": d.corpus} for d in docs],
        "results": rows, "targets": targets, "memory": memory_rows,
    }
    (args.out / "results.json").write_text(json.dumps(results, indent=1) + "\n")
    written = [args.out / "results.json"]
    if not args.no_chart:
        draw_chart(docs, ops, rows, args.out / "ratios.png",
                   f"Python {platform.python_version()}, {mode_name} mode, time relative to the fastest peer")
        written.append(args.out / "ratios.png")
    print(f"\nwrote {', '.join(str(p.relative_to(ROOT)) if p.is_relative_to(ROOT) else str(p) for p in written)}"
          f" in {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()

"""Draws the chart of a results.json that run.py wrote: each library's time
over the fastest peer's, by workload, the results kept for loads (the call
and the collections it causes, as a program that keeps what it parsed pays
them) and the values reused for dumps.

Kept apart from run.py so that a run on an interpreter without matplotlib
(Debian builds none for 3.13) can have its chart drawn by one that has it:

    python3.14 benchmarks/chart.py build/bench-3.13/results.json build/bench-3.13/ratios.png
"""

import json
import math
import sys
from pathlib import Path

COLOURS = {"glimor": "#d62728", "glimor dumpb": "#d62728", "glimor dumps": "#ff9896",
           "json": "#7f7f7f", "ujson": "#1f77b4", "rapidjson": "#2ca02c",
           "simplejson": "#9467bd", "msgspec": "#17becf"}
# The mode each direction is drawn in, and the one taken where a run has not
# timed it.
SHOWN = {"loads": ("kept", "reused"), "dumps": ("reused",)}


def draw(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FixedLocator, FormatStrFormatter, NullLocator

    workloads = [w for w in results["workloads"] if w["kind"] != "call"]
    rows = results["results"]
    index = {(r["workload"], r["direction"], r["mode"], r["contender"]): r for r in rows}
    timed_modes = {(r["direction"], r["mode"]) for r in rows}
    fig, axes = plt.subplots(len(SHOWN), 1, figsize=(max(10, 1.2 * len(workloads) + 4), 9))
    positions = range(len(workloads))
    names = {w["name"] for w in workloads}
    timed = [r["ratio"] for r in rows if r["ratio"] and r["workload"] in names]
    # Room below 1 for whoever beats the fastest peer.
    bottom = min([0.5] + [0.8 * r for r in timed])
    for ax, (direction, modes) in zip(axes, SHOWN.items()):
        mode = next((m for m in modes if (direction, m) in timed_modes), modes[-1])
        labels = results["contenders"][direction]
        width = 0.8 / len(labels)
        for i, label in enumerate(labels):
            cells = [index.get((w["name"], direction, mode, label)) for w in workloads]
            xs = [p + (i - (len(labels) - 1) / 2) * width for p in positions]
            ax.bar(xs, [(c and c["ratio"]) or math.nan for c in cells], width, label=label,
                   color=COLOURS.get(label))
            for x, cell in zip(xs, cells):
                if cell and cell["status"] != "ok":
                    ax.text(x, bottom * 1.05, cell["status"], rotation=90, fontsize=7, ha="center", va="bottom")
        ax.axhline(1.0, color="black", linewidth=0.8)
        # The small-document bands are a different measure (time per document
        # of many), so a line sets them apart from the whole documents.
        first_band = next((i for i, w in enumerate(workloads) if w["kind"] == "small"), 0)
        if first_band:
            ax.axvline(first_band - 0.5, color="grey", linewidth=0.8, linestyle=":")
        # A log scale keeps "twice as fast" and "twice as slow" the same size.
        ax.set_yscale("log")
        ax.set_ylim(bottom=bottom)
        ax.yaxis.set_major_locator(FixedLocator([2.0 ** e for e in range(-4, 7)]))
        ax.yaxis.set_major_formatter(FormatStrFormatter("%g"))
        ax.yaxis.set_minor_locator(NullLocator())
        ax.set_ylabel("time / fastest peer")
        what = {"kept": "results kept, the collections the call causes included",
                "reused": "the same values each call, results dropped"}[mode]
        ax.set_title(f"{direction}: {what} (lower is faster)")
        ax.set_xticks(list(positions), [w["name"] for w in workloads], rotation=25, ha="right")
        ax.grid(axis="y", alpha=0.3)
        ax.legend(fontsize="small", loc="upper left", bbox_to_anchor=(1.0, 1.0))
    python = results["python"].split()[0]
    fig.suptitle(f"Python {python}, {results['mode']} mode, time relative to the fastest peer")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(f"usage: {sys.argv[0]} RESULTS.json CHART.png")
    draw(json.loads(Path(sys.argv[1]).read_text()), Path(sys.argv[2]))


if __name__ == "__main__":
    main()

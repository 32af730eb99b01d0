"""The regression gate: counts glimor's instructions on every workload the
harness times (callgrind.py: the corpus and generated documents, the bands
of small documents and the per-call cases, loads and both encoders) and
holds the build to the counts committed in benchmarks/callgrind-baseline.json.

It fails where a count rose by more than RISE_LIMIT over the baseline's.  A
change that costs instructions on purpose remakes the baseline in the same
commit, with a line of reason:

    scripts/gate --update "the walk checks the depth on every container"

which records the reason beside the counts that rose.  The gate also
checks the baseline itself against the one it replaced (the previous
commit's, or the last commit's while the file has changes not yet
committed, which scripts/gate hands over with --before): every count that
the new baseline raises by more than RISE_LIMIT must be named by a reason
that the replaced baseline did not have, so a baseline is never raised
without its commit saying why.  A fall of more than FALL_NOTE is printed
for a look (a workload that no longer does its work also gets faster).

Counts depend on the compiler and the interpreter: the baseline records
their versions and valgrind's; where any differs the gate says so and
compares nothing (exit 0), and the baseline is remade in a commit of its
own.  Valgrind runs no AVX-512 code and tells the module its processor has
none, so the counts are those of the AVX2 bodies.
"""

import argparse
import json
import subprocess
import sys
import time
from pathlib import Path

import callgrind
import contenders

ROOT = Path(__file__).resolve().parent.parent
BASELINE = Path(__file__).resolve().parent / "callgrind-baseline.json"
# In percent, and compared in integers, so that a rise of exactly the limit
# passes on every machine.
RISE_LIMIT = 2
FALL_NOTE = 10
ABOUT = ("Instructions counted by benchmarks/callgrind.py for glimor's release build, per pass (divide by calls "
         "for one call); under valgrind the module runs its AVX2 bodies, never the AVX-512 ones. Remade by "
         "scripts/gate --update, whose reason for the counts that rose over the replaced baseline is in reasons.")


def current_versions():
    """The versions the counts depend on: the compiler that built the module,
    this interpreter, and valgrind."""
    compilers = json.loads((contenders.GLIMOR_DIR / "meson-info" / "intro-compilers.json").read_text())
    valgrind = subprocess.run(["valgrind", "--version"], capture_output=True, text=True).stdout.strip()
    return {"compiler": compilers["host"]["cpp"]["full_version"], "python": sys.version, "valgrind": valgrind}


def key_name(row):
    return f"{row['workload']} {row['contender']}"


def counts_of(rows):
    return {key_name(r): r for r in rows if r["status"] == "ok"}


def per_call(row):
    return row["instructions"] / row["calls"] if row["kind"] == "call" else row["instructions"]


def changes(before, after):
    """{key: (before's row, after's row)} for the keys counted in both."""
    return {k: (before[k], after[k]) for k in before if k in after}


def rose(old, new):
    return new["instructions"] * 100 > old["instructions"] * (100 + RISE_LIMIT)


def fell(old, new):
    return new["instructions"] * 100 < old["instructions"] * (100 - FALL_NOTE)


def shown(old, new):
    """A change as it is printed: per call for the per-call cases."""
    change = new["instructions"] / old["instructions"] - 1
    return f"{per_call(old):,.0f} -> {per_call(new):,.0f} instructions ({change:+.1%})"


def check_baseline_reasons(baseline, replaced):
    """Failure lines for each count the baseline raises over the one it
    replaced without a reason of its own."""
    if replaced is None:
        print("the baseline has no earlier version to be checked against; its reasons are not checked")
        return []
    if replaced["versions"] != baseline["versions"]:
        print("the baseline was remade for other versions; its reasons are not checked")
        return []
    own = [r for r in baseline.get("reasons", []) if r not in replaced.get("reasons", [])]
    named = {key for r in own for key in r.get("rose", {})}
    return [f"the baseline raises {key}, {shown(old, new)}, with no reason of its own"
            for key, (old, new) in changes(counts_of(replaced["counts"]), counts_of(baseline["counts"])).items()
            if rose(old, new) and key not in named]


def compare(baseline, rows):
    """Prints how rows stand against the baseline; returns the failure lines."""
    base, now = counts_of(baseline["counts"]), counts_of(rows)
    failures = [f"{key_name(r)}: {r['status']}, {r.get('reason')}" for r in rows if r["status"] != "ok"]
    failures += [f"{key}: not in the baseline (remake it)" for key in now if key not in base]
    for key in base:
        if key not in now and not any(key_name(r) == key for r in rows):
            print(f"  {key}: in the baseline, no longer counted")
    found = changes(base, now)
    for key, (old, new) in found.items():
        if rose(old, new):
            failures.append(f"{key}: {shown(old, new)}")
        elif fell(old, new):
            print(f"  fell, for a look: {key}: {shown(old, new)}")
    print(f"{len(found)} counts compared with the baseline: {sum(rose(o, n) for o, n in found.values())} "
          f"rose over {RISE_LIMIT} %, {sum(fell(o, n) for o, n in found.values())} fell over {FALL_NOTE} %")
    return failures


def update(baseline, rows, versions, reason):
    """Writes the baseline from rows; refuses (returns False) when counts rose
    over the old baseline and no reason is given."""
    if any(r["status"] != "ok" for r in rows):
        print("some counts failed; the baseline is left as it is")
        return False
    risen = {}
    if baseline is not None and baseline["versions"] == versions:
        risen = {key: [round(per_call(old)), round(per_call(new))]
                 for key, (old, new) in changes(counts_of(baseline["counts"]), counts_of(rows)).items()
                 if rose(old, new)}
    if risen and not reason:
        print("these counts rose; give the reason: scripts/gate --update \"REASON\"")
        for key, (old, new) in risen.items():
            print(f"  {key}: {old:,} -> {new:,}")
        return False
    reasons = [{"reason": reason, "rose": risen}] if reason else []
    BASELINE.write_text(json.dumps({"about": ABOUT, "versions": versions, "reasons": reasons, "counts": rows},
                                   indent=1) + "\n")
    print(f"wrote {BASELINE.relative_to(ROOT)}" + (f", {len(risen)} counts rose: {reason}" if risen else ""))
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--update", nargs="?", const="", metavar="REASON",
                        help="remake the baseline from this build (a reason is needed when a count rose)")
    parser.add_argument("--before", type=Path, metavar="BASELINE",
                        help="the baseline that the committed one replaced, for the check of its reasons")
    args = parser.parse_args()
    started = time.monotonic()
    if not any(contenders.GLIMOR_DIR.glob("glimor.*.so")):
        raise SystemExit(f"gate: glimor is not built in {contenders.GLIMOR_DIR}")
    baseline = json.loads(BASELINE.read_text()) if BASELINE.exists() else None
    versions = current_versions()
    if args.update is None:
        if baseline is None:
            print(f"gate: failed, there is no {BASELINE.relative_to(ROOT)} (scripts/gate --update makes it)")
            sys.exit(1)
        differ = [name for name in versions if baseline["versions"].get(name) != versions[name]]
        if differ:
            for name in differ:
                print(f"{name}: the baseline's is {baseline['versions'].get(name)!r}, this one is {versions[name]!r}")
            print("gate: the counts of other versions cannot be compared; nothing compared "
                  "(remake the baseline in a commit of its own)")
            return
    rows = callgrind.count("glimor")
    if args.update is not None:
        sys.exit(0 if update(baseline, rows, versions, args.update) else 1)
    replaced = json.loads(args.before.read_text()) if args.before and args.before.exists() else None
    failures = check_baseline_reasons(baseline, replaced) + compare(baseline, rows)
    for line in failures:
        print(f"  {line}")
    verdict = "failed" if failures else "passed"
    print(f"gate: {verdict}, {len(failures)} problems, in {time.monotonic() - started:.0f} s")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

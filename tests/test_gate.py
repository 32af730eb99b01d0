"""The regression gate's judgement (benchmarks/gate.py) on made-up counts:
which changes fail a build, which are only shown, and when a remade baseline
is accepted. Counting itself needs valgrind and is left to scripts/gate."""

import json
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent.parent / "benchmarks"))
import gate  # noqa: E402

VERSIONS = {"compiler": "c++ 1.0", "python": "3.14.0", "valgrind": "valgrind-3.0"}


def row(workload, instructions, contender="glimor", kind="corpus", calls=1, status="ok"):
    direction = "loads" if contender == "glimor" else "dumps"
    found = {"workload": workload, "kind": kind, "contender": contender, "direction": direction,
             "calls": calls, "status": status}
    return {**found, "instructions": instructions} if status == "ok" else {**found, "reason": "crashed"}


def baseline(counts, reasons=(), versions=VERSIONS):
    return {"about": "", "versions": dict(versions), "reasons": list(reasons),
            "counts": [row(w, n) for w, n in counts.items()]}


@pytest.mark.parametrize("before, after, failures", [
    ({"a": 1000}, {"a": 1020}, []),                     # 2 % exactly is allowed
    ({"a": 1000}, {"a": 1021}, ["a glimor: 1,000 -> 1,021"]),
    ({"a": 1000}, {"a": 800}, []),                      # a fall is shown, never failed
    ({"a": 1000, "b": 10}, {"a": 1000, "b": 11}, ["b glimor: 10 -> 11"]),
    ({"a": 1000}, {"a": 1000, "new": 5}, ["new glimor: not in the baseline"]),
    ({"a": 1000, "gone": 5}, {"a": 1000}, []),
])
def test_compare_fails_on_rises_alone(before, after, failures, capsys):
    found = gate.compare(baseline(before), [row(w, n) for w, n in after.items()])
    assert len(found) == len(failures)
    for line, start in zip(found, failures):
        assert line.startswith(start)
    if after.get("a", 1000) < 900:
        assert "fell, for a look: a glimor" in capsys.readouterr().out


def test_compare_fails_on_a_count_that_failed_and_judges_per_call_cases_whole():
    per_call = row("loads(b'0')", 20000 * 51 + 1, kind="call", calls=20000)
    failed = row("a", 0, status="failed")
    old = {**baseline({"a": 1000}), "counts": [row("a", 1000), row("loads(b'0')", 20000 * 50, kind="call",
                                                                     calls=20000)]}
    found = gate.compare(old, [failed, per_call])
    assert [line.split(":")[0] for line in found] == ["a glimor", "loads(b'0') glimor"]
    # Shown per call, judged on the whole pass.
    assert "50 -> 51 instructions" in found[1]


@pytest.mark.parametrize("replaced, current, failures", [
    # No rise: nothing to explain.
    (baseline({"a": 1000}), baseline({"a": 1010}), 0),
    # A rise named by a reason of this baseline's own.
    (baseline({"a": 1000}), baseline({"a": 1100}, [{"reason": "why", "rose": {"a glimor": [1000, 1100]}}]), 0),
    # A rise and no reason.
    (baseline({"a": 1000}), baseline({"a": 1100}), 1),
    # A reason that names another count.
    (baseline({"a": 1000, "b": 5}), baseline({"a": 1100, "b": 6}, [{"reason": "b", "rose": {"b glimor": [5, 6]}}]), 1),
    # The reason was already there: an older commit's, not this one's.
    (baseline({"a": 1000}, [{"reason": "old", "rose": {"a glimor": [900, 1000]}}]),
     baseline({"a": 1100}, [{"reason": "old", "rose": {"a glimor": [900, 1000]}}]), 1),
    # Remade for other versions, or new: nothing to check against.
    (baseline({"a": 1000}, versions={**VERSIONS, "python": "3.14.1"}), baseline({"a": 2000}), 0),
    (None, baseline({"a": 2000}), 0),
])
def test_a_raised_baseline_needs_a_reason_of_its_own(replaced, current, failures):
    assert len(gate.check_baseline_reasons(current, replaced)) == failures


def test_update_asks_for_a_reason_only_when_a_count_rose(tmp_path, monkeypatch):
    path = tmp_path / "baseline.json"
    monkeypatch.setattr(gate, "BASELINE", path)
    monkeypatch.setattr(gate, "ROOT", tmp_path)
    old = baseline({"a": 1000, "b": 1000})

    assert gate.update(old, [row("a", 1010), row("b", 900)], VERSIONS, "")
    assert json.loads(path.read_text())["reasons"] == []

    path.unlink()
    assert not gate.update(old, [row("a", 1100), row("b", 1000)], VERSIONS, "")
    assert not path.exists()
    assert not gate.update(old, [row("a", 1000), row("b", 0, status="failed")], VERSIONS, "anything")
    assert not path.exists()

    assert gate.update(old, [row("a", 1100), row("b", 1000)], VERSIONS, "a does more")
    written = json.loads(path.read_text())
    assert written["reasons"] == [{"reason": "a does more", "rose": {"a glimor": [1000, 1100]}}]
    assert written["versions"] == VERSIONS
    # What update writes is what the check of reasons accepts.
    assert gate.check_baseline_reasons(written, old) == []

    # Other versions: the counts cannot be compared, so nothing rose.
    assert gate.update(old, [row("a", 5000), row("b", 1000)], {**VERSIONS, "compiler": "c++ 2.0"}, "")

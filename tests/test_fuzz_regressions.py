"""Every input a fuzz harness ever failed on, replayed through the check that
harness applies, so that a fault found once stays fixed.

`scripts/fuzz --long` minimises each failing input into
tests/fuzz_regressions/HARNESS/ (named by its content) for this test to
pick up; an input found by a short run can be copied there by hand from
build/fuzz/crashes/. parse_validate drives the parsing engine alone from
C++; its inputs are replayed through the whole module's check, which runs
the same engine through loadb and Fragment.
"""

import importlib
import pathlib
import sys

import pytest

FOLDER = pathlib.Path(__file__).parent / "fuzz_regressions"
FUZZ = pathlib.Path(__file__).parent.parent / "fuzz"

# The Python check of each harness: module in fuzz/, function.
CHECKS = {
    "parse_validate": ("input_checks", "check"),
    "through_python": ("input_checks", "check"),
    "through_dumps": ("dumps_checks", "check"),
}

INPUTS = sorted(p for p in FOLDER.glob("*/*") if p.is_file())
# With nothing kept yet, one skipped case says so (rather than pytest's
# "got empty parameter set").
CASES = [pytest.param(p, id=f"{p.parent.name}/{p.name[:12]}") for p in INPUTS] or [
    pytest.param(None, marks=pytest.mark.skip(reason="no fuzz harness has failed on an input kept in "
                                                     "tests/fuzz_regressions yet"), id="none-kept")]


def harness_check(harness):
    assert harness in CHECKS, f"no check known for the harness {harness}"
    if str(FUZZ) not in sys.path:
        sys.path.insert(0, str(FUZZ))
    module, function = CHECKS[harness]
    return getattr(importlib.import_module(module), function)


@pytest.mark.parametrize("path", CASES)
def test_past_failure_passes(path):
    harness_check(path.parent.name)(path.read_bytes())

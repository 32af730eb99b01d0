"""Every test imports glimor from the build that scripts/test just made, or
from the package installed into the running interpreter's environment, and
hypothesis draws the same examples on every run.

GLIMOR_BUILD_DIR names the build; GLIMOR_INSTALLED=1 instead asks for the
installed package (scripts/wheels runs the suite so in a venv for each wheel
it makes). Either way the module must come from where it was asked for: a
stray copy found first on the path would test the wrong code.
"""

import os
import pathlib
import sys
import sysconfig

_build = os.environ.get("GLIMOR_BUILD_DIR")
_installed = os.environ.get("GLIMOR_INSTALLED") == "1"
if bool(_build) == _installed:
    raise RuntimeError("run the tests with scripts/test (GLIMOR_BUILD_DIR names the fresh build), "
                       "or set GLIMOR_INSTALLED=1 alone to test the installed package")
if _build:
    sys.path.insert(0, _build)

import glimor  # noqa: E402
import pytest  # noqa: E402

from hypothesis import settings  # noqa: E402

# The same examples on every run, and none remembered from earlier runs, so
# that a CI run can be repeated exactly: a failure found once is found again.
settings.register_profile("repeatable", derandomize=True, database=None)
settings.load_profile("repeatable")
# scripts/test-cross runs the tests under an emulator (--hypothesis-profile
# emulated), where every example is many times slower: a per-example deadline
# would time the emulator instead of the code.
settings.register_profile("emulated", settings.get_profile("repeatable"), deadline=None)

_expected = _build or sysconfig.get_paths()["platlib"]
if pathlib.Path(glimor.__file__).parent.resolve() != pathlib.Path(_expected).resolve():
    raise RuntimeError(f"imported glimor from {glimor.__file__}, not from {_expected}")


def pytest_collection_modifyitems(items):
    # The quick loop (scripts/test --quick) leaves out what takes seconds
    # each: the property tests and the million-level documents.
    for item in items:
        function = getattr(item, "function", None)
        if getattr(function, "is_hypothesis_test", False) or "million_levels" in item.name:
            item.add_marker(pytest.mark.slow)

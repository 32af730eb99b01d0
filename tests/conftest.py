"""Every test imports glimor from the build that scripts/test just made."""

import os
import pathlib
import sys

_build = os.environ.get("GLIMOR_BUILD_DIR")
if not _build:
    raise RuntimeError("run the tests with scripts/test (GLIMOR_BUILD_DIR names the fresh build)")
sys.path.insert(0, _build)

import glimor  # noqa: E402

if pathlib.Path(glimor.__file__).parent.resolve() != pathlib.Path(_build).resolve():
    raise RuntimeError(f"imported glimor from {glimor.__file__}, not from {_build}")

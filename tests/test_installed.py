"""What a user installs from a wheel: the files it puts in the environment
and the tags pip chose it by. The rest of the suite, run against the same
installed module, judges the module itself.

These run only against an installed package (GLIMOR_INSTALLED=1, as
scripts/wheels runs the suite in a venv for each wheel).
"""

import importlib.metadata
import os
import pathlib
import platform
import sys
import sysconfig

import pytest

import glimor

if os.environ.get("GLIMOR_INSTALLED") != "1":
    pytest.skip("judges an installed package (GLIMOR_INSTALLED=1)", allow_module_level=True)

REPO = pathlib.Path(__file__).resolve().parent.parent
DIST = importlib.metadata.distribution("glimor")


def test_installs_the_module_and_its_stubs_and_nothing_else():
    files = {str(f) for f in DIST.files if not str(f).startswith(f"glimor-{DIST.version}.dist-info/")}
    # A wheel that grafted a library in (auditwheel does so for any it
    # finds outside the policy) would add a glimor.libs folder here.
    assert files == {"glimor" + sysconfig.get_config_var("EXT_SUFFIX"), "glimor-stubs/__init__.pyi"}
    installed = pathlib.Path(sysconfig.get_paths()["platlib"])
    assert pathlib.Path(glimor.__file__) == installed / ("glimor" + sysconfig.get_config_var("EXT_SUFFIX"))
    stub = installed / "glimor-stubs" / "__init__.pyi"
    assert stub.read_bytes() == (REPO / "stubs" / "glimor-stubs" / "__init__.pyi").read_bytes()


def test_tagged_for_this_interpreter_and_the_oldest_manylinux_it_meets():
    wheel = DIST.read_text("WHEEL")
    fields = [line.split(": ", 1) for line in wheel.splitlines() if ": " in line]
    tags = sorted(value for key, value in fields if key == "Tag")
    assert ("Root-Is-Purelib", "false") in [tuple(f) for f in fields]
    python = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    machine = platform.machine()
    # glibc 2.17 is what every symbol version the module needs dates from
    # (memcpy@GLIBC_2.14 is the newest); manylinux2014 is the same policy's
    # older name, kept so that older installers take the wheel too.
    assert tags == [f"{python}-{python}-manylinux2014_{machine}", f"{python}-{python}-manylinux_2_17_{machine}"]

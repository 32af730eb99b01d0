"""The module's surface: names, docstrings, signatures, symbol table."""

import inspect
import shutil
import subprocess
import sys

import pytest

import glimor


def test_public_names_and_doc():
    assert glimor.__all__ == ["loads", "load", "loadb", "dumps", "dumpb", "dump", "Fragment"]
    # Nothing public beyond what __all__ lists.
    assert sorted(name for name in vars(glimor) if not name.startswith("_")) == sorted(glimor.__all__)
    assert glimor.__doc__ == ""


def test_signatures():
    expected = {
        "loads": "(json, *, object_hook=None, depth_limit=None)",
        "loadb": "(json, *, object_hook=None, depth_limit=None)",
        "load": "(file, *, object_hook=None, depth_limit=None)",
        "dumps": "(value, *, object_hook=None, check_circular=True)",
        "dumpb": "(value, *, object_hook=None, check_circular=True)",
        "dump": "(value, file, *, object_hook=None, check_circular=True)",
    }
    for name, sig in expected.items():
        func = getattr(glimor, name)
        assert str(inspect.signature(func)) == sig
        assert func.__module__ == "glimor"
        assert func.__self__ is glimor


@pytest.mark.parametrize("name", glimor.__all__)
def test_help_text_starts_with_a_summary_not_the_signature(name):
    # The interpreter takes the signature line and its "--" marker off the
    # docstring only when they are laid out exactly; otherwise help() shows
    # them as text and the signature is lost.
    doc = getattr(glimor, name).__doc__
    summary, _, body = doc.partition("\n\n")
    assert "\n" not in summary and summary.endswith(".") and body
    assert not doc.startswith(name + "(") and "\n--\n" not in doc


def test_reimport_returns_same_module():
    # A second initialisation in the same interpreter hands back the same object.
    import importlib.util

    found = importlib.util.spec_from_file_location("glimor", glimor.__file__)
    again = importlib.util.module_from_spec(found)
    assert again is glimor


def test_subinterpreter_refused():
    # _interpreters is the layer under concurrent.interpreters (3.14 on) and
    # the same on every supported version: exec hands back what the
    # subinterpreter raised, or None. An isolated subinterpreter refuses the
    # module before it runs; one that shares the main interpreter's state
    # runs its initialisation, which refuses in its own words.
    folder = str(glimor.__file__.rsplit('/', 1)[0])
    code = f"""
import sys
sys.path.insert(0, {folder!r})
import glimor, _interpreters
for config in ("isolated", "legacy"):
    interp = _interpreters.create(config)
    failure = _interpreters.exec(interp, "import sys; sys.path.insert(0, {folder!r}); import glimor")
    _interpreters.destroy(interp)
    print(f"{{failure.type.__name__}}: {{failure.msg}}" if failure else "imported")
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    isolated, legacy = out.stdout.splitlines()
    assert isolated.startswith("ImportError: ")
    assert legacy == "ImportError: glimor does not support subinterpreters"


# Run in a fresh interpreter: makes the module with each allocation from
# the given point on failing alone ("one") or with all that follow it
# ("all"), one point after another until the module is made; prints that
# point and how many times the Fragment type could not be made. Each failed
# start-up must raise MemoryError, or the RuntimeError of a Fragment type
# that could not be made, caused by one; the module made at the end must
# work.
_START_UP = """
import importlib.util, sys
import _testcapi

def main(path, mode, point):
    found = importlib.util.spec_from_file_location("glimor", path)
    type_failures = 0
    while True:
        _testcapi.set_nomemory(point, point + 1 if mode == "one" else 0)
        try:
            module = found.loader.create_module(found)
            failure = None
        except BaseException as e:
            failure = e
        finally:
            _testcapi.remove_mem_hooks()
        if failure is None:
            break
        if type(failure) is RuntimeError:
            assert str(failure) == "An error occurred while initializing class Fragment", failure
            failure = failure.__cause__
            type_failures += 1
        assert type(failure) is MemoryError, repr(failure)
        point += 1
    assert found.loader.create_module(found) is module
    assert module.dumpb([module.Fragment(b"[1]"), {"a": module.loads(b'"x"')}]) == b'[[1],{"a":"x"}]'
    print(point, type_failures)

main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
"""


def test_start_up_fails_cleanly_when_memory_runs_out():
    # Every allocation of the module's start-up fails in turn, alone and
    # with all that follow it: the import fails with MemoryError and leaves
    # nothing behind that keeps a later one from succeeding. A failure
    # that the start-up survives ends a child early; the next one goes on
    # from the point after it.
    pytest.importorskip("_testcapi")

    def made_at(mode, start):
        child = subprocess.run([sys.executable, "-c", _START_UP, glimor.__file__, mode, str(start)],
                               capture_output=True, text=True)
        assert child.returncode == 0, child.stderr
        point, type_failures = map(int, child.stdout.split())
        return point, type_failures

    end, _ = made_at("all", 0)
    point = 0
    type_failures = 0
    while point < end:
        point, seen = made_at("one", point)
        point += 1
        type_failures += seen
    # The Fragment type is made last: the failures reached the whole start-up.
    assert type_failures > 0


# A foreign root that the kernel runs without an emulator (i386 on x86-64)
# is chrooted into, and has no binutils of its own.
@pytest.mark.skipif(shutil.which("nm") is None, reason="no nm here to list the symbols")
def test_only_init_symbol_exported():
    out = subprocess.run(["nm", "-D", "--defined-only", glimor.__file__], capture_output=True, text=True,
                         check=True)
    symbols = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_glimor"]

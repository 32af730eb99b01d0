"""The module's surface: names, docstrings, signatures, symbol table."""

import inspect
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
    # subinterpreter raised, or None.
    folder = str(glimor.__file__.rsplit('/', 1)[0])
    code = f"""
import sys
sys.path.insert(0, {folder!r})
import glimor, _interpreters
interp = _interpreters.create()
failure = _interpreters.exec(interp, "import sys; sys.path.insert(0, {folder!r}); import glimor")
_interpreters.destroy(interp)
print(failure.type.__name__ if failure else "imported")
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "ImportError"


def test_only_init_symbol_exported():
    out = subprocess.run(["nm", "-D", "--defined-only", glimor.__file__], capture_output=True, text=True,
                         check=True)
    symbols = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_glimor"]

"""The module's surface: names, docstrings, signatures, symbol table."""

import inspect
import subprocess
import sys

import glimor


def test_public_names_and_doc():
    assert glimor.__all__ == ["loads", "load", "loadb", "dumps", "dumpb", "dump", "Fragment"]
    assert glimor.__doc__ == ""
    for name in glimor.__all__:
        assert getattr(glimor, name) is not None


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


def test_docstrings_start_with_summary():
    assert glimor.loads.__doc__.startswith("Deserialize a JSON-encoded value.")
    assert glimor.load.__doc__.startswith("Deserialize a JSON-encoded value from a file-like object.")
    assert glimor.dumps.__doc__.startswith("Serialize a value into a JSON `str`.")
    assert glimor.dumpb.__doc__.startswith("Serialize a value into a UTF-8 encoded JSON `bytes`.")
    assert glimor.dump.__doc__.startswith("Serialize a value into file-like object.")


def test_reimport_returns_same_module():
    # A second initialisation in the same interpreter hands back the same object.
    import importlib.util

    found = importlib.util.spec_from_file_location("glimor", glimor.__file__)
    again = importlib.util.module_from_spec(found)
    assert again is glimor


def test_subinterpreter_refused():
    code = f"""
import sys
sys.path.insert(0, {str(glimor.__file__.rsplit('/', 1)[0])!r})
import glimor
from concurrent import interpreters
interp = interpreters.create()
try:
    interp.exec("import sys; sys.path.insert(0, {str(glimor.__file__.rsplit('/', 1)[0])!r}); import glimor")
except interpreters.ExecutionFailed as e:
    print(e.excinfo.type.__name__)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "ImportError"


def test_only_init_symbol_exported():
    out = subprocess.run(["nm", "-D", "--defined-only", glimor.__file__], capture_output=True, text=True,
                         check=True)
    symbols = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_glimor"]

"""How the outcome of a call is judged, by the tests and by the
through_python fuzz harness (fuzz/input_checks.py) alike.

- same(a, b): equal values of identical types all the way down.
- offset_of(exc): the input offset in the one note of a parse error.
- outcome(func, arg) and same_outcome(a, b): a call's value or parse error,
  in a form that compares.
- check_fragment(data, loaded, make): Fragment accepts exactly what loadb
  accepts, with the same error and offset, apart from its two differences
  by design.
"""

import math

import glimor

NOTE = "at input location "


def same(a, b):
    """Equal values of identical types all the way down (-0.0 is not 0.0),
    compared without recursion so that deep documents cannot overflow."""
    stack = [(a, b)]
    while stack:
        x, y = stack.pop()
        if type(x) is not type(y):
            return False
        if type(x) is list:
            if len(x) != len(y):
                return False
            stack.extend(zip(x, y))
        elif type(x) is dict:
            if list(x) != list(y):
                return False
            stack.extend((x[k], y[k]) for k in x)
        elif type(x) is float:
            if x != y or math.copysign(1, x) != math.copysign(1, y):
                return False
        elif x != y:
            return False
    return True


def offset_of(exc):
    notes = getattr(exc, "__notes__", None)
    assert notes and len(notes) == 1 and notes[0].startswith(NOTE), (exc, notes)
    return int(notes[0][len(NOTE):])


def outcome(func, arg, **kwargs):
    """("ok", value) or ("error", exception class, message, offset); the
    message only of a plain ValueError, since the interpreter words its own."""
    try:
        return ("ok", func(arg, **kwargs))
    except ValueError as exc:
        return ("error", type(exc), str(exc) if type(exc) is ValueError else None, offset_of(exc))


def same_outcome(a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "ok":
        return same(a[1], b[1])
    return a[1:] == b[1:]


def digit_limit_error(result):
    return result[0] == "error" and result[1] is ValueError and "integer string conversion" in result[2]


def check_fragment(data, loaded, make):
    """make(data) builds a Fragment; loaded is outcome(glimor.loadb, data)
    under the same depth limit. The differences by design: invalid UTF-8 in
    a string is a ValueError "invalid UTF-8 encoding" where loadb has the
    interpreter's UnicodeDecodeError (same offset), and integers past the
    interpreter's digit limit pass, since Fragment converts none."""
    try:
        fragment = make(data)
    except ValueError as exc:
        assert type(exc) is ValueError, exc
        offset = offset_of(exc)
        assert loaded[0] == "error", f"Fragment refused what loadb accepts: {exc}"
        if digit_limit_error(loaded):
            # loadb stopped at the long integer, which Fragment passes.
            assert offset >= loaded[3], (exc, offset, loaded)
        elif str(exc) == "invalid UTF-8 encoding" and loaded[1] is UnicodeDecodeError:
            assert loaded[3] == offset, (exc, offset, loaded)
        else:
            assert loaded[1:] == (ValueError, str(exc), offset), (exc, offset, loaded)
        return
    assert loaded[0] == "ok" or digit_limit_error(loaded), f"Fragment accepted what loadb refuses: {loaded}"
    assert glimor.dumpb(fragment) == data
    assert glimor.dumpb([fragment, fragment]) == b"[" + data + b"," + data + b"]"

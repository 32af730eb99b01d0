"""What fuzz/through_python.cpp checks for every input, through the module.

check(data) raises AssertionError (or lets any unexpected exception through)
when glimor breaks one of its promises for these bytes:

- loads and loadb return a value or raise ValueError (UnicodeDecodeError
  included, and the interpreter's integer digit limit, also a ValueError);
  never RecursionError, SystemError or anything else. Every parse error
  carries exactly one note with an offset inside the input.
- the str form of valid UTF-8 bytes, and load() of a file holding them,
  give the same value, or fail with the same exception and offset (offsets
  count bytes in both).
- a value that was returned serializes with dumps and dumpb, and loads of
  that text gives the same value again, type for type.
- Fragment accepts exactly what loadb accepts, with the same error and
  offset, apart from the two documented differences: invalid UTF-8 in a
  string (ValueError "invalid UTF-8 encoding" against the interpreter's
  UnicodeDecodeError, same offset) and integers past the digit limit
  (accepted by Fragment); also under a small depth limit that varies with
  the input. A fragment round-trips through dumpb unchanged.
"""

import io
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
    """("ok", value) or ("error", exception class, message, offset)."""
    try:
        return ("ok", func(arg, **kwargs))
    except ValueError as exc:
        return ("error", type(exc), str(exc) if type(exc) is ValueError else None, offset_of(exc))


def digit_limit_error(result):
    return result[0] == "error" and result[1] is ValueError and "integer string conversion" in result[2]


def check(data):
    result = outcome(glimor.loadb, data)
    if result[0] == "error":
        assert 0 <= result[3] <= len(data), result
    assert same_outcome(result, outcome(glimor.loads, data)), "loads and loadb disagree"
    assert same_outcome(result, outcome(glimor.load, io.BytesIO(data))), "load and loadb disagree"

    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    if text is not None:
        assert same_outcome(result, outcome(glimor.loads, text)), "str and bytes input disagree"

    if result[0] == "ok":
        value = result[1]
        dumped = glimor.dumps(value)
        assert glimor.dumpb(value) == dumped.encode("utf-8")
        assert same(glimor.loads(dumped), value), "dumps does not round-trip"

    check_fragment(data, result, glimor.Fragment)
    # Depth limits from 1 (refuses everything) up, chosen by the input.
    limit = 1 + len(data) % 7
    check_fragment(data, outcome(glimor.loadb, data, depth_limit=limit),
                   lambda d: glimor.Fragment(d, depth_limit=limit))


def same_outcome(a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "ok":
        return same(a[1], b[1])
    return a[1:] == b[1:]


def check_fragment(data, loaded, make):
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
            # The interpreter refuses the string loadb built from these bytes.
            assert loaded[3] == offset, (exc, offset, loaded)
        else:
            assert loaded[1:] == (ValueError, str(exc), offset), (exc, offset, loaded)
        return
    assert loaded[0] == "ok" or digit_limit_error(loaded), f"Fragment accepted what loadb refuses: {loaded}"
    assert glimor.dumpb(fragment) == data
    assert glimor.dumpb([fragment, fragment]) == b"[" + data + b"," + data + b"]"

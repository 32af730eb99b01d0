"""Small assertions shared by the test modules."""

import math

import pytest


def offset_of(exc):
    """The byte offset of a parse error, read from its one note."""
    notes = getattr(exc, "__notes__", None)
    assert notes and len(notes) == 1, notes
    prefix = "at input location "
    assert notes[0].startswith(prefix), notes
    return int(notes[0][len(prefix):])


def raises_at(func, doc, exc_type, message, offset, **kwargs):
    """Calls func(doc) and checks the exception's class, text and offset."""
    with pytest.raises(exc_type) as info:
        func(doc, **kwargs)
    if message is not None:
        assert str(info.value) == message
    assert offset_of(info.value) == offset
    return info.value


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

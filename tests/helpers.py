"""Small assertions shared by the test modules."""

import io

import pytest

import glimor
from outcomes import offset_of


def raises_at(func, doc, exc_type, message, offset, **kwargs):
    """Calls func(doc) and checks the exception's class, text and offset."""
    with pytest.raises(exc_type) as info:
        func(doc, **kwargs)
    if message is not None:
        assert str(info.value) == message
    assert offset_of(info.value) == offset
    return info.value


def refused_alike(doc, message, offset):
    """loads and loadb (given the bytes doc, and its str form where it has
    one) and Fragment all refuse doc with a plain ValueError of this message
    at this offset; unvalidated, Fragment passes it on unchanged."""
    calls = [(glimor.loads, doc), (glimor.loadb, doc), (glimor.Fragment, doc)]
    try:
        text = doc.decode()
    except UnicodeDecodeError:
        pass
    else:
        calls += [(glimor.loads, text), (glimor.loadb, text)]
    for func, form in calls:
        exc = raises_at(func, form, ValueError, message, offset)
        assert type(exc) is ValueError and exc.args == (message,)
    assert glimor.dumpb(glimor.Fragment(doc, validate=False)) == doc


def outcome(call):
    """What call() comes to: ("ok", its result) or ("error", the exception's
    type, its text), so that two ways of writing a value compare whole."""
    try:
        return ("ok", call())
    except Exception as exc:  # noqa: BLE001 - what is raised is what is judged
        return ("error", type(exc), str(exc))


def dump_text(value, **kwargs):
    """glimor.dump's text, written to a StringIO."""
    f = io.StringIO()
    glimor.dump(value, f, **kwargs)
    return f.getvalue()

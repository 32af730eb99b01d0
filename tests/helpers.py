"""Small assertions shared by the test modules."""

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

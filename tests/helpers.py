"""Small assertions shared by the test modules."""

import pytest

from outcomes import offset_of


def raises_at(func, doc, exc_type, message, offset, **kwargs):
    """Calls func(doc) and checks the exception's class, text and offset."""
    with pytest.raises(exc_type) as info:
        func(doc, **kwargs)
    if message is not None:
        assert str(info.value) == message
    assert offset_of(info.value) == offset
    return info.value

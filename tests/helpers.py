"""Small assertions shared by the test modules."""

import pathlib
import sys

import pytest

# The fuzzers judge outcomes with the same two helpers; one copy serves both.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "fuzz"))
from input_checks import offset_of, same  # noqa: E402,F401


def raises_at(func, doc, exc_type, message, offset, **kwargs):
    """Calls func(doc) and checks the exception's class, text and offset."""
    with pytest.raises(exc_type) as info:
        func(doc, **kwargs)
    if message is not None:
        assert str(info.value) == message
    assert offset_of(info.value) == offset
    return info.value

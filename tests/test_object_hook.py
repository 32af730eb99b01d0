"""object_hook on the parsing side: when it runs, what it replaces, failures."""

import pytest

import glimor
from helpers import raises_at


def test_hook_replaces_every_object_innermost_first():
    seen = []

    def hook(d):
        seen.append(dict(d))
        return None

    assert glimor.loads('[{}, {"x": {}}]', object_hook=hook) == [None, None]
    assert seen == [{}, {}, {"x": None}]


def test_hook_result_takes_dict_place():
    assert glimor.loads('{"a": {"b": 1}}', object_hook=lambda d: sorted(d.items())) == [("a", [("b", 1)])]


NESTED = '{"a": {"b": {"c": {}}}, "d": [{"e": 1}]}'


# The n-th call of the hook (innermost objects first) raises; the exception
# comes through with the offset just past that object's closing brace.
@pytest.mark.parametrize("doc, failing_call, offset", [
    ("[1, {}]", 1, 6),
    ('{"a": {"bad": 1}}', 1, 16),
    (NESTED, 1, 20), (NESTED, 2, 21), (NESTED, 3, 22), (NESTED, 4, 38), (NESTED, 5, 40),
])
def test_hook_exception_carries_the_offset_of_its_object(doc, failing_call, offset):
    class Boom(Exception):
        pass

    calls = []

    def hook(d):
        calls.append(d)
        if len(calls) == failing_call:
            raise Boom("no")
        return d

    exc = raises_at(glimor.loads, doc, Boom, "no", offset, object_hook=hook)
    assert type(exc) is Boom and len(calls) == failing_call


def test_hook_runs_before_trailing_content_check():
    calls = []

    def hook(d):
        calls.append(d)
        return d

    raises_at(glimor.loads, "{} x", ValueError, "expected EOF", 3, object_hook=hook)
    assert calls == [{}]


def test_keys_are_distinct_objects():
    a, b = glimor.loads('[{"key": 1}, {"key": 2}]')
    (ka,), (kb,) = a.keys(), b.keys()
    assert ka == kb and ka is not kb


def test_collector_state_is_left_as_found():
    import gc

    seen = []
    assert gc.isenabled()
    try:
        for doc in ("[[1], {}]", "[[1], {"):
            for enabled in (True, False):
                gc.enable() if enabled else gc.disable()
                try:
                    glimor.loads(doc)
                except ValueError:
                    pass
                assert gc.isenabled() is enabled
        gc.enable()
        glimor.loads("[{}]", object_hook=lambda d: seen.append(gc.isenabled()) or d)
    finally:
        gc.enable()
    assert seen == [True]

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


def test_hook_exception_carries_offset():
    class Boom(Exception):
        pass

    def hook(d):
        raise Boom("no")

    exc = raises_at(glimor.loads, "[1, {}]", Boom, "no", 6, object_hook=hook)
    assert type(exc) is Boom


def test_hook_runs_before_trailing_content_check():
    calls = []

    def hook(d):
        calls.append(d)
        return d

    raises_at(glimor.loads, "{} x", ValueError, "expected EOF", 3, object_hook=hook)
    assert calls == [{}]


def test_hook_may_call_loads():
    def hook(d):
        return glimor.loads('{"inner": 1}') if d else d

    assert glimor.loads('[{"a": 1}]', object_hook=hook) == [{"inner": 1}]


def test_keys_are_distinct_objects():
    a, b = glimor.loads('[{"key": 1}, {"key": 2}]')
    (ka,), (kb,) = a.keys(), b.keys()
    assert ka == kb and ka is not kb


def test_explicit_none_means_no_hook():
    assert glimor.loads(b"1", object_hook=None, depth_limit=None) == 1
    assert glimor.loads(json=b"[1]") == [1]


def test_nested_hook_exception_offset():
    def hook(d):
        if "bad" in d:
            raise KeyError("bad")
        return d

    with pytest.raises(KeyError) as info:
        glimor.loads('{"a": {"bad": 1}}', object_hook=hook)
    assert info.value.__notes__ == ["at input location 16"]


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

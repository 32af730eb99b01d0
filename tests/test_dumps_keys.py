"""Dict keys: the five key forms, escaping, and refused key types."""

import enum

import pytest

import dumps_model
import glimor


class Level(enum.IntEnum):
    HIGH = 7


class Label(str):
    def __str__(self):
        return "other"


@pytest.mark.parametrize(
    "value, text",
    [
        ({"a": 1}, '{"a":1}'),
        ({1: 2}, '{"1":2}'),
        ({-5: 0}, '{"-5":0}'),
        ({0: 0}, '{"0":0}'),
        ({2**63 - 1: 0, -(2**63): 1}, '{"9223372036854775807":0,"-9223372036854775808":1}'),
        ({2**70: 0}, '{"1180591620717411303424":0}'),
        ({-(10**30): 0}, '{"-1' + "0" * 30 + '":0}'),
        ({True: 1}, '{"true":1}'),
        ({False: 1}, '{"false":1}'),
        ({None: 1}, '{"null":1}'),
        # no deduplication of keys that convert to the same text
        ({None: 1, "null": 2}, '{"null":1,"null":2}'),
        ({1: "a", "1": "b"}, '{"1":"a","1":"b"}'),
        ({True: 1, "true": 2, 2: 3}, '{"true":1,"true":2,"2":3}'),
        ({'a"b\n': 0}, '{"a\\"b\\u000a":0}'),
        ({"é\\": {"": {}}}, '{"é\\\\":{"":{}}}'),
        ({Level.HIGH: 0}, '{"7":0}'),
        ({Label("real"): 0}, '{"real":0}'),
    ],
)
def test_key_text(value, text):
    assert glimor.dumps(value) == text
    assert glimor.dumpb(value) == text.encode()
    assert dumps_model.dumps(value) == text


class Opaque:
    pass


@pytest.mark.parametrize(
    "key, type_text",
    [
        (1.5, "<class 'float'>"),
        ((1, 2), "<class 'tuple'>"),
        (b"k", "<class 'bytes'>"),
        (frozenset(), "<class 'frozenset'>"),
        (Opaque(), "<class 'test_dumps_keys.Opaque'>"),
    ],
)
def test_unsupported_key(key, type_text):
    def hook(v):
        raise AssertionError("keys never reach the hook")

    for kwargs in ({}, {"object_hook": hook}):
        for dump in (glimor.dumps, dumps_model.dumps):
            with pytest.raises(ValueError) as info:
                dump([{"ok": 1, key: 0}], **kwargs)
            assert str(info.value) == "cannot serialize key type: " + type_text


def test_fragment_key_unsupported():
    frag = glimor.Fragment(b'"k"')
    with pytest.raises(ValueError, match=r"^cannot serialize key type: <class '(glimor|builtins)\.Fragment'>$"):
        glimor.dumps({frag: 0})


@pytest.mark.parametrize("value", [{"\ud800": 1}, {"ok": {"\udfff": 0}}])
def test_lone_surrogate_key(value):
    for dump in (glimor.dumps, glimor.dumpb):
        with pytest.raises(UnicodeEncodeError):
            dump(value)

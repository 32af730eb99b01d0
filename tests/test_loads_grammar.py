"""The grammar: values, whitespace, separators, errors with their offsets."""

import json
import sys

import pytest

import glimor
from helpers import raises_at, refused_alike
from outcomes import offset_of, outcome

LOADERS = [glimor.loads, glimor.loadb]


@pytest.mark.parametrize("loader", LOADERS)
@pytest.mark.parametrize("doc, expected", [
    ("null", None), ("true", True), ("false", False),
    (" [1, 2] ", [1, 2]), ("[]", []), ("{}", {}), ("[[], {}]", [[], {}]),
    ('\t\r\n[ null ,true,\nfalse ]\n', [None, True, False]),
    ('{"a": 1, "a": 2}', {"a": 2}),
    ('[[[[]]]]', [[[[]]]]),
])
def test_values(loader, doc, expected):
    for form in (doc, doc.encode()):
        assert loader(form) == expected


def test_duplicate_keys_keep_first_position():
    result = glimor.loads('{"b": 1, "a": 2, "b": 3}')
    assert list(result.items()) == [("b", 3), ("a", 2)]


@pytest.mark.parametrize("members", [1, 5, 6, 11, 100, 1000])
def test_objects_keep_no_more_than_the_standard_librarys(members):
    # Every key is a str, so the dict needs no table that stores hashes
    # beside them; one that did would cost 8 bytes an entry more.
    doc = "{" + ",".join(f'"k{i}":{i}' for i in range(members)) + "}"
    assert sys.getsizeof(glimor.loads(doc)) <= sys.getsizeof(json.loads(doc))


GRAMMAR_ERRORS = [
    ("", "unexpected EOF", 0),
    ("   ", "unexpected EOF", 3),
    (" \t\r\n", "unexpected EOF", 4),
    ("[1,]", "expected a JSON value", 3),
    ("[1 2]", "expected list item", 4),
    ("[1", "unexpected EOF", 2),
    ("[1,", "unexpected EOF", 3),
    ("[ ", "unexpected EOF", 2),
    ("{ ", "unexpected EOF", 2),
    ('{"a" 1}', "expected map item", 5),
    ('{"a":1,}', "expected map item", 7),
    ("{,}", "expected map item", 2),
    ('{"a"', "expected map item", 4),
    ('{"a":', "unexpected EOF", 5),
    ('{"a":1', "unexpected EOF", 6),
    ('{"a":1 x', "expected map item", 8),
    ('{"a":1,', "expected map item", 7),
    ("tru", 'expected "true"', 1),
    ("nan", 'expected "null"', 1),
    ("nul", 'expected "null"', 1),
    ("fals", 'expected "false"', 1),
    ("falsy", 'expected "false"', 1),
    ("TRUE", "expected a JSON value", 0),
    ("NaN", "expected a JSON value", 0),
    ("Infinity", "expected a JSON value", 0),
    ("'a'", "expected a JSON value", 0),
    ("/* */ 1", "expected a JSON value", 0),
    ("+1", "expected a JSON value", 0),
    (".5", "expected a JSON value", 0),
    ("truex", "expected EOF", 4),
    ("1 2", "expected EOF", 2),
    ("[] []", "expected EOF", 3),
    ("\ufeff[]", "expected a JSON value", 0),
    ("\x0c1", "expected a JSON value", 0),
    ('"\u00e9" x', "expected EOF", 5),
]


@pytest.mark.parametrize("doc, message, offset", GRAMMAR_ERRORS)
def test_grammar_errors(doc, message, offset):
    refused_alike(doc.encode(), message, offset)


# A document that is one literal or one short integer is answered before the
# engine is set up; with a space in front the same text goes through the
# engine, so the two must agree on every value and every refusal (one byte
# later), at every depth limit.
LONE = [
    "null", "true", "false", "0", "-0", "7", "-7", "10", "-10", "9" * 18, "-" + "9" * 18, "1" + "0" * 17,
    "1" + "0" * 18, "-" + "9" * 19, "00", "-", "-00", "0-", "1-", "12a", "1\x00", "1.0", "1e2", '"s"',
    "nulL", "null0", "true ", "fals", "falsee", "t", "n", "-n",
]


@pytest.mark.parametrize("doc", LONE)
def test_lone_scalars_agree_with_the_engine(doc):
    for form, space in ((doc, " "), (doc.encode(), b" ")):
        for func in (glimor.loads, glimor.loadb):
            for limit in (None, 1, 2):
                alone = outcome(func, form, depth_limit=limit)
                spaced = outcome(func, space + form, depth_limit=limit)
                if alone[0] == "ok":
                    assert spaced == alone and type(spaced[1]) is type(alone[1])
                else:
                    assert spaced == alone[:3] + (alone[3] + 1,)


@pytest.mark.parametrize("bad", [bytearray(b"1"), memoryview(b"1"), 1, None, ["1"]])
def test_input_type_refused(bad):
    with pytest.raises(TypeError) as info:
        glimor.loads(bad)
    assert str(info.value) == "expected a str or bytes"
    assert not getattr(info.value, "__notes__", None)


@pytest.mark.parametrize("text", ['"\ud800"', '["a", "\udfff"]', '{"\udc80": 1}', "\ud800", '"ok" \ud800'])
def test_str_with_lone_surrogate(text):
    # A str that has no UTF-8 form fails before parsing, so with no offset.
    with pytest.raises(UnicodeEncodeError) as info:
        glimor.loads(text)
    assert not getattr(info.value, "__notes__", None)


def test_subclass_inputs():
    class S(str):
        pass

    class B(bytes):
        pass

    assert glimor.loads(S("[1]")) == [1]
    assert glimor.loads(B(b"[1]")) == [1]


def test_every_error_has_exactly_one_note():
    with pytest.raises(ValueError) as info:
        glimor.loads("[")
    assert info.value.__notes__ == ["at input location 1"]
    assert offset_of(info.value) == 1


def test_whitespace_runs_of_every_length():
    # Runs are skipped in blocks; the first byte that is not whitespace must
    # be found wherever it falls, and a stray control byte is not whitespace.
    for n in range(0, 40):
        for ws in (" ", "\n", "\t", "\r", " \n\t\r"):
            pad = (ws * n)[:n]
            assert glimor.loads(f"[1,{pad}2{pad}]{pad}") == [1, 2]
            raises_at(glimor.loads, f"[1,{pad}\x0b2]", ValueError, "expected a JSON value", 3 + n)
            raises_at(glimor.loads, f"[1]{pad}\x00", ValueError, "expected EOF", 3 + n)


# -- the depth limit ------------------------------------------------------------

# A value inside n containers needs n + 2 <= limit; loads, loadb and Fragment
# count alike.
@pytest.mark.parametrize("doc, limit, offset", [
    ("1", 1, 0), ("", 1, 0), ("  ", 1, 2), (" [1]", 1, 1),
    ("[1]", 2, 1), ('{"a":1}', 2, 5), ("[[1]]", 3, 2), ('[{"a": [1]}]', 4, 8), ('{"a": {"b": 1}}', 3, 12),
])
def test_depth_limit_exceeded(doc, limit, offset):
    raw = doc.encode()
    for func, form in ((glimor.loads, doc), (glimor.loads, raw), (glimor.loadb, raw), (glimor.Fragment, raw)):
        raises_at(func, form, ValueError, "depth limit exceeded", offset, depth_limit=limit)
    # Unvalidated contents are not looked at, so neither is their depth.
    assert glimor.dumpb(glimor.Fragment(raw, depth_limit=limit, validate=False)) == raw


@pytest.mark.parametrize("doc, limit", [
    ("1", 2), ("[]", 2), ("{}", 2), ("[1]", 3), ("[[]]", 3), ("[1, 2, 3]", 3), ('{"a": 1, "b": 2}', 3),
    ("[1, 2, [3]]", 4), ("[[1]]", 4), ("[1]", 2**64 - 1), ("[[1]]", 2**64 - 1),
])
def test_depth_limit_admits(doc, limit):
    raw = doc.encode()
    assert glimor.loads(doc, depth_limit=limit) == glimor.loadb(raw, depth_limit=limit) == glimor.loads(doc)
    assert glimor.dumpb(glimor.Fragment(raw, depth_limit=limit)) == raw

"""glimor against the standard library's json on generated values and texts.

Values: whatever json writes, glimor reads back to the same value; whatever
glimor writes, both glimor and json read back to the same value.
Texts: mutations of valid JSON are accepted by glimor exactly when json
accepts them, apart from the documented differences (json also takes NaN
and the infinities, numbers that overflow to infinity, lone surrogate
escapes, and stops at its recursion limit; glimor refuses bytes that are not
UTF-8, which json never sees here)."""

import json
import math

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import glimor
from outcomes import same


# Text without surrogates: every generated value has a UTF-8 form.
text = st.text(st.characters(exclude_categories=("Cs",)), max_size=20)
scalars = (st.none() | st.booleans() | st.integers() | st.integers(min_value=-(2**200), max_value=2**200)
           | st.floats(allow_nan=False, allow_infinity=False) | text)
values = st.recursive(scalars, lambda inner: st.lists(inner, max_size=6) | st.dictionaries(text, inner, max_size=6),
                      max_leaves=40)


@settings(max_examples=300, suppress_health_check=[HealthCheck.too_slow])
@given(values, st.booleans(), st.sampled_from([None, 0, 2]))
def test_reads_what_json_writes(value, ensure_ascii, indent):
    doc = json.dumps(value, ensure_ascii=ensure_ascii, indent=indent)
    assert same(glimor.loads(doc), value)
    assert same(glimor.loadb(doc.encode()), value)


@settings(max_examples=300, suppress_health_check=[HealthCheck.too_slow])
@given(values)
def test_round_trip_and_json_reads_what_glimor_writes(value):
    doc = glimor.dumps(value)
    assert glimor.dumpb(value) == doc.encode()
    assert same(glimor.loads(doc), value)
    assert same(json.loads(doc), value)


# -- acceptance of mutated texts ------------------------------------------------

# Pieces that are likely to turn a valid text into an invalid one, or into a
# different valid one.
PIECES = ["", " ", "\t", "\n", "\r", "\x0c", "\x00", "\x1f", "\u00a0", "\ufeff", ",", ":", "[", "]", "{", "}", '"',
          "\\", "\\u", "\\ud800", "\\udc00", "\\ud83d\\ude00", "\\x", "'", "0", "00", "-", "+", ".", "e", "E", "1e400",
          "-0", "1.", ".5", "true", "tru", "null", "nul", "False", "NaN", "Infinity", "-Infinity", "é", "\u2028",
          "/", "/*", "//", "\U0001f600"]


@st.composite
def mutated_texts(draw):
    doc = json.dumps(draw(values), ensure_ascii=draw(st.booleans()), indent=draw(st.sampled_from([None, 1])))
    for _ in range(draw(st.integers(1, 3))):
        i = draw(st.integers(0, len(doc)))
        kind = draw(st.sampled_from(["insert", "delete", "replace", "duplicate", "truncate"]))
        if kind == "insert":
            doc = doc[:i] + draw(st.sampled_from(PIECES)) + doc[i:]
        elif kind == "delete":
            doc = doc[:i] + doc[i + draw(st.integers(1, 3)):]
        elif kind == "replace":
            doc = doc[:i] + draw(st.sampled_from(PIECES)) + doc[i + 1:]
        elif kind == "duplicate":
            j = draw(st.integers(i, len(doc)))
            doc = doc[:j] + doc[i:j] + doc[j:]
        else:
            doc = doc[:i]
    return doc


def _json_outcome(doc):
    try:
        return True, json.loads(doc)
    except (ValueError, RecursionError):
        return False, None


def _documented_difference(doc):
    """Why json may accept what glimor refuses, or None.

    Judged from every token of the text, not from json's value: a member
    that a later duplicate key overwrites leaves no trace in the value, yet
    glimor has refused its text all the same."""
    reasons = set()

    def constant(name):
        reasons.add("NaN and the infinities")

    def real(text):
        if math.isinf(float(text)):
            reasons.add("numbers that overflow")

    # Pairs kept as lists, so that no member is lost to a duplicate key.
    stack = [json.loads(doc, parse_constant=constant, parse_float=real, object_pairs_hook=list)]
    while stack:
        v = stack.pop()
        if isinstance(v, str) and any(0xD800 <= ord(c) <= 0xDFFF for c in v):
            reasons.add("lone surrogate escapes")
        elif isinstance(v, (list, tuple)):
            stack.extend(v)
    return ", ".join(sorted(reasons)) or None


@settings(max_examples=1000, suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])
@given(mutated_texts())
def test_acceptance_agrees_with_json(doc):
    accepted, expected = _json_outcome(doc)
    for arg in (doc, doc.encode()):
        try:
            value = glimor.loads(arg)
        except ValueError as exc:
            assert not accepted or _documented_difference(doc), (doc, exc)
        else:
            assert accepted, f"glimor accepted what json refuses: {doc!r}"
            assert same(value, expected)


@settings(max_examples=500, suppress_health_check=[HealthCheck.too_slow])
@given(mutated_texts(), st.data())
def test_bytes_that_are_not_utf8_are_refused(doc, data):
    raw = bytearray(doc.encode())
    i = data.draw(st.integers(0, len(raw)))
    raw[i:i] = data.draw(st.sampled_from([b"\x80", b"\xc3", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xff", b"\xc0\xaf"]))
    with pytest.raises(ValueError):
        glimor.loadb(bytes(raw))


@pytest.mark.parametrize("doc, json_accepts, glimor_accepts", [
    ("NaN", True, False),
    ("[-Infinity]", True, False),
    ("1e400", True, False),  # json overflows to inf
    ('"\\ud800"', True, False),  # json keeps the lone surrogate
    ('{"a": "\\udc00", "a": 1}', True, False),  # json's value no longer shows it
    ('{"a": {"b": NaN}, "a": 1}', True, False),
], ids=["nan", "infinity", "overflow", "lone-surrogate", "overwritten-surrogate", "overwritten-nan"])
def test_documented_differences(doc, json_accepts, glimor_accepts):
    try:
        glimor.loads(doc)
        accepted = True
    except ValueError:
        accepted = False
    assert (_json_outcome(doc)[0], accepted) == (json_accepts, glimor_accepts)
    if json_accepts and not glimor_accepts:
        assert _documented_difference(doc)


def test_deeper_than_json_reaches():
    # json stops where its guard of the C stack trips, a depth that depends
    # on the stack's size and the frames' (100,000 arrays pass on armhf), so
    # the depth is found rather than assumed: the first of these that json
    # refuses, which glimor, walking its own stack on the heap, reads.
    for depth in (100_000, 1_000_000, 10_000_000):
        doc = "[" * depth + "]" * depth
        if not _json_outcome(doc)[0]:
            break
    else:
        pytest.fail("json read 10,000,000 nested arrays")
    value = glimor.loads(doc)
    for _ in range(depth - 1):
        assert type(value) is list and len(value) == 1
        value = value[0]
    assert value == []

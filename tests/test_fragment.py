"""Fragment: the type, its constructor, the validation of its bytes and how
it agrees with loadb, and how fragments are written."""

import gc
import inspect
import json
import pathlib
import subprocess
import sys
import weakref

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import glimor
from glimor import Fragment
from outcomes import check_fragment, outcome


# -- the type ----------------------------------------------------------------

def test_type_identity_and_signature():
    assert Fragment.__module__ == "builtins"
    assert Fragment.__name__ == Fragment.__qualname__ == "Fragment"
    assert glimor.Fragment is Fragment and "Fragment" in glimor.__all__
    assert str(inspect.signature(Fragment)) == "(bytes, *, validate=True, depth_limit=None)"
    assert Fragment.__text_signature__ == "(bytes, *, validate=True, depth_limit=None)"
    assert Fragment.__base__ is object
    assert not Fragment.__flags__ & (1 << 10)  # BASETYPE
    assert not Fragment.__flags__ & (1 << 14)  # HAVE_GC: an instance refers only to its bytes
    assert not Fragment.__flags__ & (1 << 8)  # IMMUTABLETYPE


def test_instances_are_closed():
    with pytest.raises(TypeError):
        class Sub(Fragment):
            pass
    f = Fragment(b"1")
    with pytest.raises(AttributeError):
        f.contents = b"2"
    with pytest.raises(AttributeError):
        f.__dict__
    with pytest.raises(TypeError):
        weakref.ref(f)
    assert not gc.is_tracked(f)
    # The class itself is not frozen.
    Fragment.tag = "x"
    try:
        assert f.tag == "x"
    finally:
        del Fragment.tag


def test_instances_are_distinct_and_compare_by_identity():
    a, b = Fragment(b"[1]"), Fragment(b"[1]")
    assert a is not b and a != b and a == a
    assert hash(a) != hash(b)
    assert repr(a).startswith("<builtins.Fragment object at ")


def test_contents_are_held_not_copied_and_released():
    class Raw(bytes):
        pass

    for contents in (Raw(b"[1, 2]"), bytes(range(49, 58))):
        before = sys.getrefcount(contents)
        f = Fragment(contents)
        assert sys.getrefcount(contents) == before + 1
        del f
        assert sys.getrefcount(contents) == before
    # A failed construction keeps nothing either.
    bad = bytes(bytearray(b"[1, "))
    before = sys.getrefcount(bad)
    with pytest.raises(ValueError):
        Fragment(bad)
    assert sys.getrefcount(bad) == before


# -- validation ----------------------------------------------------------------

@pytest.mark.parametrize("doc", [
    b"  {}  ", b" 1 ", b"[1, 2.5, null, true]", b'{"a": [1, 2]}', b'{"a":1,"a":2}', b"1e308", b"-0.0e-400",
    b'"\\ud83d\\ude00 \\u00e9"', '"é😀"'.encode(), b'{"\\u0000": "\\/"}', b"9" * 5000, b"-" + b"1" * 100000,
])
def test_valid_documents_pass(doc):
    assert glimor.dumpb(Fragment(doc)) == doc


# Fragment refuses a malformed document with loadb's message and offset:
# the error tables of test_loads_grammar.py, test_loads_numbers.py and
# test_loads_strings.py check all three parsers on each row. Where Fragment
# differs by design, in invalid UTF-8 inside a string and in integers past
# the interpreter's digit limit, test_hostile.py checks it beside the other
# malformed UTF-8 and long integers.


# -- validation agrees with loadb ------------------------------------------

WHITESPACE = st.sampled_from([b"", b"", b" ", b"\t", b"\n", b"\r\n  "])
ESCAPES = st.sampled_from([
    b"\\n", b"\\\"", b"\\\\", b"\\/", b"\\u00e9", b"\\u20AC", b"\\ud83d\\ude00", b"\\ud800", b"\\udc00",
    b"\\ud800\\u0041", b"\\x", b"\\u12G4", b"\\", b"\x01",
])
STRINGS = st.one_of(
    st.text(max_size=8).map(lambda s: json.dumps(s, ensure_ascii=False).encode("utf-8", "surrogatepass")),
    st.lists(st.one_of(st.binary(max_size=3), ESCAPES), max_size=4).map(lambda parts: b'"' + b"".join(parts) + b'"'),
)
NUMBERS = st.one_of(
    st.integers(-10**40, 10**40).map(lambda i: str(i).encode()),
    st.floats(allow_nan=False, allow_infinity=False).map(lambda f: repr(f).encode()),
    st.from_regex(rb"\A-?(0|[1-9][0-9]{0,3})(\.[0-9]{1,3})?([eE][+-]?[0-9]{1,3})?\Z"),
)
SCALARS = st.one_of(st.sampled_from([b"null", b"true", b"false"]), NUMBERS, STRINGS)


def _pad(ws_strategy, token):
    return st.tuples(ws_strategy, ws_strategy).map(lambda w: w[0] + token + w[1])


def _array(items):
    return st.lists(st.tuples(WHITESPACE, items, WHITESPACE), max_size=4).map(
        lambda xs: b"[" + b",".join(a + v + b for a, v, b in xs) + b"]")


def _object(values):
    member = st.tuples(WHITESPACE, STRINGS, WHITESPACE, WHITESPACE, values, WHITESPACE).map(
        lambda m: m[0] + m[1] + m[2] + b":" + m[3] + m[4] + m[5])
    return st.lists(member, max_size=4).map(lambda ms: b"{" + b",".join(ms) + b"}")


VALUES = st.recursive(SCALARS, lambda inner: st.one_of(_array(inner), _object(inner)), max_leaves=12)
DOCUMENTS = st.tuples(WHITESPACE, VALUES, WHITESPACE).map(b"".join)


@st.composite
def broken(draw, documents):
    doc = bytearray(draw(documents))
    for _ in range(draw(st.integers(1, 3))):
        at = draw(st.integers(0, len(doc)))
        edit = draw(st.sampled_from(["cut", "insert", "delete", "replace"]))
        if edit == "cut":
            del doc[at:]
        elif edit == "insert":
            doc[at:at] = draw(st.sampled_from([b",", b"]", b"}", b":", b'"', b"\\", b"-", b"e", b".", b"0",
                                               b"[", b"{", b"x", b" ", b"\x00", b"\xc3", b"\xff", b"\xef\xbb\xbf"]))
        elif at < len(doc):
            if edit == "delete":
                del doc[at]
            else:
                doc[at] = draw(st.integers(0, 255))
    return bytes(doc)


@settings(max_examples=600, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(doc=st.one_of(DOCUMENTS, broken(DOCUMENTS), st.binary(max_size=12)),
       depth_limit=st.one_of(st.none(), st.none(), st.integers(1, 8)))
def test_validation_agrees_with_loadb(doc, depth_limit):
    check_fragment(doc, outcome(glimor.loadb, doc, depth_limit=depth_limit),
                   lambda d: Fragment(d, depth_limit=depth_limit))


# -- serialization of fragments ---------------------------------------------

def _unvalidated(contents):
    return Fragment(contents, validate=False)


# (value, object_hook, what dumpb writes). The contents go out as they are,
# whitespace and all, validated or not.
OUTPUT = [
    (Fragment(b'{"a": [1, 2]}'), None, b'{"a": [1, 2]}'),
    ([1, Fragment(b'{"pre" : [1, 2]}'), 2], None, b'[1,{"pre" : [1, 2]},2]'),
    ({"k": Fragment(b'{"pre" : [1, 2]}')}, None, b'{"k":{"pre" : [1, 2]}}'),
    ([Fragment(b" 1 ")], None, b"[ 1 ]"),
    ([_unvalidated(b"")], None, b"[]"),
    ([_unvalidated(b"1, 2")], None, b"[1, 2]"),
    # An empty fragment is a whole output of its own: nothing was written yet
    # when its zero bytes were added, which must not read as a failure.
    (_unvalidated(b""), None, b""),
    (object(), lambda _: _unvalidated(b""), b""),
    # Bytes that are not UTF-8 only reach dumpb's output; dumps and dump
    # fail on them.
    (_unvalidated(b"\xff"), None, b"\xff"),
    ({"f": _unvalidated(b'"\xc3"')}, None, b'{"f":"\xc3"}'),
    *(([_unvalidated(b'"' + raw + b'"')], None, b'["' + raw + b'"]') for raw in [
        b"\x80", b"\xc0\x80", b"\xf0\x80\x80\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
        b"\xfc\x84\x80\x80\x80\x80", b"\xc3\x41", b"\xf0\x9f\x98", b"\xff"]),
]


@pytest.mark.parametrize("value, hook, raw", OUTPUT, ids=[repr(raw) for _, _, raw in OUTPUT])
def test_contents_are_written_as_they_are(value, hook, raw):
    assert glimor.dumpb(value, object_hook=hook) == raw
    writes = []

    class File:
        def write(self, text):
            writes.append(text)

    try:
        text = raw.decode()
    except UnicodeDecodeError:
        with pytest.raises(UnicodeDecodeError):
            glimor.dumps(value, object_hook=hook)
        with pytest.raises(UnicodeDecodeError):
            glimor.dump(value, File(), object_hook=hook)
        assert writes == []
    else:
        assert glimor.dumps(value, object_hook=hook) == text
        glimor.dump(value, File(), object_hook=hook)
        assert writes == [text]


def test_fragment_without_contents_is_refused_not_followed():
    # The type is open to changes from Python: a replaced __new__ makes
    # instances that never got their bytes. Run in a child, since the fault
    # this guards against kills the process.
    code = f"""
import io, sys
sys.path.insert(0, {str(pathlib.Path(glimor.__file__).parent)!r})
import glimor
glimor.Fragment.__new__ = lambda cls, *a, **k: object.__new__(cls)
empty = glimor.Fragment(b"1")
calls = [
    lambda: glimor.dumps(empty),
    lambda: glimor.dumpb([empty]),
    lambda: glimor.dumps({{"k": empty}}),
    lambda: glimor.dump([1, empty], io.StringIO()),
    lambda: glimor.dumpb(object(), object_hook=lambda _: empty),
]
for call in calls:
    try:
        call()
    except TypeError as exc:
        print(exc)
    else:
        print("no error")
del empty
print(glimor.dumps([1, glimor.loads(b"[2]")]))
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["Fragment object has no contents"] * 5 + ["[1,[2]]"]

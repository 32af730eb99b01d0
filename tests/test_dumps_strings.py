"""String escaping: what is escaped, how, and the fast clean-prefix copy at
every length and position around its 8- and 4-byte steps."""

import ctypes
import io
import json
import sys

import pytest
from hypothesis import given, strategies as st

import dumps_model
import glimor

reference_escape = dumps_model.dumps


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", '""'),
        ("abc", '"abc"'),
        ("a" * 19, '"' + "a" * 19 + '"'),
        ("a" * 20, '"' + "a" * 20 + '"'),
        ('"', '"\\""'),
        ("\\", '"\\\\"'),
        ("\n", '"\\u000a"'),
        ("\t\r\b\f", '"\\u0009\\u000d\\u0008\\u000c"'),
        ("\x00", '"\\u0000"'),
        ("\x1f", '"\\u001f"'),
        (" /\x7f", '" /\x7f"'),
        ("é€\u2028\u2029😀", '"é€\u2028\u2029😀"'),
        ('say "hi"\\n\n', '"say \\"hi\\"\\\\n\\u000a"'),
    ],
)
def test_escaping(text, expected):
    assert glimor.dumps(text) == expected
    assert reference_escape(text) == expected
    assert glimor.dumpb(text) == expected.encode()


def test_every_control_byte():
    text = "".join(map(chr, range(0x20)))
    assert glimor.dumps(text) == '"' + "".join(f"\\u{i:04x}" for i in range(0x20)) + '"'


@pytest.mark.parametrize("special", ['"', "\\", "\x00", "\n", "\x1f"])
def test_special_byte_at_every_position(special):
    # Lengths 0..40 cover the empty 8-byte pass, stops inside and after
    # full blocks, the 4-byte window and the 1-3 trailing bytes.
    for length in range(41):
        plain = "abcdefghij" * 5
        assert glimor.dumps(plain[:length]) == '"' + plain[:length] + '"'
        for position in range(length):
            text = plain[:position] + special + plain[position + 1 : length]
            assert glimor.dumps(text) == reference_escape(text), (length, position)


def test_escapes_after_long_plain_run():
    text = "x" * 1000 + "\n" + "é" * 500 + '"' + "y" * 3
    assert glimor.dumps(text) == reference_escape(text)
    assert glimor.dumps([text, text]) == "[" + reference_escape(text) + "," + reference_escape(text) + "]"


def test_many_escapes_grow_the_buffer():
    text = "\x01" * 10000
    assert glimor.dumps(text) == '"' + "\\u0001" * 10000 + '"'


@given(st.text(st.characters(blacklist_categories=("Cs",))))
def test_matches_reference_and_reads_back(text):
    out = glimor.dumps(text)
    assert out == reference_escape(text)
    assert json.loads(out) == text
    assert glimor.dumpb(text) == out.encode()


# One str of each width, each with escapes: Latin-1, two-byte, four-byte,
# and one long enough to be encoded in several blocks.
WIDTHS = ["caf\xe9 \"\xff\"\n", "\u8a9e\u0100\x01\\x\u07ff\u0800\uffff", "\U0001f600\x7f\u00e9\U0010ffff\t",
          "\u8a9e\xe9\n\U0001f600" * 3000]


@pytest.mark.parametrize("text", WIDTHS, ids=["latin1", "ucs2", "ucs4", "blocks"])
def test_every_width_as_bytes(text):
    assert glimor.dumpb(text) == reference_escape(text).encode()
    assert glimor.dumpb({text: [text]}) == f"{{{reference_escape(text)}:[{reference_escape(text)}]}}".encode()


def _as_utf8(s):
    # What any C extension may do: ask for the UTF-8 form, which the
    # interpreter then keeps with the str.
    as_utf8 = ctypes.pythonapi.PyUnicode_AsUTF8AndSize
    as_utf8.restype = ctypes.c_char_p
    as_utf8.argtypes = [ctypes.py_object, ctypes.c_void_p]
    return as_utf8(s, None)


# Where a str's text goes: a value, a key, and beside a Fragment of
# non-ASCII bytes, which sends a str result through the interpreter's
# decoder with the strs' text written in as UTF-8.
PLACES = [lambda s: s, lambda s: {s: [s]}, lambda s: [glimor.Fragment("\"é\"".encode()), s]]


def test_utf8_form_a_str_already_has():
    # A str that has its UTF-8 form is written from it, one that has none
    # from its code units: the same text either way, escapes included.
    # The str subclass's instance is the str that is not compact.
    for text in WIDTHS + [Shouty(WIDTHS[1]), Shouty(WIDTHS[2])]:
        kept, fresh = (type(text)("".join([text, "!"])) for _ in range(2))  # strs of their own
        assert _as_utf8(kept) == kept.encode()
        for place in PLACES:
            assert glimor.dumpb(place(kept)) == glimor.dumpb(place(fresh)) == glimor.dumps(place(fresh)).encode()
            assert glimor.dumps(place(kept)) == glimor.dumps(place(fresh))
    assert glimor.dumpb(kept) == reference_escape(kept).encode()


@pytest.mark.parametrize("fragment", [
    None,
    glimor.Fragment(b'{"a": 1}'),
    # Non-ASCII bytes send the whole text to the interpreter's decoder.
    glimor.Fragment('["\u00e9\u8a9e", "\U0001f600"]'.encode()),
    glimor.Fragment(b'"\xff"', validate=False),  # which refuses it
], ids=["none", "ascii", "non-ascii", "not-utf8"])
def test_callers_strs_stay_their_size(fragment):
    # The interpreter keeps a str's UTF-8 form once asked for it, which
    # more than doubles what a non-ASCII str holds; no writer may ask.
    values = [t[:100] for t in WIDTHS] + [Shouty("\u8a9e\n"), "\xe9" * 1000, "\"\u20ac\x01" * 300]
    keys = ["k\xe9y", "\u8a9e\u8a9e", "\U0001f600"]
    sizes = [sys.getsizeof(s) for s in values + keys]
    document = [values, {k: 1 for k in keys}, fragment]
    expected = glimor.dumpb(document)
    try:
        text = expected.decode()
    except UnicodeDecodeError:
        text = None
    for dump in (glimor.dumps, lambda v: (f := io.StringIO(), glimor.dump(v, f))[0].getvalue()):
        if text is None:
            with pytest.raises(UnicodeDecodeError):
                dump(document)
        else:
            # The spans' text, escapes included, is what a bytes result has.
            assert dump(document) == text
    assert [sys.getsizeof(s) for s in values + keys] == sizes
    # And the test can tell: asking for the form does change the size.
    asked = "".join(["caf\xe9", "!"])
    size = sys.getsizeof(asked)
    _as_utf8(asked)
    assert sys.getsizeof(asked) > size


class Shouty(str):
    def __str__(self):
        return "SHOUT"


@pytest.mark.parametrize("value", [
    "\ud800", "ok\udfff", ["a", "b\udfffc"], ["a", {"k": "x\udc00y"}], {"k": "\udc80"}, Shouty("\ud83d"),
    ("x" * 100 + "\ud83d",), ["é\ud800"], ["😀\n\udfff"],
    # Where the vector scan of wide strs keeps or clears lanes: the last
    # unit of a text that ends partway into a vector, the first of one.
    ["語" * 20 + "\udfff"], ["\ud800" + "語" * 7], ["😀" * 9 + "\udbff" + "😀" * 5], ["😀" * 15 + "\udc00"],
])
def test_lone_surrogate_fails(value):
    with pytest.raises(UnicodeEncodeError) as as_str:
        glimor.dumps(value)
    with pytest.raises(UnicodeEncodeError) as as_bytes:
        glimor.dumpb(value)
    with pytest.raises(UnicodeEncodeError) as modelled:
        dumps_model.dumpb(value)
    assert str(as_str.value) == str(as_bytes.value) == str(modelled.value)


def test_str_subclass_writes_its_own_text():
    assert glimor.dumps([Shouty("quiet\n")]) == '["quiet\\u000a"]'

"""The str that dumps and dump return is built at its final width from what
the serializer noted about the strings it wrote: it must be the same str the
decoder would make of dumpb's bytes, in every width and wherever the wide
characters fall relative to the 16-byte blocks of ASCII."""

import io
import json
import random

import pytest
from hypothesis import given, strategies as st

import dumps_model
import glimor

reference = dumps_model.dumps


class Text(str):
    """Instances of str subclasses are not compact: their UTF-8 form is made
    through the interpreter."""


WIDE = ["é", "\xff", "Œ", "€", "語", "\uffff", "😀", "\U0010ffff"]


@pytest.mark.parametrize("wide", WIDE)
def test_wide_character_at_every_position(wide):
    # Positions 0..40 within an ASCII run, with ASCII before and after the
    # string, put the character into the first, a middle and the last block
    # and into the bytes after the last whole block.
    for length in range(41):
        for position in range(length + 1):
            text = "a" * position + wide + "b" * (length - position)
            for value in (text, [1, text], {"k": text, "n": [text] * 3}, {text: None}):
                out = glimor.dumps(value)
                assert out == reference(value), (length, position)
                assert glimor.dumpb(value) == out.encode()


@pytest.mark.parametrize(
    "value",
    [
        ["x" * 100, "é", "y" * 100],  # one latin-1 character in long ASCII
        ["é", "Œ", "😀", "a"],  # every width in one output, widest last but one
        {"语言": "日本語テキスト" * 50, "n": 1.5},  # dense three-byte text
        ["😀" * 40, "\n" * 3, '"'],  # four-byte text next to escapes
        ["é" + "\n" * 200, "語" + '"' * 200, "😀" + "\n\\" * 100],  # escapes filling many blocks, every width
        [Text("Œuvre"), Text("plain"), {Text("clé"): Text("\n€")}],
        {1: "ÿ", None: ["€"], True: "😀"},
        {"é": ["€", "\u2028", 1.25, -7]},
        # a first list written item by item up to a nested one, then again
        # from the start: nothing of the first try may remain
        ["😀", "é" * 3000, "\n", [1]],
        ["x" * 5000, "語", {"é": 1}],
        [None, "é", ()],
    ],
)
def test_mixed_widths(value):
    out = glimor.dumps(value)
    assert out == reference(value)
    assert glimor.dumpb(value) == out.encode()
    f = io.StringIO()
    glimor.dump(value, f)
    assert f.getvalue() == out


@pytest.mark.parametrize("wide", ["é", "語", "😀"])
def test_escapes_in_long_strings_of_the_result_width(wide):
    # A str as wide as the result is escaped a block of 64 bytes at a time:
    # escapes at every offset of a block and side by side, runs of every
    # length, and the last units of the text, where the room runs short.
    rng = random.Random(14)
    alphabet = ["a", "b", "\n", '"', "\\", "\x00", "\x1f", wide]
    strings = [wide + "".join(rng.choice(alphabet) for _ in range(n)) for n in range(60, 400, 9)]
    strings += [wide + "\n" * n for n in (31, 32, 33, 63, 64, 65, 127, 128, 129, 255)]
    strings += [wide + "a" * 300 + '"', "\\" * 200 + wide]
    for value in (strings, strings[-2], strings[-1], {"k": strings, "n": 1}):
        out = glimor.dumps(value)
        assert out == glimor.dumpb(value).decode()
        assert json.loads(out) == value


@pytest.mark.parametrize("narrow, wide", [("a", "é"), ("a", "語"), ("é", "語"), ("a", "😀"), ("é", "😀"), ("語", "😀"),
                                          ("語", "語"), ("😀", "😀")])
def test_escapes_in_short_and_narrower_strings(narrow, wide):
    # Strs shorter than two blocks, or narrower than the result, are escaped
    # from a padded copy of each block: every length around the block sizes
    # of every width, escapes first, last and side by side.
    rng = random.Random(15)
    alphabet = [narrow, "b", "\n", '"', "\\", "\x00", "\x1f"]
    strings = [narrow + "".join(rng.choice(alphabet) for _ in range(n)) for n in range(0, 140)]
    strings += ["\n" * n + narrow for n in range(1, 40)]
    # What the scan notes of a long one takes more room than the others'.
    strings.insert(70, narrow + '"\n' * 3000)
    for value in ([wide, *strings], [*strings, wide], {wide: strings}):
        out = glimor.dumps(value)
        assert out == glimor.dumpb(value).decode()
        assert json.loads(out) == value


@given(st.recursive(
    st.text(st.characters(blacklist_categories=("Cs",))) | st.integers() | st.none(),
    lambda children: st.lists(children) | st.dictionaries(st.text(st.characters(blacklist_categories=("Cs",))), children),
    max_leaves=20,
))
def test_matches_decoded_bytes(value):
    out = glimor.dumps(value)
    # Equal strs have equal widths, so this also checks the narrowest width.
    assert out == glimor.dumpb(value).decode()
    assert json.loads(out) == value


def test_fragments():
    ascii_fragment = glimor.Fragment(b'{"a" : 1}')
    wide_fragment = glimor.Fragment('["日本", "é"]'.encode())
    # An ASCII fragment leaves the text's width to the strings around it; a
    # non-ASCII one is decoded with the rest.
    assert glimor.dumps(["😀", ascii_fragment]) == '["😀",{"a" : 1}]'
    assert glimor.dumps([ascii_fragment, wide_fragment, "x"]) == '[{"a" : 1},["日本", "é"],"x"]'
    assert glimor.dumps(["€", wide_fragment]) == '["€",["日本", "é"]]'
    # Strings beside a non-ASCII fragment go to the decoder with it, escapes
    # and all.
    assert glimor.dumps(["é\t\"\\", wide_fragment, {"😀\n": "Œ"}]) == (
        '["é\\u0009\\"\\\\",["日本", "é"],{"😀\\u000a":"Œ"}]')
    long = "é\t\"\\ab" * 100
    assert glimor.dumps([long, wide_fragment]) == glimor.dumpb([long, wide_fragment]).decode()


def test_strings_written_earlier_outlive_a_hook_that_drops_them():
    # The result copies the characters of plain non-ASCII strings after the
    # walk; a hook may by then have dropped the last other reference.
    class Later:
        pass

    inner = ["".join(["日本語", str(i), "é" * i]) for i in range(5)]
    value = [inner, Later()]
    expected = reference([list(inner), 0])

    def hook(v):
        inner.clear()
        return 0

    assert glimor.dumps(value, object_hook=hook) == expected


@pytest.mark.parametrize("width", ["é", "語", "😀"])
def test_long_text_in_many_pieces(width):
    # The text of a str result is kept in pieces of growing size; strings of
    # every width and length fall on both sides of every boundary, plain and
    # with escapes.
    value = []
    for n in range(1, 120):
        value.append("a" * n + width * (n % 7))
        value.append(width * n)
        value.append(f"{width}\n" * (n % 5) + "b" * n)
        value.append({f"k{width}{n}": n})
    out = glimor.dumps(value)
    assert out == glimor.dumpb(value).decode()
    assert json.loads(out) == value


@pytest.mark.parametrize("text", ["é" * 500, "é\n\"" * 300, "😀\x00" * 3000, "a" * 5000])
def test_bad_fragment_bytes_far_into_the_text(text):
    # The interpreter's decoder sees the whole text, as one piece.
    bad = glimor.Fragment(b'"\xff"', validate=False)
    value = ["x" * 1000, text, bad]
    with pytest.raises(UnicodeDecodeError) as info:
        glimor.dumps(value)
    expected = glimor.dumpb(value)
    assert info.value.object == expected
    assert info.value.start == expected.index(b"\xff")

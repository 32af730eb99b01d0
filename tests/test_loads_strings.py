"""String decoding: both paths, escapes, surrogates, errors and offsets."""

import pytest

import glimor
from helpers import raises_at, refused_alike


# Characters of every length mixed, which takes the decoder for mixed
# text, around a run of ASCII long enough to be copied a word at a time.
MIXED = "\u00e9\u8a9e\U0001F600\u0436" * 3 + " a run of ASCII " + "\u00e9\u8a9e\U0001F600\u0436" * 3


@pytest.mark.parametrize("doc, expected", [
    (b'"abc"', "abc"),
    (b'""', ""),
    (b'"\\u0041\\u00e9\\u20ac"', "A\u00e9\u20ac"),
    (b'"\\ud83d\\ude00"', "\U0001F600"),
    (b'"\\uD83D\\uDE00"', "\U0001F600"),
    (b'"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\/\b\f\n\r\t'),
    (b'"a\\u0000b"', "a\x00b"),
    (b'"\x7f\xc3\xa9"', "\x7f\u00e9"),
    (b'"\xf0\x9f\x98\x80 and more text after it"', "\U0001F600 and more text after it"),
    # the escape path with a long plain prefix and a long plain tail
    (b'"' + b"p" * 37 + b'\\n' + b"q" * 41 + b'"', "p" * 37 + "\n" + "q" * 41),
    (b'"\\n' + b"x" * 100 + b'"', "\n" + "x" * 100),
    (f'"{MIXED}"'.encode(), MIXED),
])
def test_decoding(doc, expected):
    assert glimor.loads(doc) == expected
    assert glimor.loads(doc.decode("utf-8")) == expected


def test_member_keys_use_the_same_decoder():
    assert glimor.loads(b'{"\\u00e9\\n": "v", "plain": 1}') == {"\u00e9\n": "v", "plain": 1}


def _utf8_outcome(decode, data):
    try:
        return "ok", decode(data)
    except UnicodeDecodeError as e:
        return "error", str(e)


def test_utf8_sequences_decode_as_the_interpreter_decodes_them():
    # Each lead byte with second and later bytes at the edges of the ranges
    # that well-formedness allows, whole or cut short, after a short and a
    # long ASCII run, a two-byte and a run of three-byte characters, and a
    # mixture of every length (which takes the decoder for mixed text), and
    # before ASCII, or inside a run of three-byte characters long enough to
    # be taken four at a time, in each of the four places: the same str
    # (equal strs also have the same width) or the same UnicodeDecodeError
    # as bytes.decode.
    seconds = [0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF]
    laters = [0x80, 0xBF, 0x41, 0xC0]
    surroundings = [(before.encode(), b"xy") for before in ("ab", "abcdefghij", "é", "語語", "aé語😀bж😀")]
    surroundings += [(("語" * k).encode(), ("語" * 6 + "xy").encode()) for k in (1, 2, 3, 4)]
    for lead in range(0x80, 0x100):
        for second in seconds:
            for third in laters:
                for fourth in laters:
                    sequence = bytes([lead, second, third, fourth])
                    for cut in (2, 3, 4):
                        for before, after in surroundings:
                            text = before + sequence[:cut] + after
                            expected = _utf8_outcome(lambda t: t.decode("utf-8"), text)
                            got = _utf8_outcome(lambda t: glimor.loads(b'"' + t + b'"'), text)
                            assert got == expected, text


def test_member_keys_hash_as_their_text():
    # Keys of every length around the ones whose hashes are kept for reuse,
    # more distinct ones than are kept, some sharing first or last bytes or
    # both, some written with escapes, each met many times over and in more than
    # one call: a key with a wrong hash would not be found.
    stems = [f"{a}{'m' * n}{b}" for n in range(0, 40, 3) for a in "ab" for b in "xyz"]
    stems += ["k" * n for n in range(1, 40)] + [f"key{i}" for i in range(600)]
    # Same length, first eight and last eight bytes, different middles.
    stems += [f"{'p' * 8}{c * m}{'q' * 8}" for m in (1, 8, 16) for c in "uv"]
    members = ",".join(f'"{k}":{i}' for i, k in enumerate(stems))
    escaped = ",".join(f'"\\u006b{k}":{i}' for i, k in enumerate(stems[:50]))
    doc = f"[{{{members}}},{{{escaped}}},{{{members}}}]"
    for _ in range(2):
        plain, with_escapes, again = glimor.loads(doc)
        for value in (plain, again):
            for i, k in enumerate(stems):
                fresh = "".join(k)  # an equal str that never met the parser
                assert value[fresh] == i
                assert hash(next(x for x in value if x == fresh)) == hash(fresh)
        assert with_escapes == {"k" + k: i for i, k in enumerate(stems[:50])}


def test_every_length_and_position_of_the_closing_quote():
    # The scan works in blocks; every tail length must come out right.
    for n in range(0, 40):
        text = "abcdefghijklmnopqrstuvwxyz0123456789ABCD"[:n]
        assert glimor.loads(f'["{text}", 1]') == [text, 1]
        assert glimor.loads(f'"{text}\\t{text}"') == f"{text}\t{text}"


def test_escape_path_at_every_position_of_a_block():
    # After the first escape, plain bytes are copied sixteen at a time as they
    # are scanned: the next escape, a non-ASCII character and an error must
    # each be right wherever they fall in a block.
    for n in range(40):
        plain = "a" * n
        assert glimor.loads(f'"\\n{plain}\\t{plain}\\u00e9"') == f"\n{plain}\t{plain}\u00e9"
        assert glimor.loads(f'"\\n{plain}\u00e9{plain}"'.encode()) == f"\n{plain}\u00e9{plain}"
        assert glimor.loads(f'["\\"{plain}\\"", "{plain}\\\\"]') == [f'"{plain}"', f"{plain}\\"]
        raises_at(glimor.loads, b'"\\n' + plain.encode() + b'\x01"', ValueError,
                  "unescaped control character in string", 4 + n)  # just past it, as on this path
        raises_at(glimor.loads, b'"\\n' + plain.encode(), ValueError, "unexpected EOF", 3 + n)


STRING_ERRORS = [
    # Surrogate halves alone, a high one whose partner is no low one, and a
    # high one followed by anything but a \u escape.
    (b'"\\ud800"', "invalid string escape sequence", 7),
    (b'"\\udbff"', "invalid string escape sequence", 7),
    (b'"\\udc00"', "invalid string escape sequence", 7),
    (b'"\\udfff"', "invalid string escape sequence", 7),
    (b'"\\ud800\\u0041"', "invalid string escape sequence", 13),
    (b'"\\ud800\\ud800"', "invalid string escape sequence", 13),
    (b'"\\udc00\\ud800"', "invalid string escape sequence", 7),
    (b'"\\ud800x"', "invalid string escape sequence", 7),
    (b'"\\ud800\\n"', "invalid string escape sequence", 7),
    (b'"\\ud800\\""', "invalid string escape sequence", 7),
    (b'"\\ud800\\', "invalid string escape sequence", 7),
    (b'"\\ud800\\uZZZZ"', "invalid string escape sequence", 13),
    (b'"\\ud800\\u00', "unexpected EOF", 9),
    (b'"\\u+041"', "invalid string escape sequence", 7),
    (b'"\\uZZZZ"', "invalid string escape sequence", 7),
    (b'"\\u00"', "unexpected EOF", 3),
    (b'"\\u\xff\xff\xff\xff"', "invalid UTF-8 encoding", 3),
    (b'"\\u\xc3\xa9\xc3\xa9"', "invalid string escape sequence", 7),
    (b'"\\u00\xc3"', "invalid UTF-8 encoding", 3),
    (b'"\\x41"', "invalid string escape sequence", 3),
    (b'"\xff\\q"', "invalid string escape sequence", 4),  # the escape is judged before the bytes
    (b'"\\\'"', "invalid string escape sequence", 3),
    (b'"\\U0001F600"', "invalid string escape sequence", 3),
    (b'"\\a"', "invalid string escape sequence", 3),
    (b'"a\tb"', "unescaped control character in string", 2),
    (b'"\\na\tb"', "unescaped control character in string", 5),
    (b'"' + b"x" * 20 + b'\x01"', "unescaped control character in string", 21),
    (b'"abc', "unexpected EOF", 4),
    (b'"abc\\n', "unexpected EOF", 6),
    (b'"\\', "unexpected EOF", 2),
    (b'"abc\\', "unexpected EOF", 5),
    (b'{"a\x00": 1}', "unescaped control character in string", 3),
]


@pytest.mark.parametrize("doc, message, offset", STRING_ERRORS)
def test_errors(doc, message, offset):
    refused_alike(doc, message, offset)


def test_str_input_offsets_count_utf8_bytes():
    raises_at(glimor.loads, '"\u00e9\u20ac\\q"', ValueError, "invalid string escape sequence", 8)

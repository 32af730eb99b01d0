"""Number parsing: integers of any size, correctly rounded floats, errors."""

import math
import struct

import pytest
from hypothesis import given, settings, strategies as st

import glimor
from helpers import raises_at, refused_alike


@pytest.mark.parametrize("doc, expected", [
    ("0", 0), ("-0", 0), ("7", 7), ("-7", -7),
    ("9223372036854775807", 2**63 - 1), ("-9223372036854775808", -2**63),
    ("18446744073709551615", 2**64 - 1), ("-9223372036854775809", -2**63 - 1),
    ("18446744073709551616", 2**64), ("1" * 100, int("1" * 100)), ("-" + "9" * 100, -int("9" * 100)),
    ("999999999999999", 999999999999999), ("-999999999999999", -999999999999999),
    ("9999999999999999", 9999999999999999), ("99999999999999999999", 99999999999999999999),
    ("-99999999999999999", -99999999999999999), ("-10000000000000000000", -10**19),
    # Past a 32-bit long, which is all a long holds on 32-bit targets.
    ("-2147483648", -2**31), ("-2147483649", -2**31 - 1), ("-4294967297", -2**32 - 1), ("4294967296", 2**32),
    ("18446744073709551617" + "0" * 3, (2**64 + 1) * 1000),
])
def test_integers(doc, expected):
    # Alone, a short integer is read without the engine; inside an array,
    # every one goes through it.
    for text, unwrap in ((doc, lambda v: v), (f"[{doc}]", lambda v: v[0])):
        value = unwrap(glimor.loads(text))
        assert type(value) is int and value == expected


@pytest.mark.parametrize("doc, expected", [
    ("-0.0", -0.0), ("1E2", 100.0), ("1e+2", 100.0), ("0e0", 0.0), ("0.1", 0.1), ("-2.5e-3", -0.0025),
    ("1.7976931348623157e308", 1.7976931348623157e308), ("1e308", 1e308),
    ("1e-400", 0.0), ("-1e-400", -0.0), ("5e-324", 5e-324), ("2e-324", 0.0), ("3e-324", 5e-324),
    ("2.2250738585072011e-308", 2.2250738585072011e-308),
    ("1.7976931348623158e308", 1.7976931348623157e308),
    ("0." + "0" * 400 + "1e400", 0.1),
    ("1" * 400 + ".0e-400", float("1" * 400 + "e-400")),
])
def test_floats(doc, expected):
    value = glimor.loads(doc)
    assert type(value) is float
    assert value == expected and math.copysign(1, value) == math.copysign(1, expected)


@pytest.mark.parametrize("doc, message, offset", [
    ("-", "unexpected EOF", 1), ("-a", "expected a decimal digit", 2), ("1.", "unexpected EOF", 2),
    ("1.a", "expected a decimal digit", 3), ("1.e5", "expected a decimal digit", 3),
    ("1e", "unexpected EOF", 2), ("1e+", "unexpected EOF", 3),
    ("1ea", "expected a decimal digit", 3), ("1e+a", "expected a decimal digit", 4),
    ("1e400", "invalid number", 5), ("[1e400]", "invalid number", 6), ("-1e400", "invalid number", 6),
    ("1.8e308", "invalid number", 7), ("1.7976931348623159e308", "invalid number", 22),
    ("01", "expected EOF", 1), ("-01", "expected EOF", 2), (".5", "expected a JSON value", 0),
    ("+1", "expected a JSON value", 0), ("1.5.2", "expected EOF", 3), ("-.5", "expected a decimal digit", 2),
    ("[-]", "expected a decimal digit", 3), ("1e99999999999999999999", "invalid number", 22),
])
def test_errors(doc, message, offset):
    refused_alike(doc.encode(), message, offset)


def _decimal_text(draw_digits, point, exponent, negative):
    digits = draw_digits
    text = digits[:point] + ("." + digits[point:] if point < len(digits) else "")
    if text.startswith("."):
        text = "0" + text
    text = text.lstrip("0") or "0"
    if text.startswith("."):
        text = "0" + text
    return ("-" if negative else "") + text + f"e{exponent}"


@settings(max_examples=3000, deadline=None)
@given(st.text("0123456789", min_size=1, max_size=800), st.integers(0, 800), st.integers(-1200, 400),
       st.booleans())
def test_floats_agree_with_float(digits, point, exponent, negative):
    text = _decimal_text(digits, min(point, len(digits)), exponent, negative)
    try:
        expected = float(text)
    except OverflowError:  # pragma: no cover - float() does not raise for large
        expected = math.inf
    if math.isinf(expected):
        raises_at(glimor.loads, text, ValueError, "invalid number", len(text))
    else:
        value = glimor.loads(text)
        assert struct.pack("<d", value) == struct.pack("<d", expected), text


def _neighbours(bits):
    for b in (bits - 1, bits, bits + 1):
        if 0 <= b < 0x7FF0000000000000:
            yield struct.unpack("<d", struct.pack("<Q", b))[0]


@settings(max_examples=2000, deadline=None)
@given(st.integers(0, 0x7FEFFFFFFFFFFFFF))
def test_halfway_points_between_adjacent_doubles(bits):
    # The exact midpoint between two doubles rounds to the even one; a hair
    # above or below decides the other way. float() knows the answer.
    from decimal import Decimal, getcontext

    getcontext().prec = 1200
    lo, hi = struct.unpack("<d", struct.pack("<Q", bits))[0], struct.unpack("<d", struct.pack("<Q", bits + 1))[0]
    if math.isinf(hi):
        return
    mid = (Decimal(lo) + Decimal(hi)) / 2
    for text in (format(mid, "e"), format(mid + Decimal(lo) * Decimal("1e-40"), "e"),
                 format(mid - Decimal(lo) * Decimal("1e-40"), "e")):
        assert glimor.loads(text) == float(text), text


def test_subnormal_boundaries():
    for bits in (0, 1, 2, 0x000FFFFFFFFFFFFF, 0x0010000000000000, 0x7FEFFFFFFFFFFFFF):
        for value in _neighbours(bits):
            for text in (repr(value), f"{value:.25e}", f"{value:.17e}"):
                assert glimor.loads(text) == float(text), text


def test_every_digit_count_and_split():
    # Digits are summed in words; runs of every length, cut by the point or
    # the exponent at every place, must add up to the same value.
    digits = "9876543210123456789987654321"
    for n in range(1, len(digits) + 1):
        text = digits[:n]
        assert glimor.loads(text) == int(text)
        assert glimor.loads("-" + text) == -int(text)
        assert glimor.loads(f"[{text},{text}]") == [int(text)] * 2
        for cut in range(1, n):
            number = f"{text[:cut]}.{text[cut:]}"
            for suffix in ("", "e5", "E-3"):
                assert glimor.loads(number + suffix) == float(number + suffix), number + suffix
                # Mid-document, with text to spare after it: the runs are
                # read sixteen bytes at a time there.
                padded = f"[{number}{suffix},{number}{suffix}]" + " " * 16
                assert glimor.loads(padded) == [float(number + suffix)] * 2, padded

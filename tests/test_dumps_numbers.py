"""Integers of any size and floats in their shortest round-trip text."""

import math
import os
import struct

import pytest
from hypothesis import given, strategies as st

import dumps_model
import glimor
from stdlib_text import float_text


@pytest.mark.parametrize(
    "value, text",
    [
        (0, "0"),
        (-1, "-1"),
        (7, "7"),
        (2**30 - 1, "1073741823"),
        (2**30, "1073741824"),
        (-(2**30), "-1073741824"),
        (10**18, "1000000000000000000"),
        (2**63 - 1, "9223372036854775807"),
        (-(2**63) + 1, "-9223372036854775807"),
        (-(2**63), "-9223372036854775808"),
        (2**63, "9223372036854775808"),
        (2**60 - 1, "1152921504606846975"),  # two and three internal digits
        (2**60, "1152921504606846976"),
        (2**64 - 1, "18446744073709551615"),
        (-(2**64) + 1, "-18446744073709551615"),
        (2**64, "18446744073709551616"),
        (-(2**64) - 1, "-18446744073709551617"),
        (10**30, "1" + "0" * 30),
        (1.0, "1.0"),
        (-1.0, "-1.0"),
        (0.0, "0.0"),
        (-0.0, "-0.0"),
        (0.1, "0.1"),
        (0.5, "0.5"),
        (123.456, "123.456"),
        (0.1 + 0.2, "0.30000000000000004"),
        (100.0, "100.0"),
        (1e15, "1000000000000000.0"),
        (1e16, "1e+16"),
        (1.5e16, "1.5e+16"),
        (123456789012345680.0, "1.2345678901234568e+17"),
        (float(2**53 + 1), "9007199254740992.0"),
        (1e-5, "0.00001"),
        (1.2345e-5, "0.000012345"),
        (0.000123, "0.000123"),
        (1e-6, "1e-6"),
        (1e-7, "1e-7"),
        (-2.5e-10, "-2.5e-10"),
        (5e-324, "5e-324"),
        (-5e-324, "-5e-324"),
        (2.2250738585072014e-308, "2.2250738585072014e-308"),
        (2.225073858507201e-308, "2.225073858507201e-308"),  # largest subnormal
        (1.7976931348623157e308, "1.7976931348623157e+308"),
        (1e22, "1e+22"),
        (1e23, "1e+23"),
        (1e100, "1e+100"),
        (float(2**63), "9.223372036854776e+18"),
        (9999999999999998.0, "9999999999999998.0"),
        (0.3, "0.3"),
        (2.0**-1074 * 3, "1.5e-323"),
    ],
)
def test_number_text(value, text):
    assert glimor.dumps(value) == text
    assert dumps_model.dumps(value) == text
    assert glimor.dumps([value, value]) == f"[{text},{text}]"


@pytest.mark.parametrize("value", [math.nan, -math.nan, math.inf, -math.inf])
def test_non_finite_float(value):
    for container in (value, [1.5, value], [1.0, 2, value], {"k": value}):
        for dump in (glimor.dumpb, dumps_model.dumpb):
            with pytest.raises(ValueError) as info:
                dump(container)
            assert str(info.value) == "non-finite floating point number"


class ReprInt(int):
    def __repr__(self):
        return "nope"

    __str__ = __repr__


class ReprFloat(float):
    def __repr__(self):
        return "nope"

    __str__ = __repr__


@pytest.mark.parametrize(
    "value, text",
    [
        (ReprInt(5), "5"),
        (ReprInt(-(2**63)), "-9223372036854775808"),
        (ReprInt(2**100), str(2**100)),
        (ReprFloat(2.5), "2.5"),
        (ReprFloat(1e300), "1e+300"),
    ],
)
def test_subclasses_written_by_value(value, text):
    assert glimor.dumps(value) == text
    assert dumps_model.dumps(value) == text


@given(st.integers())
def test_any_int_is_exact(n):
    assert glimor.dumps(n) == repr(n)


def _from_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


_finite_doubles = st.one_of(
    # any bit pattern: every exponent, normal and subnormal
    st.integers(0, 2**64 - 1).map(_from_bits),
    # subnormals only
    st.integers(1, 2**52 - 1).map(_from_bits),
    # powers of two, whose interval below is half as wide
    st.integers(-1074, 1023).map(lambda e: math.ldexp(1.0, e)),
    # integers around 2**53, where floats stop being consecutive integers
    st.integers(2**53 - 2000, 2**53 + 2000).map(float),
    # short decimals of every magnitude
    st.builds(lambda m, e: float(f"{m}e{e}"), st.integers(1, 10**6), st.integers(-330, 310)),
).filter(math.isfinite)


@given(_finite_doubles, st.booleans())
def test_float_is_repr_digits_in_layout(x, negate):
    x = -x if negate else x
    text = glimor.dumps(x)
    assert text == float_text(x)
    assert float(text) == x and math.copysign(1, float(text)) == math.copysign(1, x)


@pytest.mark.skipif(os.environ.get("GLIMOR_LONG") != "1", reason="long run; set GLIMOR_LONG=1")
def test_ten_million_random_doubles():
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(20240611)
    checked = 0
    batch = 200_000
    while checked < 10_000_000:
        bits = rng.integers(0, 2**64, size=batch, dtype=np.uint64, endpoint=False)
        wide = bits.view(np.float64)
        # Half the batch at ordinary magnitudes, where the positional layout
        # and most real data live.
        ordinary = rng.uniform(-1, 1, batch // 2) * 10.0 ** rng.integers(-25, 25, batch // 2)
        values = np.concatenate([wide[np.isfinite(wide)], ordinary]).tolist()
        ours = glimor.dumps(values)[1:-1].split(",")
        for x, text in zip(values, ours):
            # repr() and glimor agree textually except in exponent layout
            # and in [1e-5, 1e-4); only those go through the slow rebuild.
            if text != repr(x) and text != float_text(x):
                pytest.fail(f"{x!r}: {text}")
        assert [float(t) for t in ours] == values
        checked += len(values)

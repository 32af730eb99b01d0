"""The standard library's JSON text rewritten into glimor's layout.

The two encoders choose the same digits and the same characters; they differ
only in how control characters are escaped (json uses the short forms like
\\n, glimor always \\u00xx) and in where floats switch to exponent form and
how the exponent is written. `float_text` and `from_stdlib` bridge exactly
those differences, so any other difference shows up in a comparison.
"""

import re


def float_text(x):
    """The text glimor writes for the finite float x, built from repr()'s digits."""
    r = repr(x)
    sign = "-" if r.startswith("-") else ""
    mantissa, _, exponent = r.lstrip("-").partition("e")
    integral, _, fraction = mantissa.partition(".")
    all_digits = integral + fraction
    digits = all_digits.lstrip("0")
    if not digits:
        return sign + "0.0"
    leading_zeros = len(all_digits) - len(digits)
    # The value is d1.d2...dn * 10**e.
    e = int(exponent or 0) + len(integral) - 1 - leading_zeros
    digits = digits.rstrip("0")
    n = len(digits)
    if -5 <= e <= 15:
        if n - 1 <= e:
            return sign + digits + "0" * (e + 1 - n) + ".0"
        if e < 0:
            return sign + "0." + "0" * (-e - 1) + digits
        return sign + digits[: e + 1] + "." + digits[e + 1 :]
    point = "." + digits[1:] if n > 1 else ""
    return f"{sign}{digits[0]}{point}e{'+' if e >= 0 else '-'}{abs(e)}"


_TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?')
_ESCAPE = re.compile(r"\\(.)")
_SHORT = {"b": "\\u0008", "t": "\\u0009", "n": "\\u000a", "f": "\\u000c", "r": "\\u000d"}


def from_stdlib(text):
    """Compact json.dumps(..., ensure_ascii=False) output in glimor's layout."""

    def token(match):
        t = match.group()
        if t[0] == '"':
            return _ESCAPE.sub(lambda e: _SHORT.get(e.group(1), e.group()), t)
        if any(c in t for c in ".eE"):
            return float_text(float(t))
        return t

    return _TOKEN.sub(token, text)

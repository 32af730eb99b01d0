#!/usr/bin/env python3
"""Compares the float texts of test_format_double --stdin with repr().

The digits must be exactly repr()'s; only the layout differs (positional for
decimal exponents -5..15, otherwise d.ddde+N / d.ddde-N without padding
zeros), so repr()'s digits are laid out by our rules and compared as text.

    tools/env python3.14 tests/native/float_format/check_repr.py BINARY [-n COUNT] [--seed SEED]

BINARY is a build of test_format_double.cpp. Exits 1 on any mismatch.
"""

import argparse
import decimal
import math
import random
import struct
import subprocess
import sys


def layout(x: float) -> str:
    """repr()'s digits in the serializer's layout."""
    sign = "-" if math.copysign(1.0, x) < 0 else ""
    if x == 0:
        return sign + "0.0"
    t = decimal.Decimal(repr(abs(x))).as_tuple()
    digits = "".join(map(str, t.digits)).lstrip("0")
    e = t.exponent + len(digits) - 1
    digits = digits.rstrip("0")
    n = len(digits)
    if e < -5 or e > 15:
        mantissa = digits[0] + ("." + digits[1:] if n > 1 else "")
        return f"{sign}{mantissa}e{'-' if e < 0 else '+'}{abs(e)}"
    if n - 1 <= e:
        return sign + digits + "0" * (e + 1 - n) + ".0"
    if e < 0:
        return sign + "0." + "0" * (-e - 1) + digits
    return sign + digits[: e + 1] + "." + digits[e + 1 :]


def random_doubles(rng: random.Random, count: int):
    for i in range(count):
        kind = i % 4
        if kind == 0:  # any finite bit pattern
            while True:
                bits = rng.getrandbits(64)
                if (bits >> 52) & 0x7FF != 0x7FF:
                    break
        elif kind == 1:  # subnormal
            bits = (rng.getrandbits(1) << 63) | (rng.getrandbits(52) >> rng.randrange(52))
        elif kind == 2:  # short decimal
            text = f"{rng.randrange(10 ** rng.randrange(1, 18))}e{rng.randrange(-340, 320)}"
            x = float(text)
            if math.isinf(x):
                continue
            bits = struct.unpack("<Q", struct.pack("<d", x))[0]
        else:  # integer-valued
            bits = struct.unpack("<Q", struct.pack("<d", float(rng.getrandbits(rng.randrange(1, 65)))))[0]
        yield bits


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("binary")
    ap.add_argument("-n", "--count", type=int, default=1_000_000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    patterns = list(random_doubles(rng, args.count))
    feed = "".join(f"{b:016x}\n" for b in patterns)
    out = subprocess.run([args.binary, "--stdin"], input=feed, capture_output=True, text=True, check=True)
    texts = out.stdout.splitlines()
    if len(texts) != len(patterns):
        print(f"check_repr: expected {len(patterns)} lines, got {len(texts)}")
        return 1

    mismatches = 0
    for bits, got in zip(patterns, texts):
        x = struct.unpack("<d", struct.pack("<Q", bits))[0]
        want = layout(x)
        if got != want or struct.pack("<d", float(got)) != struct.pack("<d", x):
            mismatches += 1
            if mismatches <= 20:
                print(f"MISMATCH {bits:016x}: repr {x!r} -> want {want!r}, got {got!r}")
    print(f"check_repr: {len(patterns)} doubles compared with repr(), {mismatches} mismatches (seed {args.seed})")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
